"""The kit under hostile input: Python's own errors, never a crash, a foreign text or a swallowed interrupt."""
import collections
import copy
import gc
import json
import sys
import types

import pytest
import requests

from corvanta.sdk import exceptions, frw, frw_models, utils, vg_models
from fake_engine import STAGE_DEFINITIONS, FakeFerrowell


@pytest.fixture
def builder():
    return frw.PipelineBuilder(copy.deepcopy(STAGE_DEFINITIONS))


@pytest.fixture
def no_sleep(monkeypatch):
    """wait_for_condition on a clock that each sleep moves on by one second."""
    now = [0.0]
    monkeypatch.setattr(utils, "time", lambda: now[0])
    monkeypatch.setattr(utils, "sleep", lambda seconds: now.__setitem__(0, now[0] + 1))
    monkeypatch.setattr(utils, "POLL_INTERVAL", 1)


class Interrupting:
    """Raises KeyboardInterrupt from the attribute it is installed as."""

    def __get__(self, obj, owner=None):
        raise KeyboardInterrupt("from the caller's object")


def python_error(call):
    """The TypeError text that the interpreter itself gives for `call`."""
    with pytest.raises(TypeError) as raised:
        call()
    return str(raised.value)


def python_outcome(call):
    """The exception type and text that the running interpreter itself gives for `call`."""
    with pytest.raises(Exception) as raised:
        call()
    return type(raised.value), str(raised.value)


# --- Containers of the wrong type -------------------------------------------------------------


def lanes_of(builder, field, value):
    """An origin with a single output lane, a selector and a trash, `field` of each set to `value`."""
    stages = [builder.add_stage(label) for label in ("JDBC Multitable Consumer", "Stream Selector", "Trash")]
    for stage in stages:
        stage._data[field] = value
    return stages


@pytest.mark.parametrize(
    "field, value, connect, error, message",
    [
        ("outputLanes", ("L1",), lambda o, s, t: o >> t, None, None),  # indexing a tuple works as in Python
        ("outputLanes", ("L1",), lambda o, s, t: s >> t, AttributeError, "'tuple' object has no attribute 'append'"),
        ("outputLanes", "L1", lambda o, s, t: s >> t, AttributeError, "'str' object has no attribute 'append'"),
        ("outputLanes", b"L1", lambda o, s, t: s >> t, AttributeError, "'bytes' object has no attribute 'append'"),
        ("outputLanes", None, lambda o, s, t: o >> t, TypeError, "object of type 'NoneType' has no len()"),
        ("outputLanes", {"a": 1}, lambda o, s, t: o >> t, KeyError, "0"),
        ("eventLanes", ("E1",), lambda o, s, t: o >= t, None, None),
        ("eventLanes", 7, lambda o, s, t: o >= t, TypeError, "object of type 'int' has no len()"),
        ("inputLanes", (), lambda o, s, t: o >> t, AttributeError, "'tuple' object has no attribute 'append'"),
        ("inputLanes", "", lambda o, s, t: o >= t, AttributeError, "'str' object has no attribute 'append'"),
        ("inputLanes", b"", lambda o, s, t: o >> t, TypeError, "a bytes-like object is required, not 'str'"),
        ("inputLanes", None, lambda o, s, t: o >> t, TypeError, "argument of type 'NoneType' is not iterable"),
    ],
)
def test_lanes_of_any_type_behave_as_python_code(builder, field, value, connect, error, message):
    origin, selector, trash = lanes_of(builder, field, value)
    if error is None:
        assert connect(origin, selector, trash) is trash
        assert trash._data["inputLanes"] == [value[0]]
    else:
        with pytest.raises(error) as raised:
            connect(origin, selector, trash)
        assert str(raised.value) == message


@pytest.mark.parametrize(
    "connections, error",
    [(0.5, "list indices must be integers or slices, not float"),
     ("0", "'<' not supported between instances of 'str' and 'int'"),
     (None, "'<' not supported between instances of 'NoneType' and 'int'")],
)
def test_connection_count_of_any_type(builder, connections, error):
    origin, trash = builder.add_stage("JDBC Query Consumer"), builder.add_stage("Trash")
    origin._connections = connections
    with pytest.raises(TypeError, match=error):
        origin >> trash


