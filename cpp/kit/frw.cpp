// corvanta.sdk.frw: the engine façade. Connects to one Ferrowell engine,
// builds pipelines from the engine's own stage definitions and stores them.
//
// Stage definitions, as the engine's definitions endpoint lists them (one
// mapping per stage; the same label may appear in several libraries):
//
//   {"name": "com_corvanta_..._HdfsDTarget",   stage name inside its library
//    "label": "Hadoop FS",                      what callers select by
//    "library": "corvanta-ferrowell-cdh_6_3-lib",
//    "version": 3,
//    "type": "TARGET",                          SOURCE, PROCESSOR, TARGET or EXECUTOR
//    "outputStreams": 1,                        fixed data output lanes (default: 1 for
//                                               SOURCE and PROCESSOR, 0 otherwise)
//    "variableOutputStreams": false,            true: every >> opens a new lane
//    "producingEvents": true,                   the stage has an event lane (>=)
//    "configDefinitions": [
//        {"name": "hdfsTargetConfigBean.dataFormat", "label": "Data Format",
//         "defaultValue": "JSON"}, ...]}
//
// A configuration is reachable by key through `stage.configuration` and as
// an attribute named after its label in snake case ("Data Format" ->
// `data_format`); when two labels of one stage give the same name, the first
// configuration keeps it.
#include "runtime/http.hpp"

#include <string>

namespace {

cv::Module* mod = nullptr;

nb::handle I(const char* s) { return cv::intern(s); }

nb::object get(nb::handle mapping, const char* key, nb::handle dflt = nb::none()) {
    return cv::call_method_kw(mapping, CV_ID("get"), {I(key), dflt});
}

nb::object item(nb::handle o, const char* key) { return cv::steal_or_throw(PyObject_GetItem(o.ptr(), I(key).ptr())); }

void set_item(nb::handle o, nb::handle key, nb::handle value) {
    if (PyObject_SetItem(o.ptr(), key.ptr(), value.ptr()) < 0)
        throw nb::python_error();
}

void append(nb::handle list, nb::handle value) {
    if (PyList_Append(list.ptr(), value.ptr()) < 0)
        throw nb::python_error();
}

nb::object text(const std::string& s) {
    return cv::steal_or_throw(PyUnicode_FromStringAndSize(s.data(), Py_ssize_t(s.size())));
}

std::string utf8(nb::handle s) {
    nb::object str = cv::steal_or_throw(PyObject_Str(s.ptr()));
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(str.ptr(), &n);
    if (!p)
        throw nb::python_error();
    return std::string(p, size_t(n));
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// "Max Clob Size (Characters)" -> "max_clob_size_characters"
std::string snake_case(const std::string& label) {
    std::string out;
    for (char c : label) {
        if (is_alnum(c))
            out.push_back(lower(c));
        else if (!out.empty() && out.back() != '_')
            out.push_back('_');
    }
    while (!out.empty() && out.back() == '_')
        out.pop_back();
    return out;
}

// "Hadoop FS" -> "HadoopFS": the stem of instance and lane names.
std::string name_stem(const std::string& label) {
    std::string out;
    for (char c : label)
        if (is_alnum(c))
            out.push_back(c);
    return out.empty() ? std::string("Stage") : out;
}

nb::object stage_label(nb::handle stage) { return item(item(cv::attr(stage, "_data"), "uiInfo"), "label"); }

// --- StageConfiguration ------------------------------------------------------
//
// A live view over the stage's stored configuration list: reading and writing
// go straight to the {"name", "value"} entries that are uploaded.

nb::object configuration_init(const void*, cv::Args a) {
    nb::handle self = a[0], entries = a[1];
    nb::dict index;
    for (nb::handle entry : entries) {
        nb::object name = item(entry, "name");
        if (!index.contains(name))
            index[name] = entry;
    }
    cv::set_attr(self, "_entries", entries);
    cv::set_attr(self, "_index", index);
    cv::set_attr(self, "_label", a[2]);
    return nb::none();
}

nb::object configuration_getitem(const void*, cv::Args a) {
    nb::object entry = cv::steal_or_throw(PyObject_GetItem(cv::attr(a[0], "_index").ptr(), a[1].ptr()));
    return item(entry, "value");
}

nb::object configuration_setitem(const void*, cv::Args a) {
    nb::object index = cv::attr(a[0], "_index");
    PyObject* entry = PyDict_GetItemWithError(index.ptr(), a[1].ptr());
    if (!entry) {
        cv::check();
        nb::object msg = cv::steal_or_throw(PyUnicode_FromFormat(
            "stage %R has no configuration %R", cv::attr(a[0], "_label").ptr(), a[1].ptr()));
        cv::raise(PyExc_KeyError, msg);
    }
    set_item(entry, CV_ID("value"), a[2]);
    return nb::none();
}

nb::object configuration_iter(const void*, cv::Args a) {
    return cv::steal_or_throw(PyObject_GetIter(cv::attr(a[0], "_index").ptr()));
}

nb::object configuration_len(const void*, cv::Args a) { return nb::int_(nb::len(cv::attr(a[0], "_index"))); }

nb::object configuration_repr(const void*, cv::Args a) {
    nb::dict values;
    for (auto [name, entry] : nb::borrow<nb::dict>(cv::attr(a[0], "_index")))
        values[name] = item(entry, "value");
    return cv::steal_or_throw(PyUnicode_FromFormat("StageConfiguration(%R)", values.ptr()));
}

// --- Stage -------------------------------------------------------------------

nb::object stage_init(const void*, cv::Args a) {
    nb::handle self = a[0], data = a[1];
    nb::object configuration = cv::call(mod->lookup(CV_ID("StageConfiguration")),
                                        {item(data, "configuration"), item(item(data, "uiInfo"), "label")});
    cv::set_attr(self, "_data", data);
    cv::set_attr(self, "_attributes", a[2]);
    cv::set_attr(self, "_variable_output_streams", a[3]);
    cv::set_attr(self, "_connections", nb::int_(0));
    cv::set_attr(self, "_configuration", configuration);
    return nb::none();
}

bool private_name(nb::handle name) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(name.ptr(), &n);
    if (!s)
        throw nb::python_error();
    return n > 0 && s[0] == '_';
}

[[noreturn]] void no_attribute(nb::handle stage, nb::handle name) {
    nb::object label = stage_label(stage);
    PyErr_Format(PyExc_AttributeError, "stage %R has no attribute %R", label.ptr(), name.ptr());
    throw nb::python_error();
}

// Only reached when the ordinary look-up failed: configuration attributes.
nb::object stage_getattr(const void*, cv::Args a) {
    nb::handle self = a[0], name = a[1];
    if (!PyUnicode_Check(name.ptr()) || private_name(name)) {
        PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute %R", Py_TYPE(self.ptr())->tp_name,
                     name.ptr());
        throw nb::python_error();
    }
    nb::object key = cv::call_method_kw(cv::attr(self, "_attributes"), CV_ID("get"), {name});
    if (key.is_none())
        no_attribute(self, name);
    return cv::steal_or_throw(PyObject_GetItem(cv::attr(self, "_configuration").ptr(), key.ptr()));
}

