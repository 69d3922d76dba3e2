// corvanta.sdk.frw_models: result objects of the Ferrowell client.
#include "kit.hpp"

namespace {

using SelfOnly = cv::Method<"">;

// Each attribute is shown by its repr, so pipeline_id "p1" and previewer_id 3 give "<Preview
// (pipeline_id='p1', previewer_id=3)>". Reading an attribute that kit::preview_init did not set
// raises AttributeError.
nb::object preview_repr(const void*, SelfOnly::Args a) {
    return cv::steal_or_throw(PyUnicode_FromFormat("<Preview (pipeline_id=%R, previewer_id=%R)>",
                                                   cv::attr(a.self(), CV_ID("pipeline_id")).ptr(),
                                                   cv::attr(a.self(), CV_ID("previewer_id")).ptr()));
}

using SnapshotInit = cv::Method<"api_client, snapshot">;
// Both arguments are stored exactly as given, with no checks on their types.
nb::object snapshot_init(const void*, SnapshotInit::Args a) {
    cv::set_attr(a.self(), CV_ID("api_client"), a.get<"api_client">());
    cv::set_attr(a.self(), CV_ID("snapshot"), a.get<"snapshot">());
    return nb::none();
}

nb::object snapshot_repr(const void*, SelfOnly::Args a) {
    nb::object snap = cv::attr(a.self(), CV_ID("snapshot"));
    nb::object name = nb::none();
    // A snapshot that is not a dict, or a dict without a "name" key, leaves name as None instead
    // of raising. For example, {"name": "s1"} gives "<Snapshot (name='s1')>".
    if (PyDict_Check(snap.ptr())) {
        nb::object given = cv::dict_get(snap, CV_ID("name"));
        if (given.is_valid())
            name = given;
    }
    return cv::steal_or_throw(PyUnicode_FromFormat("<Snapshot (name=%R)>", name.ptr()));
}

}  // namespace

NB_MODULE(frw_models, m) {
    // State of this module object, kept for the life of the process.
    auto* mod = new cv::Module(m);
    mod->set("__doc__", nb::str("Result objects of the Ferrowell client: previews and snapshots."));
    // Preview takes its __init__ from kit.hpp, so it stores the three attributes that preview_repr
    // reads.
    cv::ClassBuilder(*mod, "Preview", {}, "Data of one pipeline preview run.")
        .method(cv::fn<kit::preview_init>("__init__"))
        .method(cv::fn<preview_repr>("__repr__"))
        .build();
    cv::ClassBuilder(*mod, "Snapshot", {}, "A captured pipeline snapshot: its status record and data.")
        .method(cv::fn<snapshot_init>("__init__"))
        .method(cv::fn<snapshot_repr>("__repr__"))
        .build();
}