def test_huge_connection_count_keeps_feeding_the_last_lane(builder):
    origin, trash = builder.add_stage("JDBC Query Consumer"), builder.add_stage("Trash")
    origin._connections = 2**80
    origin >> trash
    assert trash._data["inputLanes"] == origin._data["outputLanes"] and origin._connections == 2**80 + 1


@pytest.mark.parametrize(
    "attribute, value, error, message",
    [
        ("_definitions", None, TypeError, "'NoneType' object is not iterable"),
        ("_definitions", "Trash", AttributeError, "'str' object has no attribute 'get'"),
        ("_definitions", {"Trash": {}}, AttributeError, "'str' object has no attribute 'get'"),
        ("_definitions", {}, ValueError, "no stage labelled 'Trash' among the engine's stage definitions"),
        ("_attribute_maps", None, TypeError, "'NoneType' object is not subscriptable"),
        ("_attribute_maps", {}, KeyError, None),
        ("_stages", (), AttributeError, "'tuple' object has no attribute 'append'"),
        ("_stages", "", AttributeError, "'str' object has no attribute 'append'"),
        ("_instance_counts", None, AttributeError, "'NoneType' object has no attribute 'get'"),
        ("_instance_counts", {"Trash": "1"}, TypeError, 'can only concatenate str (not "int") to str'),
        ("_instance_counts", {"Trash": 1.5}, ValueError, "Unknown format code 'd' for object of type 'float'"),
    ],
)
def test_builder_state_of_any_type_behaves_as_python_code(builder, attribute, value, error, message):
    setattr(builder, attribute, value)
    with pytest.raises(error) as raised:
        builder.add_stage("Trash")
    if message is not None:
        assert str(raised.value) == message


def test_builder_state_as_tuples_selects_like_lists(builder):
    builder._definitions = tuple(builder._definitions)
    builder._attribute_maps = tuple(builder._attribute_maps)
    builder._instance_counts = collections.Counter(Trash=9)
    stage = builder.add_stage("Trash")
    assert (stage.label, stage.instance_name) == ("Trash", "Trash_10")


@pytest.mark.parametrize(
    "key, value, message",
    [("outputStreams", "2", 'can only concatenate str (not "int") to str'),
     ("outputStreams", 2.0, "'float' object cannot be interpreted as an integer"),
     ("configDefinitions", None, "'NoneType' object is not iterable")],
)
def test_definition_values_of_any_type(key, value, message):
    definition = {"name": "x", "label": "X", "type": "SOURCE", key: value}
    with pytest.raises(TypeError) as raised:
        frw.PipelineBuilder([definition]).add_stage("X")
    assert str(raised.value) == message


def test_labels_with_lone_surrogates_make_names():
    definition = {"name": "x", "label": "Caf\udce9 Source", "type": "SOURCE",
                  "configDefinitions": [{"name": "k", "label": "Max \ud800 Size", "defaultValue": 1}]}
    stage = frw.PipelineBuilder([definition]).add_stage("Caf\udce9 Source")
    assert stage.instance_name == "CafSource_01" and stage.max_size == 1
    assert stage._data["outputLanes"] == ["CafSource_01OutputLane1"]


@pytest.mark.parametrize(
    "parameters, error",
    [(None, "'NoneType' object has no attribute 'update'"), ((), "'tuple' object has no attribute 'update'"),
     (types.MappingProxyType({}), "'mappingproxy' object has no attribute 'update'")],
)
def test_add_parameters_updates_whatever_parameters_holds(builder, parameters, error):
    pipeline = builder.build("p")
    pipeline.parameters = parameters
    with pytest.raises(AttributeError, match=error):
        pipeline.add_parameters(A=1)


def test_add_parameters_into_any_mapping(builder):
    pipeline = builder.build("p")
    pipeline.parameters = collections.OrderedDict(B=0)
    pipeline.add_parameters(A=1, B=2)
    assert pipeline.parameters == collections.OrderedDict(B=2, A=1)


@pytest.fixture
def engine(httpserver, fast_waits):
    fake = FakeFerrowell(httpserver)
    return fake, frw.Ferrowell(server_url=fake.url)