nb::object stage_setattr(const void*, cv::Args a) {
    nb::handle self = a[0], name = a[1], value = a[2];
    if (PyUnicode_Check(name.ptr()) && private_name(name)) {
        if (PyObject_GenericSetAttr(self.ptr(), name.ptr(), value.ptr()) < 0)
            throw nb::python_error();
        return nb::none();
    }
    nb::object key = cv::call_method_kw(cv::attr(self, "_attributes"), CV_ID("get"), {name});
    if (key.is_none())
        no_attribute(self, name);
    set_item(cv::attr(self, "_configuration"), key, value);
    return nb::none();
}

bool is_stage(nb::handle o) {
    int r = PyObject_IsInstance(o.ptr(), mod->lookup(CV_ID("Stage")).ptr());
    if (r < 0)
        throw nb::python_error();
    return r != 0;
}

nb::object instance_name(nb::handle stage) { return item(cv::attr(stage, "_data"), "instanceName"); }

void connect(nb::handle target, nb::handle lane) {
    nb::object inputs = item(cv::attr(target, "_data"), "inputLanes");
    int has = PySequence_Contains(inputs.ptr(), lane.ptr());
    if (has < 0)
        throw nb::python_error();
    if (!has)
        append(inputs, lane);
}

// stage >> other: a data lane. A stage with a variable number of outputs opens
// a new lane for every connection; one with fixed outputs uses them in order
// and keeps feeding its last lane to any further stage.
nb::object stage_rshift(const void*, cv::Args a) {
    nb::handle self = a[0], other = a[1];
    if (!is_stage(other))
        return nb::borrow(Py_NotImplemented);
    nb::object lanes = item(cv::attr(self, "_data"), "outputLanes");
    nb::object lane;
    if (cv::http::truthy(cv::attr(self, "_variable_output_streams"))) {
        std::string name = utf8(instance_name(self)) + "OutputLane" + std::to_string(nb::len(lanes) + 1);
        lane = text(name);
        append(lanes, lane);
    } else {
        size_t n = nb::len(lanes);
        if (n == 0) {
            nb::object label = stage_label(self);
            PyErr_Format(PyExc_ValueError, "stage %R has no output lane", label.ptr());
            throw nb::python_error();
        }
        size_t used = nb::cast<size_t>(cv::attr(self, "_connections"));
        lane = nb::borrow(PyList_GET_ITEM(lanes.ptr(), Py_ssize_t(used < n ? used : n - 1)));
        cv::set_attr(self, "_connections", nb::int_(used + 1));
    }
    connect(other, lane);
    return nb::borrow(other);
}

