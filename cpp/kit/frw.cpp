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
#include "kit.hpp"

#include <string>

namespace {

using kit::module_of;

using SelfOnly = cv::Method<"">;

// o.append(value): whatever object the caller left there.
void append(nb::handle o, nb::handle value) {
    // Exact lists take the C fast path. Anything else goes through its own append method, so a
    // subclass's override still runs.
    nb::object list = nb::borrow(o);
    if (PyList_CheckExact(list.ptr())) {
        if (PyList_Append(list.ptr(), value.ptr()) < 0)
            throw nb::python_error();
        return;
    }
    cv::call_method_kw(list, CV_ID("append"), {value});
}

// a + b
nb::object add(nb::handle a, nb::handle b) { return cv::steal_or_throw(PyNumber_Add(a.ptr(), b.ptr())); }

// format(value, format_spec)
nb::object format(nb::handle value, const char* format_spec) {
    // Used with "" to get the str of a value for %U, and with "02d" for instance counts.
    nb::object s = cv::steal_or_throw(PyUnicode_FromString(format_spec));
    return cv::steal_or_throw(PyObject_Format(value.ptr(), s.ptr()));
}

// mapping.get(key)
nb::object get(nb::handle mapping, nb::handle key) { return cv::call_method_kw(mapping, CV_ID("get"), {key}); }

// mapping.get(key, default)
nb::object get(nb::handle mapping, nb::handle key, nb::handle dflt) {
    return cv::call_method_kw(mapping, CV_ID("get"), {key, dflt});
}

nb::object text(const std::string& s) {
    // Callers pass only ASCII letters, digits and underscores, so the UTF-8 decode here cannot
    // fail.
    return cv::steal_or_throw(PyUnicode_FromStringAndSize(s.data(), Py_ssize_t(s.size())));
}

// ASCII only. Every byte of a multi-byte UTF-8 sequence fails this test, whether char is signed or
// unsigned.
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Names are made of the ASCII letters and digits of str(value): any other
// character, lone surrogates included (kept by "surrogatepass"), separates or
// drops out.
std::string ascii_source(nb::handle value) {
    // str() first, so a non-string label such as a number still gives a name.
    nb::object text = cv::steal_or_throw(PyObject_Str(value.ptr()));
    nb::object b = cv::steal_or_throw(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass"));
    // The bytes object is only borrowed into the copy, so the returned std::string outlives it
    // safely.
    return std::string(PyBytes_AS_STRING(b.ptr()), size_t(PyBytes_GET_SIZE(b.ptr())));
}

// "Max Clob Size (Characters)" -> "max_clob_size_characters"
std::string snake_case(const std::string& label) {
    // Trace for "Max Clob Size (Characters)": the letters go in lowercased, the first space adds
    // "_", and "(" after "_" adds nothing. The closing ")" adds a trailing "_" that the loop below
    // strips. Separators before the first letter are skipped because out is empty, and a label
    // with no letter or digit gives "".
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
    // Drops everything but ASCII letters and digits and keeps the case, so "Field Remover" becomes
    // "FieldRemover". A label with none of them falls back to "Stage".
    std::string out;
    for (char c : label)
        if (is_alnum(c))
            out.push_back(c);
    return out.empty() ? std::string("Stage") : out;
}

// data["uiInfo"]["label"] of a stage's data.
nb::object label_of(nb::handle data) { return cv::getitem(cv::getitem(data, CV_ID("uiInfo")), CV_ID("label")); }

nb::object stage_label(nb::handle stage) { return label_of(cv::attr(stage, "_data")); }

// --- StageConfiguration ------------------------------------------------------
//
// A live view over the stage's stored configuration list: reading and writing
// go straight to the {"name", "value"} entries that are uploaded.

using ConfigurationInit = cv::Method<"entries, label">;
// Indexes entries by name. When a name repeats, the first entry wins and the later ones stay in
// _entries but cannot be reached by key. The index holds the same dict objects as the list, so a
// write through it changes what add_pipeline uploads.
nb::object configuration_init(const void*, ConfigurationInit::Args a) {
    nb::handle self = a.self(), entries = a.get<"entries">();
    nb::dict index;
    for (nb::handle entry : entries) {
        nb::object name = cv::getitem(entry, CV_ID("name"));
        if (!index.contains(name))
            index[name] = entry;
    }
    cv::set_attr(self, "_entries", entries);
    cv::set_attr(self, "_index", index);
    cv::set_attr(self, "_label", a.get<"label">());
    return nb::none();
}

using ConfigurationGetitem = cv::Method<"key">;
// An unknown key raises the dict's plain KeyError, because __getitem__ goes straight through
// _index.
nb::object configuration_getitem(const void*, ConfigurationGetitem::Args a) {
    nb::object entry = cv::getitem(cv::attr(a.self(), "_index"), a.get<"key">());
    return cv::getitem(entry, CV_ID("value"));
}

// if key not in self._index: raise KeyError(...)
// self._index[key]["value"] = value
using ConfigurationSetitem = cv::Method<"key, value">;
// Only names already present can be set; an unknown key raises KeyError naming the stage label
// rather than adding an entry. The exact-dict branch avoids a second lookup. Any other _index
// object gets a containment test before getitem.
nb::object configuration_setitem(const void*, ConfigurationSetitem::Args a) {
    nb::handle self = a.self(), key = a.get<"key">();
    nb::object index = cv::attr(self, "_index");
    nb::object entry;
    if (PyDict_CheckExact(index.ptr())) {
        entry = cv::dict_get(index, key);
    } else {
        int has = PySequence_Contains(index.ptr(), key.ptr());
        if (has < 0)
            throw nb::python_error();
        if (has)
            entry = cv::getitem(index, key);
    }
    if (!entry.is_valid()) {
        nb::object label = cv::attr(self, "_label");
        cv::raise_format(PyExc_KeyError, "stage %R has no configuration %R", label.ptr(), key.ptr());
    }
    cv::setitem(entry, CV_ID("value"), a.get<"value">());
    return nb::none();
}

// Iterates the distinct names in first-seen order, not the entries.
nb::object configuration_iter(const void*, SelfOnly::Args a) {
    return cv::steal_or_throw(PyObject_GetIter(cv::attr(a.self(), "_index").ptr()));
}

// Counts distinct names, so duplicates in _entries make this smaller than the list.
nb::object configuration_len(const void*, SelfOnly::Args a) { return nb::int_(nb::len(cv::attr(a.self(), "_index"))); }

// {name: entry["value"] for name, entry in self._index.items()}: the items
// iterator owns what it hands out and notices a dict resized by an entry's
// __getitem__.
nb::object configuration_repr(const void*, SelfOnly::Args a) {
    // items() is used rather than dict internals, so a mutation during the walk raises instead of
    // reading freed entries.
    nb::dict values;
    nb::object items = cv::call_method_kw(cv::attr(a.self(), "_index"), CV_ID("items"), {});
    for (nb::handle pair : items) {
        nb::object name, entry;
        cv::unpack_pair(pair, name, entry);
        values[name] = cv::getitem(entry, CV_ID("value"));
    }
    return cv::steal_or_throw(PyUnicode_FromFormat("StageConfiguration(%R)", values.ptr()));
}

// --- Stage -------------------------------------------------------------------

using StageInit = cv::Method<"data, attributes, variable_output_streams=False">;
// The StageConfiguration wraps data["configuration"] itself, not a copy. Every set_attr here goes
// through stage_setattr and reaches plain attribute storage only because each name starts with
// "_". _connections counts the connections >> makes from fixed lanes and starts at 0.
nb::object stage_init(const void* ctx, StageInit::Args a) {
    nb::handle self = a.self(), data = a.get<"data">();
    nb::object entries = cv::getitem(data, CV_ID("configuration"));
    nb::object label = label_of(data);
    nb::object configuration = cv::call(module_of(ctx).lookup(CV_ID("StageConfiguration")), {entries, label});
    cv::set_attr(self, "_data", data);
    cv::set_attr(self, "_attributes", a.get<"attributes">());
    cv::set_attr(self, "_variable_output_streams", a.get<"variable_output_streams">());
    cv::set_attr(self, "_connections", nb::int_(0));
    cv::set_attr(self, "_configuration", configuration);
    return nb::none();
}

// name.startswith("_")
bool private_name(nb::handle name) {
    // Readies legacy strings before their characters are read. An empty name is not private.
    if (PyUnicode_READY(name.ptr()) < 0)
        throw nb::python_error();
    return PyUnicode_GET_LENGTH(name.ptr()) > 0 && PyUnicode_READ_CHAR(name.ptr(), 0) == '_';
}

// The error names the stage by its label, not by the Python type.
[[noreturn]] void no_attribute(nb::handle stage, nb::handle name) {
    nb::object label = stage_label(stage);
    cv::raise_format(PyExc_AttributeError, "stage %R has no attribute %R", label.ptr(), name.ptr());
}

// Only reached when the ordinary look-up failed: configuration attributes.
using StageGetattr = cv::Method<"name">;
// Non-string and underscore names fail with the standard message. Because of that, reading
// _attributes or _configuration before __init__ has set them raises AttributeError instead of
// recursing back here.
nb::object stage_getattr(const void*, StageGetattr::Args a) {
    nb::handle self = a.self(), name = a.get<"name">();
    if (!PyUnicode_Check(name.ptr()) || private_name(name)) {
        cv::raise_format(PyExc_AttributeError, "'%s' object has no attribute %R", Py_TYPE(self.ptr())->tp_name,
                         name.ptr());
    }
    // Maps a snake-case attribute to its configuration key, for example data_format to the key of
    // the "Data Format" configuration. A name not in the map raises AttributeError.
    nb::object key = get(cv::attr(self, "_attributes"), name);
    if (key.is_none())
        no_attribute(self, name);
    return cv::getitem(cv::attr(self, "_configuration"), key);
}

using StageSetattr = cv::Method<"name, value">;
// Every assignment lands here. Underscore names are stored normally, and anything else must be a
// known configuration attribute. A misspelt name therefore raises instead of creating a new
// attribute. A non-string name is looked up in the map and fails the same way.
nb::object stage_setattr(const void*, StageSetattr::Args a) {
    nb::handle self = a.self(), name = a.get<"name">(), value = a.get<"value">();
    if (PyUnicode_Check(name.ptr()) && private_name(name)) {
        if (PyObject_GenericSetAttr(self.ptr(), name.ptr(), value.ptr()) < 0)
            throw nb::python_error();
        return nb::none();
    }
    nb::object key = get(cv::attr(self, "_attributes"), name);
    if (key.is_none())
        no_attribute(self, name);
    cv::setitem(cv::attr(self, "_configuration"), key, value);
    return nb::none();
}

// Stage is looked up on each call, so a module-level Stage replaced later is the one tested.
bool is_stage(const cv::Module& mod, nb::handle o) {
    int r = PyObject_IsInstance(o.ptr(), mod.lookup(CV_ID("Stage")).ptr());
    if (r < 0)
        throw nb::python_error();
    return r != 0;
}

nb::object instance_name(nb::handle stage) { return cv::getitem(cv::attr(stage, "_data"), CV_ID("instanceName")); }

// if lane not in inputs: inputs.append(lane)
void connect(nb::handle target, nb::handle lane) {
    // A lane already listed is not added again, so repeating the same connection with one lane
    // leaves inputLanes unchanged.
    nb::object inputs = cv::getitem(cv::attr(target, "_data"), CV_ID("inputLanes"));
    int has = PySequence_Contains(inputs.ptr(), lane.ptr());
    if (has < 0)
        throw nb::python_error();
    if (!has)
        append(inputs, lane);
}

// stage >> other: a data lane. A stage with a variable number of outputs opens
// a new lane for every connection; one with fixed outputs uses them in order
// and keeps feeding its last lane to any further stage.
using StageConnect = cv::Method<"other">;
// A non-stage operand gets NotImplemented, so Python tries the reflected operator or raises
// TypeError. Returning other lets a >> b >> c connect a to b and then b to c.
nb::object stage_rshift(const void* ctx, StageConnect::Args a) {
    nb::handle self = a.self(), other = a.get<"other">();
    if (!is_stage(module_of(ctx), other))
        return nb::borrow(Py_NotImplemented);
    nb::object lanes = cv::getitem(cv::attr(self, "_data"), CV_ID("outputLanes"));
    nb::object lane;
    if (cv::truthy(cv::attr(self, "_variable_output_streams"))) {
        // f"{instance_name}OutputLane{len(lanes) + 1}"
        nb::object name = format(instance_name(self), "");
        size_t number = nb::len(lanes) + 1;
        // With instance "Selector_01" and two lanes already open, the new lane is
        // "Selector_01OutputLane3" and is appended to outputLanes.
        lane = cv::steal_or_throw(PyUnicode_FromFormat("%UOutputLane%zu", name.ptr(), number));
        append(lanes, lane);
    } else {
        size_t n = nb::len(lanes);
        // A stage with no fixed lanes, such as a TARGET left at its default of 0, cannot feed
        // another stage.
        if (n == 0) {
            nb::object label = stage_label(self);
            cv::raise_format(PyExc_ValueError, "stage %R has no output lane", label.ptr());
        }
        // lane = lanes[used if used < n else n - 1]; self._connections = used + 1
        nb::object used = cv::attr(self, "_connections");
        nb::object last = nb::int_(n - 1);
        // Trace with n = 2: the first >> uses lanes[0] and the second uses lanes[1]. Every later
        // one reuses lanes[1] while _connections goes on counting 3, 4 and so on. The comparison
        // is a Python rich compare because _connections is a Python int.
        int before_last = PyObject_RichCompareBool(used.ptr(), nb::int_(n).ptr(), Py_LT);
        if (before_last < 0)
            throw nb::python_error();
        lane = cv::getitem(lanes, before_last ? used : last);
        cv::set_attr(self, "_connections", add(used, nb::int_(1)));
    }
    connect(other, lane);
    return nb::borrow(other);
}

// stage >= other: the stage's event lane.
nb::object stage_ge(const void* ctx, StageConnect::Args a) {
    nb::handle self = a.self(), other = a.get<"other">();
    if (!is_stage(module_of(ctx), other))
        return nb::borrow(Py_NotImplemented);
    nb::object events = cv::getitem(cv::attr(self, "_data"), CV_ID("eventLanes"));
    if (nb::len(events) == 0) {
        nb::object label = stage_label(self);
        cv::raise_format(PyExc_ValueError, "stage %R produces no events", label.ptr());
    }
    connect(other, cv::getitem(events, nb::int_(0)));
    return nb::borrow(other);
}

nb::object stage_configuration(const void*, SelfOnly::Args a) { return cv::attr(a.self(), "_configuration"); }
nb::object stage_instance_name(const void*, SelfOnly::Args a) { return instance_name(a.self()); }
nb::object stage_label_prop(const void*, SelfOnly::Args a) { return stage_label(a.self()); }

nb::object stage_repr(const void*, SelfOnly::Args a) {
    nb::object name = instance_name(a.self());
    nb::object label = stage_label(a.self());
    return cv::steal_or_throw(PyUnicode_FromFormat("<Stage (instance_name=%R, label=%R)>", name.ptr(), label.ptr()));
}

// --- PipelineBuilder ---------------------------------------------------------

// Public `type` names and the engine's stage types.
nb::object engine_type(nb::handle type) {
    // None or "" means no filter. Matching is exact and case-sensitive, so "Origin" or a
    // non-string value reaches the ValueError. cv::check raises any error that PyUnicode_Compare
    // left pending.
    if (!cv::truthy(type))
        return nb::none();
    if (PyUnicode_Check(type.ptr())) {
        const std::pair<nb::handle, nb::handle> types[] = {{CV_ID("origin"), CV_ID("SOURCE")},
                                                           {CV_ID("processor"), CV_ID("PROCESSOR")},
                                                           {CV_ID("destination"), CV_ID("TARGET")},
                                                           {CV_ID("executor"), CV_ID("EXECUTOR")}};
        for (auto& [name, engine] : types)
            if (PyUnicode_Compare(type.ptr(), name.ptr()) == 0)
                return nb::borrow(engine);
        cv::check();
    }
    cv::raise_format(PyExc_ValueError, "unknown stage type %R (expected origin, processor, destination or executor)",
                     type.ptr());
}

// A config with no label or an empty one is named after its key. Names that come out empty are
// skipped. When two labels give the same name, the first key keeps it. The map covers one
// definition only.
nb::object attribute_map(nb::handle definition) {
    nb::dict attributes;
    nb::object configs = get(definition, CV_ID("configDefinitions"), nb::list());
    for (nb::handle config : configs) {
        nb::object key = cv::getitem(config, CV_ID("name"));
        nb::object label = get(config, CV_ID("label"));
        std::string name = snake_case(ascii_source(cv::truthy(label) ? label : key));
        nb::object attr = text(name);
        if (!name.empty() && !attributes.contains(attr))
            attributes[attr] = key;
    }
    return attributes;
}

using BuilderInit = cv::Method<"definitions">;
nb::object builder_init(const void*, BuilderInit::Args a) {
    nb::handle self = a.self(), given = a.get<"definitions">();
    // PyList_Check also admits list subclasses. The copy made below detaches the builder from
    // later changes to the caller's list, though the mappings inside are shared.
    if (!PyList_Check(given.ptr()))
        cv::raise_type_error("stage definitions must be a list of mappings");
    nb::object definitions = cv::steal_or_throw(PySequence_List(given.ptr()));
    nb::list maps;
    for (nb::handle d : definitions) {
        // str passes PyMapping_Check because it supports subscripting, so it is ruled out
        // separately.
        if (!PyMapping_Check(d.ptr()) || PyUnicode_Check(d.ptr()))
            cv::raise_type_error("stage definitions must be a list of mappings");
        maps.append(attribute_map(d));
    }
    cv::set_attr(self, "_definitions", definitions);
    // _attribute_maps runs parallel to _definitions by position, and new_stage reads both lists at
    // the index select returns.
    cv::set_attr(self, "_attribute_maps", maps);
    cv::set_attr(self, "_stages", nb::list());
    cv::set_attr(self, "_start_event_stages", nb::list());
    cv::set_attr(self, "_stop_event_stages", nb::list());
    cv::set_attr(self, "_instance_counts", nb::dict());
    return nb::none();
}

// Index of the first definition with this label, engine type and library;
// an absent type or library matches any. Walks self._definitions as a for
// loop would, so a definition's get() that changes the list is seen.
Py_ssize_t select(nb::handle builder, nb::handle label, nb::handle type, nb::handle library) {
    // A bad type raises from engine_type before any definition is read. Trace: for label "Data
    // Formatter" with type "processor" and no library, the result is the first PROCESSOR
    // definition with that label. Definitions of other types are skipped.
    nb::object want_type = engine_type(type);
    bool any_library = !cv::truthy(library);
    nb::object definitions = cv::attr(builder, "_definitions");
    bool label_known = false;
    Py_ssize_t i = 0;
    for (nb::handle d : definitions) {
        // The index counts skipped definitions as well, so it stays aligned with _attribute_maps.
        Py_ssize_t index = i++;
        if (!cv::equals(get(d, CV_ID("label")), label))
            continue;
        label_known = true;
        if (!want_type.is_none() && !cv::equals(get(d, CV_ID("type")), want_type))
            continue;
        if (!any_library && !cv::equals(get(d, CV_ID("library")), library))
            continue;
        return index;
    }
    nb::object msg = cv::steal_or_throw(PyUnicode_FromFormat("no stage labelled %R", label.ptr()));
    // The type and library qualifiers appear in the message only when the label itself was found.
    // Otherwise it says just that no stage has the label.
    if (label_known && !want_type.is_none())
        msg = cv::steal_or_throw(PyUnicode_FromFormat("%U of type %R", msg.ptr(), type.ptr()));
    if (label_known && !any_library)
        msg = cv::steal_or_throw(PyUnicode_FromFormat("%U in library %R", msg.ptr(), library.ptr()));
    cv::raise_format(PyExc_ValueError, "%U among the engine's stage definitions", msg.ptr());
}

nb::object copy_default(const cv::Module& mod, nb::handle value) {
    // None, str, int (bool included) and float are shared as they are. Lists and dicts are
    // deep-copied, so no two stages, and no stage and its definition, share a mutable default.
    if (value.is_none() || PyUnicode_Check(value.ptr()) || PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr()))
        return nb::borrow(value);
    return cv::call(cv::attr(mod.lookup(CV_ID("copy")), "deepcopy"), {value});
}

// [f"{instance}OutputLane{k}" for k in range(1, fixed + 1)]
nb::object fixed_lanes(nb::handle instance, nb::handle fixed) {
    // PyNumber_Index rejects a float count with TypeError. The -1 test separates a real error from
    // a count of -2, which yields no lanes, as does 0 or any negative. A count of 2 gives
    // OutputLane1 and OutputLane2.
    nb::object stop = cv::steal_or_throw(PyNumber_Index(add(fixed, nb::int_(1)).ptr()));
    Py_ssize_t last = PyLong_AsSsize_t(stop.ptr());
    if (last == -1)
        cv::check();
    nb::list outputs;
    for (Py_ssize_t k = 1; k < last; ++k)
        outputs.append(cv::steal_or_throw(PyUnicode_FromFormat("%UOutputLane%zd", instance.ptr(), k)));
    return outputs;
}

nb::object new_stage(const cv::Module& mod, nb::handle builder, Py_ssize_t index) {
    nb::object position = nb::int_(index);
    nb::object d = cv::getitem(cv::attr(builder, "_definitions"), position);
    nb::object attributes = cv::getitem(cv::attr(builder, "_attribute_maps"), position);
    nb::object label = cv::getitem(d, CV_ID("label"));
    nb::object stage_type = get(d, CV_ID("type"));

    // counts[stem] = counts.get(stem, 0) + 1; instance = f"{stem}_{count:02d}"
    nb::object stem = text(name_stem(ascii_source(label)));
    nb::object counts = cv::attr(builder, "_instance_counts");
    // One counts dict serves all three stage lists. The third stage labelled "Field Remover"
    // becomes "FieldRemover_03", and a hundredth becomes "FieldRemover_100", because 02d only sets
    // a minimum width.
    nb::object count = add(get(counts, stem, nb::int_(0)), nb::int_(1));
    cv::setitem(counts, stem, count);
    nb::object instance = cv::steal_or_throw(PyUnicode_FromFormat("%U_%U", stem.ptr(), format(count, "02d").ptr()));

    nb::list configuration;
    for (nb::handle config : get(d, CV_ID("configDefinitions"), nb::list())) {
        nb::dict entry;
        entry["name"] = cv::getitem(config, CV_ID("name"));
        entry["value"] = copy_default(mod, get(config, CV_ID("defaultValue")));
        configuration.append(entry);
    }
    bool variable = cv::truthy(get(d, CV_ID("variableOutputStreams"), nb::bool_(false)));
    nb::object outputs = nb::list();
    // Variable stages start with no output lanes; each >> creates one.
    if (!variable) {
        // When outputStreams is absent, SOURCE and PROCESSOR get one lane and every other type
        // gets none. An explicit value always wins.
        bool feeds = cv::equals(stage_type, CV_ID("SOURCE")) || cv::equals(stage_type, CV_ID("PROCESSOR"));
        outputs = fixed_lanes(instance, get(d, CV_ID("outputStreams"), nb::int_(feeds ? 1 : 0)));
    }
    nb::list events;
    // A stage producing events gets one lane named after the instance, for example
    // "FieldRemover_03_EventLane".
    if (cv::truthy(get(d, CV_ID("producingEvents"), nb::bool_(false))))
        events.append(cv::steal_or_throw(PyUnicode_FromFormat("%U_EventLane", instance.ptr())));

    nb::dict ui;
    ui["label"] = label;
    ui["stageType"] = stage_type;
    // This dict is what data_list later uploads, and the Stage keeps a reference to it rather than
    // a copy.
    nb::dict data;
    data["instanceName"] = instance;
    data["library"] = get(d, CV_ID("library"));
    data["stageName"] = get(d, CV_ID("name"));
    data["stageVersion"] = get(d, CV_ID("version"));
    data["configuration"] = configuration;
    data["uiInfo"] = ui;
    data["inputLanes"] = nb::list();
    data["outputLanes"] = outputs;
    data["eventLanes"] = events;
    // variable is passed as a real bool, and stage_rshift chooses between new lanes and fixed
    // lanes by it.
    return cv::call(mod.lookup(CV_ID("Stage")), {data, attributes, nb::bool_(variable)});
}

nb::object add_to(const void* ctx, nb::handle builder, nb::handle list, nb::handle label, nb::handle type,
                  nb::handle library) {
    const cv::Module& mod = module_of(ctx);
    // select runs before new_stage, so a failed selection consumes no instance number.
    nb::object stage = new_stage(mod, builder, select(builder, label, type, library));
    append(cv::attr(builder, list), stage);
    return stage;
}

using AddStage = cv::Method<"label, type=None, library=None">;
nb::object builder_add_stage(const void* ctx, AddStage::Args a) {
    return add_to(ctx, a.self(), CV_ID("_stages"), a.get<"label">(), a.get<"type">(), a.get<"library">());
}

// Event stages run when the pipeline starts or stops; they are executors and
// no lane reaches them.
using AddEventStage = cv::Method<"label, library=None">;
nb::object builder_add_start_event_stage(const void* ctx, AddEventStage::Args a) {
    // Event stages are always selected as executors, so a label that exists only under another
    // type raises ValueError.
    return add_to(ctx, a.self(), CV_ID("_start_event_stages"), a.get<"label">(), CV_ID("executor"), a.get<"library">());
}

nb::object builder_add_stop_event_stage(const void* ctx, AddEventStage::Args a) {
    return add_to(ctx, a.self(), CV_ID("_stop_event_stages"), a.get<"label">(), CV_ID("executor"), a.get<"library">());
}

nb::object list_copy(nb::handle o) { return cv::steal_or_throw(PySequence_List(o.ptr())); }

using Build = cv::Method<"title">;
nb::object builder_build(const void* ctx, Build::Args a) {
    nb::handle self = a.self();
    // The lists are copies, so later add_* calls do not change a built pipeline. The Stage objects
    // are shared, though, so configuration edits made after build still show in it.
    return cv::call(module_of(ctx).lookup(CV_ID("Pipeline")), {a.get<"title">(), list_copy(cv::attr(self, "_stages")),
                                                               list_copy(cv::attr(self, "_start_event_stages")),
                                                               list_copy(cv::attr(self, "_stop_event_stages"))});
}

// --- Pipeline ----------------------------------------------------------------

using PipelineInit = cv::Method<"title, stages, start_event_stages, stop_event_stages">;
nb::object pipeline_init(const void*, PipelineInit::Args a) {
    nb::handle self = a.self();
    cv::set_attr(self, "title", a.get<"title">());
    cv::set_attr(self, "stages", a.get<"stages">());
    cv::set_attr(self, "start_event_stages", a.get<"start_event_stages">());
    cv::set_attr(self, "stop_event_stages", a.get<"stop_event_stages">());
    // Each pipeline starts with its own empty parameters dict.
    cv::set_attr(self, "parameters", nb::dict());
    return nb::none();
}

// self.parameters.update(parameters)
using AddParameters = cv::Method<"**parameters">;
nb::object pipeline_add_parameters(const void*, AddParameters::Args a) {
    // A later value for the same name replaces the earlier one.
    cv::call_method_kw(cv::attr(a.self(), "parameters"), CV_ID("update"), {a.get<"parameters">()});
    return nb::none();
}

nb::object pipeline_repr(const void*, SelfOnly::Args a) {
    return cv::steal_or_throw(PyUnicode_FromFormat("<Pipeline (title=%R)>", cv::attr(a.self(), "title").ptr()));
}

// --- Ferrowell ---------------------------------------------------------------

using FerrowellInit = cv::Method<"server_url, username=None, password=None">;
// FORM is chosen when either credential is given, so a username with no password still asks for
// FORM sign-in with password None.
nb::object ferrowell_init(const void* ctx, FerrowellInit::Args a) {
    const cv::Module& mod = module_of(ctx);
    nb::handle self = a.self(), server_url = a.get<"server_url">();
    nb::handle username = a.get<"username">(), password = a.get<"password">();
    // Either credential asks for FORM sign-in, so that a missing half is an
    // error rather than an anonymous session.
    nb::object method = (username.is_none() && password.is_none())
                            ? nb::none()
                            : mod.lookup(CV_ID("ENGINE_AUTHENTICATION_METHOD_FORM"));
    nb::handle names = CV_KW("authentication_method", "username", "password");
    nb::object client =
        cv::call(cv::attr(mod.lookup(CV_ID("frw_api")), "ApiClient"), {server_url, method, username, password}, names);
    cv::set_attr(self, "api_client", client);
    // Definitions are fetched lazily, on the first builder request.
    cv::set_attr(self, "_stage_definitions", nb::none());
    return nb::none();
}

nb::object ferrowell_get_pipeline_builder(const void* ctx, SelfOnly::Args a) {
    nb::handle self = a.self();
    nb::object definitions = cv::attr(self, "_stage_definitions");
    if (definitions.is_none()) {
        // Fetched once per engine object and reused by every later builder. Each builder copies
        // the outer list but shares the mappings.
        definitions = cv::call_method_kw(cv::attr(self, "api_client"), CV_ID("get_definitions"), {});
        cv::set_attr(self, "_stage_definitions", definitions);
    }
    return cv::call(module_of(ctx).lookup(CV_ID("PipelineBuilder")), {definitions});
}

nb::object data_list(nb::handle stages) {
    nb::list out;
    // Collects each stage's own data dict, so edits made before upload are included.
    for (nb::handle s : stages)
        out.append(cv::attr(s, "_data"));
    return out;
}

// [{"key": key, "value": value} for key, value in parameters.items()]: any
// mapping, read-only ones included.
nb::object constants_of(nb::handle parameters) {
    nb::list constants;
    // items() is used so that any mapping works, including read-only ones.
    nb::object items = cv::call_method_kw(parameters, CV_ID("items"), {});
    for (nb::handle pair : items) {
        nb::object key, value;
        cv::unpack_pair(pair, key, value);
        nb::dict c;
        c["key"] = key;
        c["value"] = value;
        constants.append(c);
    }
    return constants;
}

// Creates the pipeline on the engine, then stores its stages, event stages
// and parameters in the definition the engine handed back.
using AddPipeline = cv::Method<"pipeline">;
// Sends two requests. The first creates the pipeline with an id the engine generates. The second
// updates it with the filled-in definition taken from the creation response.
nb::object ferrowell_add_pipeline(const void*, AddPipeline::Args a) {
    nb::handle self = a.self(), pipeline = a.get<"pipeline">();
    nb::object client = cv::attr(self, "api_client");
    nb::handle create_kw = CV_KW("pipeline_title", "auto_generate_pipeline_id");
    nb::object created =
        cv::call_method_kw(client, CV_ID("create_pipeline"), {cv::attr(pipeline, "title"), nb::bool_(true)}, create_kw);
    nb::object definition = cv::response_json(cv::attr(created, "response"));

    cv::setitem(definition, CV_ID("stages"), data_list(cv::attr(pipeline, "stages")));
    cv::setitem(definition, CV_ID("startEventStages"), data_list(cv::attr(pipeline, "start_event_stages")));
    cv::setitem(definition, CV_ID("stopEventStages"), data_list(cv::attr(pipeline, "stop_event_stages")));

    nb::object constants = constants_of(cv::attr(pipeline, "parameters"));
    nb::object configuration = get(definition, CV_ID("configuration"));
    // An absent or empty configuration is replaced by a fresh list, which is stored in the
    // definition before anything is appended to it.
    if (!cv::truthy(configuration)) {
        configuration = nb::list();
        cv::setitem(definition, CV_ID("configuration"), configuration);
    }
    bool placed = false;
    // Only the first "constants" entry gets the new list. Its old value is replaced, not merged
    // with the parameters.
    for (nb::handle entry : configuration) {
        if (cv::equals(get(entry, CV_ID("name")), CV_ID("constants"))) {
            cv::setitem(entry, CV_ID("value"), constants);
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

    nb::handle update_kw = CV_KW("pipeline_id", "pipeline");
    nb::object updated = cv::call_method_kw(client, CV_ID("update_pipeline"),
                                            {cv::getitem(definition, CV_ID("pipelineId")), definition}, update_kw);
    nb::object response = cv::attr(updated, "response");
    // An empty response body falls back to the locally built definition.
    if (cv::truthy(cv::attr(response, "content")))
        return cv::response_json(response);
    return definition;
}

}  // namespace

NB_MODULE(frw, m) {
    // State of this module object, kept for the life of the process; every
    // function below gets it as ctx.
    auto* mod = new cv::Module(m);
    mod->set("__doc__",
             nb::str("Engine facade: build Ferrowell pipelines from the engine's stage definitions and upload them."));
    // copy serves copy_default's deepcopy, and collections.abc supplies the Mapping base. frw_api
    // is imported as a sibling through package().
    mod->import("copy");
    nb::object abc = mod->import("collections.abc", "abc");
    mod->set("frw_api", cv::steal_or_throw(PyImport_ImportModule((mod->package() + ".frw_api").c_str())));
    mod->import_from("constants", {"ENGINE_AUTHENTICATION_METHOD_FORM"});

    cv::ClassBuilder(*mod, "Ferrowell", {}, "One Ferrowell engine: pipeline builders and pipeline upload.")
        .method(cv::fn<ferrowell_init>("__init__", mod))
        .method(cv::fn<ferrowell_get_pipeline_builder>(
            "get_pipeline_builder", mod,
            "A builder for one pipeline, selecting stages from the engine's stage definitions."))
        .method(cv::fn<ferrowell_add_pipeline>(
            "add_pipeline", mod,
            "Create `pipeline` on the engine and store its definition; returns the stored definition."))
        .build();

    cv::ClassBuilder(*mod, "PipelineBuilder", {}, "Collects the stages of one pipeline.")
        .method(cv::fn<builder_init>("__init__", mod))
        .method(cv::fn<builder_add_stage>(
            "add_stage", mod,
            "Add the stage with this label (and `type`: origin, processor, destination or executor;\n"
            "and `library`) and return it."))
        .method(cv::fn<builder_add_start_event_stage>("add_start_event_stage", mod,
                                                      "Add the executor run when the pipeline starts and return it."))
        .method(cv::fn<builder_add_stop_event_stage>("add_stop_event_stage", mod,
                                                     "Add the executor run when the pipeline stops and return it."))
        .method(cv::fn<builder_build>("build", mod, "The pipeline of the stages added so far."))
        .build();

    nb::object mapping = abc.attr("Mapping");
    // The Mapping base derives get, keys, items, values, __contains__ and __eq__ from the three
    // methods given here, so StageConfiguration needs no more.
    cv::ClassBuilder(*mod, "StageConfiguration", {mapping}, "Live view of a stage's configuration: key to value.")
        .method(cv::fn<configuration_init>("__init__", mod))
        .method(cv::fn<configuration_getitem>("__getitem__", mod))
        .method(cv::fn<configuration_setitem>("__setitem__", mod))
        .method(cv::fn<configuration_iter>("__iter__", mod))
        .method(cv::fn<configuration_len>("__len__", mod))
        .method(cv::fn<configuration_repr>("__repr__", mod))
        .build();

    // configuration, instance_name and label are properties found by ordinary lookup, so reading
    // them never reaches __getattr__. A configuration whose snake-case name is one of these is
    // readable only through stage.configuration.
    cv::ClassBuilder(*mod, "Stage", {}, "One stage of a pipeline under construction.")
        .method(cv::fn<stage_init>("__init__", mod))
        .property(cv::fn<stage_configuration>("configuration", mod))
        .property(cv::fn<stage_instance_name>("instance_name", mod))
        .property(cv::fn<stage_label_prop>("label", mod))
        .method(cv::fn<stage_getattr>("__getattr__", mod))
        .method(cv::fn<stage_setattr>("__setattr__", mod))
        .method(cv::fn<stage_rshift>("__rshift__", mod, "Connect a data lane of this stage to `other`."))
        .method(cv::fn<stage_ge>("__ge__", mod, "Connect this stage's event lane to `other`."))
        .method(cv::fn<stage_repr>("__repr__", mod))
        .build();

    // Pipeline holds what builder_build passes in, plus the parameters that add_pipeline turns
    // into constants.
    cv::ClassBuilder(*mod, "Pipeline", {}, "A built pipeline: its title, stages and parameters.")
        .method(cv::fn<pipeline_init>("__init__", mod))
        .method(cv::fn<pipeline_add_parameters>(
            "add_parameters", mod, "Add pipeline parameters; later values replace earlier ones of the same name."))
        .method(cv::fn<pipeline_repr>("__repr__", mod))
        .build();
}