@pytest.mark.parametrize(
    "parameters",
    [types.MappingProxyType({"JDBC_URL": "jdbc:x", "TABLE": "t"}),
     collections.UserDict(JDBC_URL="jdbc:x", TABLE="t"),
     collections.OrderedDict(JDBC_URL="jdbc:x", TABLE="t")],
    ids=["mappingproxy", "UserDict", "OrderedDict"],
)
def test_add_pipeline_uploads_the_constants_of_any_mapping(engine, parameters):
    fake, facade = engine
    pipeline = facade.get_pipeline_builder().build("p")
    pipeline.parameters = parameters
    facade.add_pipeline(pipeline)
    constants = [c for c in fake.pipeline["configuration"] if c["name"] == "constants"]
    assert constants == [{"name": "constants",
                          "value": [{"key": "JDBC_URL", "value": "jdbc:x"}, {"key": "TABLE", "value": "t"}]}]


@pytest.mark.parametrize(
    "parameters, error, message",
    [(None, AttributeError, "'NoneType' object has no attribute 'items'"),
     ([("A", 1)], AttributeError, "'list' object has no attribute 'items'")],
)
def test_add_pipeline_refuses_parameters_without_items_before_storing(engine, parameters, error, message):
    fake, facade = engine
    pipeline = facade.get_pipeline_builder().build("p")
    pipeline.parameters = parameters
    with pytest.raises(error, match=message):
        facade.add_pipeline(pipeline)
    assert fake.stored == []


# --- wait_for_condition unpacks as a call does --------------------------------------------------


class NoKeys:
    def keys(self):
        raise AttributeError("keys went missing")


class Keys:
    """A mapping that lists `keys` and answers each look-up with `item(key)`."""

    def __init__(self, keys, item=lambda key: 1):
        self._keys, self._item = keys, item

    def keys(self):
        return self._keys

    def __getitem__(self, key):
        return self._item(key)


def missing(*args):
    def item(key):
        raise KeyError(*args)

    return item


class DictListingTwice(dict):
    """Unpacked by the dict's own entries: the keys() override is not read."""

    def keys(self):
        return ["a", "a"]


class DictIteratingTwice(DictListingTwice):
    """Iterating otherwise than a dict makes unpacking read keys()."""

    def __iter__(self):
        return iter(["a", "a"])


def condition(*args, **kwargs):
    return (args, kwargs)


@pytest.mark.parametrize(
    "kwargs",
    [[1, 2], "ab", 3, NoKeys(), Keys(["a", "a"]), {1: 2}, Keys([("a",), ("a",)]), Keys(5), Keys([["a"]]),
     Keys(["a"], missing("a")), Keys(["a"], missing(("a",))), Keys(["a"], missing("a", 2)), Keys(["a"], missing()),
     DictIteratingTwice(b=1)],
    ids=["list", "str", "int", "no-keys", "twice", "int-key", "tuple-twice", "keys-not-iterable", "unhashable-key",
         "lookup-keyerror", "lookup-keyerror-tuple", "lookup-keyerror-two-args", "lookup-keyerror-no-args",
         "dict-iterating-twice"],
)
@pytest.mark.parametrize("handling", [False, True], ids=["", "while-handling"])
def test_condition_kwargs_that_do_not_unpack_give_the_interpreters_error(no_sleep, kwargs, handling):
    # While an exception is handled 3.11 chains, and so normalises, the merge's own KeyError.
    def outcome(call):
        if not handling:
            return python_outcome(call)
        try:
            raise ValueError("being handled")
        except ValueError:
            return python_outcome(call)

    expected = outcome(lambda: condition(**kwargs))
    assert outcome(lambda: utils.wait_for_condition(condition, condition_kwargs=kwargs, timeout=1)) == expected


def test_a_dict_is_unpacked_by_its_entries_as_a_call_does(no_sleep):
    kwargs = DictListingTwice(b=1)
    assert utils.wait_for_condition(condition, condition_kwargs=kwargs, timeout=1) == condition(**kwargs)


@pytest.mark.parametrize("args", [5, None.__class__], ids=["int", "type"])
def test_condition_args_that_are_not_iterable_give_the_interpreters_error(no_sleep, args):
    expected = python_error(lambda: condition(*args))
    with pytest.raises(TypeError) as raised:
        utils.wait_for_condition(condition, args, timeout=1)
    assert str(raised.value) == expected


@pytest.mark.parametrize(
    "kwargs",
    [types.MappingProxyType({"job": 1, "state": "RUNNING"}), collections.UserDict(job=1, state="RUNNING"),
     collections.OrderedDict(job=1, state="RUNNING")],
    ids=["mappingproxy", "UserDict", "OrderedDict"],
)
def test_any_mapping_reaches_the_condition_as_keywords(no_sleep, kwargs):
    assert utils.wait_for_condition(condition, ("a",), kwargs, timeout=1) == (("a",), {"job": 1, "state": "RUNNING"})