// stage >= other: the stage's event lane.
nb::object stage_ge(const void*, cv::Args a) {
    nb::handle self = a[0], other = a[1];
    if (!is_stage(other))
        return nb::borrow(Py_NotImplemented);
    nb::object events = item(cv::attr(self, "_data"), "eventLanes");
    if (nb::len(events) == 0) {
        nb::object label = stage_label(self);
        PyErr_Format(PyExc_ValueError, "stage %R produces no events", label.ptr());
        throw nb::python_error();
    }
    connect(other, nb::borrow(PyList_GET_ITEM(events.ptr(), 0)));
    return nb::borrow(other);
}

nb::object stage_configuration(const void*, cv::Args a) { return cv::attr(a[0], "_configuration"); }
nb::object stage_instance_name(const void*, cv::Args a) { return instance_name(a[0]); }
nb::object stage_label_prop(const void*, cv::Args a) { return stage_label(a[0]); }

nb::object stage_repr(const void*, cv::Args a) {
    return cv::steal_or_throw(PyUnicode_FromFormat("<Stage (instance_name=%R, label=%R)>",
                                                   instance_name(a[0]).ptr(), stage_label(a[0]).ptr()));
}

// --- PipelineBuilder ---------------------------------------------------------

// Public `type` names and the engine's stage types.
const char* const kTypes[][2] = {
    {"origin", "SOURCE"}, {"processor", "PROCESSOR"}, {"destination", "TARGET"}, {"executor", "EXECUTOR"}};

nb::object engine_type(nb::handle type) {
    if (!cv::http::truthy(type))
        return nb::none();
    for (auto& t : kTypes)
        if (PyUnicode_Check(type.ptr()) && PyUnicode_CompareWithASCIIString(type.ptr(), t[0]) == 0)
            return nb::borrow(I(t[1]));
    PyErr_Format(PyExc_ValueError, "unknown stage type %R (expected origin, processor, destination or executor)",
                 type.ptr());
    throw nb::python_error();
}

nb::object attribute_map(nb::handle definition) {
    nb::dict attributes;
    nb::object configs = get(definition, "configDefinitions", nb::list());
    for (nb::handle config : configs) {
        nb::object key = item(config, "name");
        nb::object label = get(config, "label");
        std::string name = snake_case(utf8(cv::http::truthy(label) ? label : key));
        nb::object attr = text(name);
        if (!name.empty() && !attributes.contains(attr))
            attributes[attr] = key;
    }
    return attributes;
}

nb::object builder_init(const void*, cv::Args a) {
    nb::handle self = a[0];
    if (!PyList_Check(a[1].ptr()))
        cv::raise_type_error("stage definitions must be a list of mappings");
    nb::list definitions = nb::borrow<nb::list>(cv::steal_or_throw(PySequence_List(a[1].ptr())));
    nb::list maps;
    for (nb::handle d : definitions) {
        if (!PyMapping_Check(d.ptr()) || PyUnicode_Check(d.ptr()))
            cv::raise_type_error("stage definitions must be a list of mappings");
        maps.append(attribute_map(d));
    }
    cv::set_attr(self, "_definitions", definitions);
    cv::set_attr(self, "_attribute_maps", maps);
    cv::set_attr(self, "_stages", nb::list());
    cv::set_attr(self, "_start_event_stages", nb::list());
    cv::set_attr(self, "_stop_event_stages", nb::list());
    cv::set_attr(self, "_instance_counts", nb::dict());
    return nb::none();
}

