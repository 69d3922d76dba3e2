// corvanta.sdk.frw_models: result objects of the Ferrowell client.
#include "runtime/runtime.hpp"

namespace {

nb::object preview_init(const void*, cv::Args a) {
    cv::set_attr(a[0], CV_ID("pipeline_id"), a[1]);
    cv::set_attr(a[0], CV_ID("previewer_id"), a[2]);
    cv::set_attr(a[0], CV_ID("preview"), a[3]);
    return nb::none();
}

nb::object preview_repr(const void*, cv::Args a) {
    return cv::steal_or_throw(PyUnicode_FromFormat("<Preview (pipeline_id=%R, previewer_id=%R)>",
                                                   cv::attr(a[0], CV_ID("pipeline_id")).ptr(),
                                                   cv::attr(a[0], CV_ID("previewer_id")).ptr()));
}

nb::object snapshot_init(const void*, cv::Args a) {
    cv::set_attr(a[0], CV_ID("api_client"), a[1]);
    cv::set_attr(a[0], CV_ID("snapshot"), a[2]);
    return nb::none();
}

nb::object snapshot_repr(const void*, cv::Args a) {
    nb::object snap = cv::attr(a[0], CV_ID("snapshot"));
    nb::object name = nb::none();
    if (PyDict_Check(snap.ptr())) {
        // dict.get(snap, "name"): what a key's __eq__ raises propagates.
        PyObject* v = PyDict_GetItemWithError(snap.ptr(), CV_ID("name").ptr());
        if (v)
            name = nb::borrow(v);
        cv::check();
    }
    return cv::steal_or_throw(PyUnicode_FromFormat("<Snapshot (name=%R)>", name.ptr()));
}

}  // namespace

NB_MODULE(frw_models, m) {
    // State of this module object, kept for the life of the process.
    auto* mod = new cv::Module(m);
    mod->set("__doc__", nb::str("Result objects of the Ferrowell client: previews and snapshots."));
    cv::ClassBuilder(*mod, "Preview", {}, "Data of one pipeline preview run.")
        .method("__init__", "pipeline_id, previewer_id, preview", preview_init)
        .method("__repr__", "", preview_repr)
        .build();
    cv::ClassBuilder(*mod, "Snapshot", {}, "A captured pipeline snapshot: its status record and data.")
        .method("__init__", "api_client, snapshot", snapshot_init)
        .method("__repr__", "", snapshot_repr)
        .build();
}