def test_arguments_are_unpacked_afresh_at_every_poll(no_sleep):
    args, kwargs, seen = [], {}, []

    def grows(*a, **k):
        seen.append((a, dict(k)))
        args.append(len(args))
        kwargs[f"k{len(kwargs)}"] = 1
        return len(seen) == 3

    utils.wait_for_condition(grows, args, kwargs, timeout=10)
    assert seen == [((), {}), ((0,), {"k0": 1}), ((0, 1), {"k0": 1, "k1": 1})]


# --- Borrowed items while Python code runs ----------------------------------------------------------


def test_configuration_repr_notices_an_index_changed_by_an_entry(builder):
    configuration = builder.add_stage("Hadoop FS").configuration

    class Clearing(dict):
        def __getitem__(self, key):
            configuration._index.clear()
            gc.collect()
            return dict.__getitem__(self, key)

    for name in list(configuration._index):
        configuration._index[name] = Clearing(name=name, value=1)
    with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
        repr(configuration)


@pytest.mark.parametrize(
    "label, error",
    [("JDBC Query Consumer", IndexError), ("Trash", ValueError)],
)
def test_selection_sees_definitions_emptied_by_a_definition(builder, label, error):
    definitions = builder._definitions

    class Emptying(dict):
        def get(self, key, default=None):
            del definitions[:]
            gc.collect()
            return dict.get(self, key, default)

    definitions[0] = Emptying(definitions[0])  # the first definition is the JDBC Query Consumer
    with pytest.raises(error):
        builder.add_stage(label)


# --- Versions and time stamps of any size and text ---------------------------------------------


def test_version_components_of_any_size():
    big = utils.Version("1.99999999999999999999")
    assert big._key == (1, 99999999999999999999)
    assert utils.Version("1.9") < big < utils.Version("2") and big > "1.99999999999999999998"
    assert big == "1.99999999999999999999.0.0" and hash(big) == hash(utils.Version("1.99999999999999999999.0"))
    assert utils.Version("3.0.0.20240101123456789012") > utils.Version("3.0.0.20240101")


@pytest.mark.parametrize("text", ["1.\ud800", "\ud800", "1.2.\udcff-x", "\u0663.1", "1..2", "-1"])
def test_invalid_version_texts_give_value_error(text):
    with pytest.raises(ValueError) as raised:
        utils.Version(text)
    assert str(raised.value) == f"Invalid version: {text!r}"
    with pytest.raises(ValueError) as raised:
        utils.Version("1.0") < text
    assert str(raised.value) == f"Invalid version: {text!r}"


def test_version_suffix_may_hold_any_text():
    assert utils.Version("2.5.0-\ud800") == utils.Version("2.5")


ENTRIES = [{"timestamp": "2024-05-01 12:00:0\ud800", "message": "odd"},
           {"timestamp": "2024-05-01 12:00:01,\udcff", "message": "odd fraction"},
           {"timestamp": "2024-05-01 12:00:00,5", "message": "plain"}]


@pytest.mark.parametrize(
    "stamp, messages",
    [("2024-05-01 12:00:00", ["odd", "odd fraction", "plain"]),
     ("2024-05-01 12:00:01", ["odd", "odd fraction"]),
     ("2024-05-01 12:00:01,\udcff", ["odd"]),
     ("2024-05-01 12:00:0\ud800", [])],
)
def test_log_time_stamps_with_lone_surrogates_compare_as_text(stamp, messages):
    log = vg_models.Log(ENTRIES)
    assert [e["message"] for e in log.after_time(stamp).entries] == messages
    assert str(log).splitlines()[0] == "2024-05-01 12:00:0\ud800 odd"


# --- Interrupts pass through -----------------------------------------------------------------


def make_interrupting(name, base=object):
    return type("Interrupting" + name.strip("_"), (base,), {name: Interrupting()})()


@pytest.mark.parametrize(
    "call",
    [
        lambda: utils.pipeline_json_encoder(make_interrupting("_data")),
        lambda: json.dumps({"a": make_interrupting("_data")}, default=utils.pipeline_json_encoder),
        lambda: utils.Version("1.0") < make_interrupting("_key"),
        lambda: utils.Version("1.0") == make_interrupting("_key"),
    ],
    ids=["encoder", "json.dumps", "version-lt", "version-eq"],
)
def test_keyboard_interrupt_from_an_attribute_propagates(call):
    with pytest.raises(KeyboardInterrupt, match="from the caller's object"):
        call()