// Index of the first definition with this label, engine type and library;
// an absent type or library matches any.
Py_ssize_t select(nb::handle builder, nb::handle label, nb::handle type, nb::handle library) {
    nb::object want_type = engine_type(type);
    bool any_library = !cv::http::truthy(library);
    nb::object definitions = cv::attr(builder, "_definitions");
    bool label_known = false;
    Py_ssize_t n = PyList_GET_SIZE(definitions.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        nb::handle d = PyList_GET_ITEM(definitions.ptr(), i);
        if (!cv::http::equals(get(d, "label"), label))
            continue;
        label_known = true;
        if (!want_type.is_none() && !cv::http::equals(get(d, "type"), want_type))
            continue;
        if (!any_library && !cv::http::equals(get(d, "library"), library))
            continue;
        return i;
    }
    nb::object msg = cv::steal_or_throw(PyUnicode_FromFormat("no stage labelled %R", label.ptr()));
    if (label_known && !want_type.is_none())
        msg = cv::steal_or_throw(PyUnicode_FromFormat("%U of type %R", msg.ptr(), type.ptr()));
    if (label_known && !any_library)
        msg = cv::steal_or_throw(PyUnicode_FromFormat("%U in library %R", msg.ptr(), library.ptr()));
    cv::raise(PyExc_ValueError,
              cv::steal_or_throw(PyUnicode_FromFormat("%U among the engine's stage definitions", msg.ptr())));
}

nb::object copy_default(nb::handle value) {
    if (value.is_none() || PyUnicode_Check(value.ptr()) || PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr()))
        return nb::borrow(value);
    return cv::call(cv::attr(mod->lookup(CV_ID("copy")), "deepcopy"), {value});
}

nb::object new_stage(nb::handle builder, Py_ssize_t index) {
    nb::handle d = PyList_GET_ITEM(cv::attr(builder, "_definitions").ptr(), index);
    nb::handle attributes = PyList_GET_ITEM(cv::attr(builder, "_attribute_maps").ptr(), index);
    nb::object label = item(d, "label");
    nb::object stage_type = get(d, "type");

    std::string stem = name_stem(utf8(label));
    nb::object counts = cv::attr(builder, "_instance_counts");
    nb::object stem_key = text(stem);
    long count = nb::cast<long>(get(counts, stem.c_str(), nb::int_(0))) + 1;
    set_item(counts, stem_key, nb::int_(count));
    std::string instance = stem + "_" + (count < 10 ? "0" : "") + std::to_string(count);

    nb::list configuration;
    for (nb::handle config : get(d, "configDefinitions", nb::list())) {
        nb::dict entry;
        entry["name"] = item(config, "name");
        entry["value"] = copy_default(get(config, "defaultValue"));
        configuration.append(entry);
    }
    bool variable = cv::http::truthy(get(d, "variableOutputStreams", nb::bool_(false)));
    nb::list outputs;
    if (!variable) {
        bool feeds = cv::http::equals(stage_type, CV_ID("SOURCE")) || cv::http::equals(stage_type, CV_ID("PROCESSOR"));
        long fixed = nb::cast<long>(get(d, "outputStreams", nb::int_(feeds ? 1 : 0)));
        for (long k = 1; k <= fixed; ++k)
            outputs.append(text(instance + "OutputLane" + std::to_string(k)));
    }
    nb::list events;
    if (cv::http::truthy(get(d, "producingEvents", nb::bool_(false))))
        events.append(text(instance + "_EventLane"));

    nb::dict ui;
    ui["label"] = label;
    ui["stageType"] = stage_type;
    nb::dict data;
    data["instanceName"] = text(instance);
    data["library"] = get(d, "library");
    data["stageName"] = get(d, "name");
    data["stageVersion"] = get(d, "version");
    data["configuration"] = configuration;
    data["uiInfo"] = ui;
    data["inputLanes"] = nb::list();
    data["outputLanes"] = outputs;
    data["eventLanes"] = events;
    return cv::call(mod->lookup(CV_ID("Stage")), {data, attributes, nb::bool_(variable)});
}

nb::object add_to(nb::handle builder, const char* list, nb::handle label, nb::handle type, nb::handle library) {
    nb::object stage = new_stage(builder, select(builder, label, type, library));
    append(cv::attr(builder, list), stage);
    return stage;
}

nb::object builder_add_stage(const void*, cv::Args a) { return add_to(a[0], "_stages", a[1], a[2], a[3]); }

// Event stages run when the pipeline starts or stops; they are executors and
// no lane reaches them.
nb::object builder_add_start_event_stage(const void*, cv::Args a) {
    return add_to(a[0], "_start_event_stages", a[1], CV_ID("executor"), a[2]);
}

nb::object builder_add_stop_event_stage(const void*, cv::Args a) {
    return add_to(a[0], "_stop_event_stages", a[1], CV_ID("executor"), a[2]);
}

nb::object list_copy(nb::handle o) { return cv::steal_or_throw(PySequence_List(o.ptr())); }

nb::object builder_build(const void*, cv::Args a) {
    nb::handle self = a[0];
    return cv::call(mod->lookup(CV_ID("Pipeline")),
                    {a[1], list_copy(cv::attr(self, "_stages")), list_copy(cv::attr(self, "_start_event_stages")),
                     list_copy(cv::attr(self, "_stop_event_stages"))});
}

// --- Pipeline ----------------------------------------------------------------

nb::object pipeline_init(const void*, cv::Args a) {
    nb::handle self = a[0];
    cv::set_attr(self, "title", a[1]);
    cv::set_attr(self, "stages", a[2]);
    cv::set_attr(self, "start_event_stages", a[3]);
    cv::set_attr(self, "stop_event_stages", a[4]);
    cv::set_attr(self, "parameters", nb::dict());
    return nb::none();
}

nb::object pipeline_add_parameters(const void*, cv::Args a) {
    if (PyDict_Update(cv::attr(a[0], "parameters").ptr(), a[1].ptr()) < 0)
        throw nb::python_error();
    return nb::none();
}

nb::object pipeline_repr(const void*, cv::Args a) {
    return cv::steal_or_throw(PyUnicode_FromFormat("<Pipeline (title=%R)>", cv::attr(a[0], "title").ptr()));
}

// --- Ferrowell ---------------------------------------------------------------

nb::object ferrowell_init(const void*, cv::Args a) {
    nb::handle self = a[0], server_url = a[1], username = a[2], password = a[3];
    // Either credential asks for FORM sign-in, so that a missing half is an
    // error rather than an anonymous session.
    nb::object method = (username.is_none() && password.is_none())
                            ? nb::none()
                            : mod->lookup(CV_ID("ENGINE_AUTHENTICATION_METHOD_FORM"));
    static nb::handle names = cv::http::keywords({"authentication_method", "username", "password"});
    nb::object client =
        cv::call(cv::attr(mod->lookup(CV_ID("frw_api")), "ApiClient"), {server_url, method, username, password}, names);
    cv::set_attr(self, "api_client", client);
    cv::set_attr(self, "_stage_definitions", nb::none());
    return nb::none();
}

nb::object ferrowell_get_pipeline_builder(const void*, cv::Args a) {
    nb::handle self = a[0];
    nb::object definitions = cv::attr(self, "_stage_definitions");
    if (definitions.is_none()) {
        definitions = cv::call_method_kw(cv::attr(self, "api_client"), CV_ID("get_definitions"), {});
        cv::set_attr(self, "_stage_definitions", definitions);
    }
    return cv::call(mod->lookup(CV_ID("PipelineBuilder")), {definitions});
}

nb::object data_list(nb::handle stages) {
    nb::list out;
    for (nb::handle s : stages)
        out.append(cv::attr(s, "_data"));
    return out;
}

// Creates the pipeline on the engine, then stores its stages, event stages
// and parameters in the definition the engine handed back.
nb::object ferrowell_add_pipeline(const void*, cv::Args a) {
    nb::handle self = a[0], pipeline = a[1];
    nb::object client = cv::attr(self, "api_client");
    static nb::handle create_kw = cv::http::keywords({"pipeline_title", "auto_generate_pipeline_id"});
    nb::object created = cv::call_method_kw(client, CV_ID("create_pipeline"),
                                            {cv::attr(pipeline, "title"), nb::bool_(true)}, create_kw);
    nb::object definition = cv::response_json(cv::attr(created, "response"));

    set_item(definition, CV_ID("stages"), data_list(cv::attr(pipeline, "stages")));
    set_item(definition, CV_ID("startEventStages"), data_list(cv::attr(pipeline, "start_event_stages")));
    set_item(definition, CV_ID("stopEventStages"), data_list(cv::attr(pipeline, "stop_event_stages")));

    nb::list constants;
    for (auto [key, value] : nb::borrow<nb::dict>(cv::attr(pipeline, "parameters"))) {
        nb::dict c;
        c["key"] = key;
        c["value"] = value;
        constants.append(c);
    }
    nb::object configuration = get(definition, "configuration");
    if (!cv::http::truthy(configuration)) {
        configuration = nb::list();
        set_item(definition, CV_ID("configuration"), configuration);
    }
    bool placed = false;
    for (nb::handle entry : configuration) {
        if (cv::http::equals(get(entry, "name"), CV_ID("constants"))) {
            set_item(entry, CV_ID("value"), constants);
            placed = true;
            break;
        }
    }
    if (!placed) {
        nb::dict entry;
        entry["name"] = CV_ID("constants");
        entry["value"] = constants;
        append(configuration, entry);
    }

    static nb::handle update_kw = cv::http::keywords({"pipeline_id", "pipeline"});
    nb::object updated = cv::call_method_kw(client, CV_ID("update_pipeline"),
                                            {item(definition, "pipelineId"), definition}, update_kw);
    nb::object response = cv::attr(updated, "response");
    if (cv::http::truthy(cv::attr(response, "content")))
        return cv::response_json(response);
    return definition;
}

}  // namespace