def test_keyboard_interrupt_from_the_condition_name_propagates(no_sleep):
    class Condition:
        __name__ = Interrupting()

        def __call__(self):
            return False

    with pytest.raises(KeyboardInterrupt):
        utils.wait_for_condition(Condition(), timeout=2)


def test_condition_without_a_name_times_out_as_condition(no_sleep):
    class Condition:
        def __call__(self):
            return False

    with pytest.raises(TimeoutError, match="^condition did not hold within 2 seconds$"):
        utils.wait_for_condition(Condition(), timeout=2)


@pytest.mark.parametrize("value", [object(), type("Local", (), {})(), type("pkg.Dotted", (), {})(), 1j],
                         ids=["object", "class", "dotted-name", "complex"])
def test_values_json_cannot_encode_get_jsons_own_error(value):
    expected = python_error(lambda: json.JSONEncoder().default(value))
    with pytest.raises(TypeError) as raised:
        utils.pipeline_json_encoder(value)
    assert str(raised.value) == expected


def test_attribute_error_still_means_absent():
    class Broken:
        @property
        def _data(self):
            raise AttributeError("no data yet")

    with pytest.raises(TypeError, match="^Object of type Broken is not JSON serializable$"):
        utils.pipeline_json_encoder(Broken())
    assert utils.Version("1.0").__lt__(Broken()) is NotImplemented


def test_keyboard_interrupt_from_a_snapshot_key_propagates():
    class LikeName:
        def __hash__(self):
            return hash("name")

        def __eq__(self, other):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        repr(frw_models.Snapshot(None, {LikeName(): 1}))


# --- URLs without user information ---------------------------------------------------------


def response(url):
    r = requests.Response()
    r.status_code, r.reason, r.url, r._content = 500, "Server Error", url, b"boom"
    return r


@pytest.mark.parametrize(
    "url, shown",
    [
        ("http://engine:18630/rest/v1/x", "http://engine:18630/rest/v1/x"),
        ("http://user:password@host/x", "http://host/x"),
        ("https://admin@host:8443/rest?a=b", "https://host:8443/rest?a=b"),
        ("http://user:p@ss@host/x", "http://host/x"),
        ("http://user:pa#ss@host/x", "http://host/x"),
        ("http://user:pa?ss@host/x", "http://host/x"),
        ("http://user:pa/ss@host/x?mail=a@b", "http://host/x?mail=a@b"),
        ("http://us/er:pw@host/x", "http://host/x"),
        ("//user:pw@host/x", "//host/x"),
        ("http://host/users/a@b.com", "http://host/users/a@b.com"),
        ("http://host:8080/x?email=a@b.com#top", "http://host:8080/x?email=a@b.com#top"),
        ("http://[::1]:8080/a@b", "http://[::1]:8080/a@b"),
        ("mailto:a@b", "mailto:a@b"),
        ("", ""),
        (None, "None"),
    ],
)
@pytest.mark.parametrize("cls, what", [(exceptions.InternalServerError, "Internal server error"),
                                       (exceptions.BadRequestError, "Bad request")])
def test_http_error_texts_show_the_url_without_user_information(cls, what, url, shown):
    assert str(cls(response(url))) == f"{what}: 500 Server Error for url: {shown}: boom"


# --- Module state ------------------------------------------------------------------------


def test_a_fresh_import_keeps_its_own_namespace(monkeypatch, no_sleep):
    import importlib

    import corvanta.sdk

    old = utils
    monkeypatch.delitem(sys.modules, "corvanta.sdk.utils")
    monkeypatch.setattr(corvanta.sdk, "utils", old)  # restored after the test, as sys.modules

    fresh = importlib.import_module("corvanta.sdk.utils")
    assert fresh is not old
    fresh.time, fresh.sleep, fresh.DEFAULT_TIMEOUT = old.time, old.sleep, 7
    monkeypatch.setattr(old, "DEFAULT_TIMEOUT", 3)
    with pytest.raises(TimeoutError, match="within 3 seconds"):
        old.wait_for_condition(lambda: False)
    with pytest.raises(TimeoutError, match="within 7 seconds"):
        fresh.wait_for_condition(lambda: False)