NB_MODULE(frw, m) {
    mod = new cv::Module(m);
    mod->set("__doc__", nb::str("Engine facade: build Ferrowell pipelines from the engine's stage definitions and upload them."));
    mod->import("copy");
    nb::object abc = mod->import("collections.abc", "abc");
    mod->set("frw_api", cv::steal_or_throw(PyImport_ImportModule((mod->package() + ".frw_api").c_str())));
    mod->import_from("constants", {"ENGINE_AUTHENTICATION_METHOD_FORM"});

    cv::ClassBuilder(*mod, "Ferrowell", {}, "One Ferrowell engine: pipeline builders and pipeline upload.")
        .method("__init__", "server_url, username=None, password=None", ferrowell_init)
        .method("get_pipeline_builder", "", ferrowell_get_pipeline_builder, nullptr,
                "A builder for one pipeline, selecting stages from the engine's stage definitions.")
        .method("add_pipeline", "pipeline", ferrowell_add_pipeline, nullptr,
                "Create `pipeline` on the engine and store its definition; returns the stored definition.")
        .build();

    cv::ClassBuilder(*mod, "PipelineBuilder", {}, "Collects the stages of one pipeline.")
        .method("__init__", "definitions", builder_init)
        .method("add_stage", "label, type=None, library=None", builder_add_stage, nullptr,
                "Add the stage with this label (and `type`: origin, processor, destination or executor;\n"
                "and `library`) and return it.")
        .method("add_start_event_stage", "label, library=None", builder_add_start_event_stage, nullptr,
                "Add the executor run when the pipeline starts and return it.")
        .method("add_stop_event_stage", "label, library=None", builder_add_stop_event_stage, nullptr,
                "Add the executor run when the pipeline stops and return it.")
        .method("build", "title", builder_build, nullptr, "The pipeline of the stages added so far.")
        .build();

    nb::object mapping = abc.attr("Mapping");
    cv::ClassBuilder(*mod, "StageConfiguration", {mapping},
                     "Live view of a stage's configuration: key to value.")
        .method("__init__", "entries, label", configuration_init)
        .method("__getitem__", "key", configuration_getitem)
        .method("__setitem__", "key, value", configuration_setitem)
        .method("__iter__", "", configuration_iter)
        .method("__len__", "", configuration_len)
        .method("__repr__", "", configuration_repr)
        .build();

    cv::ClassBuilder(*mod, "Stage", {}, "One stage of a pipeline under construction.")
        .method("__init__", "data, attributes, variable_output_streams=False", stage_init)
        .property("configuration", stage_configuration)
        .property("instance_name", stage_instance_name)
        .property("label", stage_label_prop)
        .method("__getattr__", "name", stage_getattr)
        .method("__setattr__", "name, value", stage_setattr)
        .method("__rshift__", "other", stage_rshift, nullptr, "Connect a data lane of this stage to `other`.")
        .method("__ge__", "other", stage_ge, nullptr, "Connect this stage's event lane to `other`.")
        .method("__repr__", "", stage_repr)
        .build();

    cv::ClassBuilder(*mod, "Pipeline", {}, "A built pipeline: its title, stages and parameters.")
        .method("__init__", "title, stages, start_event_stages, stop_event_stages", pipeline_init)
        .method("add_parameters", "**parameters", pipeline_add_parameters, nullptr,
                "Add pipeline parameters; later values replace earlier ones of the same name.")
        .method("__repr__", "", pipeline_repr)
        .build();
}
