"""Helpers for the engine client tests: what the two clients share, a fake clock for waits."""
import re

import pytest
import requests

from rows import JSON, Case, Exchange, assert_methods_in_order, check_params, signature_test


class FakeClock:
    """The wall clock and sleep of a module's waits.

    Sleeping advances the clock; every reading advances it by `tick` as well,
    so that a wait that never sleeps still reaches its deadline.
    """

    def __init__(self, start=1000.0, tick=0.0):
        self.now = start
        self.tick = tick
        self.sleeps = []

    def time(self):
        now = self.now
        self.now += self.tick
        return now

    def sleep(self, seconds):
        self.sleeps.append(seconds)
        self.now += seconds


def install_clock(monkeypatch, module, tick=0.0):
    clock = FakeClock(tick=tick)
    monkeypatch.setattr(module, "time", clock.time)
    monkeypatch.setattr(module, "sleep", clock.sleep)
    return clock


def script(server, path, answers, method="GET", then=None):
    """The engine answers `path` with `answers` in turn (a mapping as JSON, bytes as they are),
    then with `then` for ever when it is given."""

    def respond(handler, answer):
        if isinstance(answer, bytes):
            handler.respond_with_data(answer, content_type="application/json")
        else:
            handler.respond_with_json(answer)

    for answer in answers:
        respond(server.expect_oneshot_request(path, method=method), answer)
    if then is not None:
        respond(server.expect_request(path, method=method), then)


def count(server, path):
    return sum(1 for request, _ in server.log if request.path == path)


def record(monkeypatch, obj, name):
    """Wrap obj.name so that its calls are recorded as (args, kwargs) and still run."""
    calls = []
    original = getattr(obj, name)

    def wrapper(*args, **kwargs):
        calls.append((args, kwargs))
        return original(*args, **kwargs)

    monkeypatch.setattr(obj, name, wrapper)
    return calls


def logged(caplog, logger="corvanta.sdk.frw_api"):
    """(level, message) of every record of the module logger."""
    return [(r.levelname, r.getMessage()) for r in caplog.records if r.name == logger]


# --- What the two engine clients share --------------------------------------------------------

# Rows of the endpoint methods that both engine clients have alike.
SHARED_ROWS = [
    Case("opt_for_system_stats", (False,), verb="POST", path="/v1/system/stats", query={"active": "False"},
         empty="Command"),
    Case("opt_for_system_stats", (), dict(opt="true"), verb="POST", path="/v1/system/stats",
         query={"active": "true"}, empty="Command"),
    Case("opt_for_system_stats", (None,), verb="POST", path="/v1/system/stats", empty="Command"),
    Case("get_system_stats", path="/v1/system/stats", empty="Command"),
    Case("get_jmx_metrics", path="/v1/system/jmx", empty="Command"),
    Case("get_current_user", path="/v1/system/info/currentUser", result=JSON, empty={},
         answer={"user": "admin", "roles": ["admin"]}),
    Case("get_definitions", path="/v1/definitions", result=JSON, answer=[{"name": "stage"}],
         empty=requests.exceptions.JSONDecodeError),
    Case("get_classpath_health", path="/v1/stageLibraries/classpathHealth", result=JSON, empty=[]),
    Case("get_alerts", path="/v1/pipelines/alerts", result=JSON, empty=[]),
    Case("get_bundle_generators", path="/v1/system/bundle/list", result=JSON, empty=[]),
    Case("delete_pipeline", ("p1",), verb="DELETE", path="/v1/pipeline/p1", empty="Command"),
    Case("get_pipeline_configuration", ("p1",), path="/v1/pipeline/p1", query={"rev": "0", "get": "pipeline"},
         result=JSON, empty={}),
    Case("update_pipeline_configuration", ("p1", {"stages": [1]}), dict(rev=2, description="d"), verb="POST",
         path="/v1/pipeline/p1", query={"rev": "2", "description": "d"}, body={"stages": [1]}, result=JSON,
         empty={}, answer=[{"a": 1}]),
    Case("update_pipeline_configuration", ("p1", {"stages": []}), verb="POST", path="/v1/pipeline/p1",
         query={"rev": "0"}, body={"stages": []}, result=JSON, empty={}),
    Case("update_pipeline", ("p1", {"stages": []}), dict(rev=1, description="d"), verb="POST",
         path="/v1/pipeline/p1", query={"rev": "1", "description": "d"}, body={"stages": []}, empty="Command"),
    Case("update_pipeline", ("p1", {}), verb="POST", path="/v1/pipeline/p1", query={"rev": "0"}, empty="Command"),
    Case("get_all_pipeline_configuration_info", path="/v1/pipelines", empty="Command",
         query={"len_": "-1", "order_by": "NAME", "order": "ASC"}),
    Case("get_all_pipeline_configuration_info", (), dict(filter_text="f", label="l", offset=5, len_=10,
                                                         order_by="LAST_MODIFIED", order="DESC", include_status=True),
         path="/v1/pipelines", empty="Command",
         query={"filter_text": "f", "label": "l", "offset": "5", "len_": "10", "order_by": "LAST_MODIFIED",
                "order": "DESC", "include_status": "True"}),
    Case("get_pipeline_rules", ("p1",), dict(rev=4), path="/v1/pipeline/p1/rules", query={"rev": "4"},
         empty="Command"),
    Case("update_pipeline_rules", ("p1", {"metricsRuleDefinitions": []}), verb="POST",
         path="/v1/pipeline/p1/rules", query={"rev": "0"}, body={"metricsRuleDefinitions": []}, empty="Command"),
    Case("update_pipeline_rules", ("p1", {}), verb="POST", path="/v1/pipeline/p1/rules", query={"rev": "0"},
         empty="Command"),
    Case("import_pipeline", ("p1", {"pipelineConfig": {}}), verb="POST", path="/v1/pipeline/p1/import",
         query={"rev": "0", "overwrite": "False", "draft": "False"}, body={"pipelineConfig": {}}, result=JSON,
         empty={}),
    Case("import_pipeline", ("p1", {}, 2, True, True, False, True), verb="POST", path="/v1/pipeline/p1/import",
         query={"rev": "2", "overwrite": "True", "draft": "True", "include_library_definitions": "False",
                "auto_generate_pipeline_id": "True"}, result=JSON, empty={}, answer=[1, 2]),
    Case("import_fragment", ("f1", {"fragment": 1}), verb="POST", path="/v1/fragment/f1/import",
         query={"draft": "False"}, body={"fragment": 1}, result=JSON, empty={}),
    Case("import_fragment", ("f1", {}, True, True), verb="POST", path="/v1/fragment/f1/import",
         query={"draft": "True", "include_library_definitions": "True"}, result=JSON, empty={}),
    Case("start_pipeline", ("p1",), verb="POST", path="/v1/pipeline/p1/start", query={"rev": "0"},
         result="StartPipelineCommand", empty="StartPipelineCommand"),
    Case("start_pipeline", ("p1", 2, {"env": "prod"}), verb="POST", path="/v1/pipeline/p1/start",
         query={"rev": "2"}, body={"env": "prod"}, result="StartPipelineCommand", empty="StartPipelineCommand"),
    Case("start_pipeline", ("p1",), dict(runtime_parameters={}), verb="POST", path="/v1/pipeline/p1/start",
         query={"rev": "0"}, result="StartPipelineCommand", empty="StartPipelineCommand"),
    Case("get_pipeline_status", ("p1",), path="/v1/pipeline/p1/status", query={"rev": "0"},
         result="PipelineCommand", empty="PipelineCommand"),
    Case("get_pipeline_status", ("p1", 3, True), path="/v1/pipeline/p1/status",
         query={"rev": "3", "only_if_exists": "True"}, result="PipelineCommand", empty="PipelineCommand"),
    Case("get_pipeline_metrics", ("p1",), path="/v1/pipeline/p1/metrics", query={"rev": "0"}, empty="Command"),
    Case("get_pipeline_history", ("p1",), dict(rev=1), path="/v1/pipeline/p1/history", query={"rev": "1"},
         result=JSON, empty=[], answer={"history": 1}),
    Case("get_pipeline_history", ("p1",), path="/v1/pipeline/p1/history", query={"rev": "0"}, result=JSON,
         empty=[], answer=[]),
    Case("stop_pipeline", ("p1",), verb="POST", path="/v1/pipeline/p1/stop", query={"rev": "0"},
         result="StopPipelineCommand", empty="StopPipelineCommand"),
    Case("force_stop_pipeline", ("p1",), dict(rev=5), verb="POST", path="/v1/pipeline/p1/forceStop",
         query={"rev": "5"}, result="StopPipelineCommand", empty="StopPipelineCommand"),
    Case("get_pipeline_committed_offsets", ("p1",), path="/v1/pipeline/p1/committedOffsets", query={"rev": "0"},
         empty="Command"),
    Case("get_pipeline_committed_offsets", ("p1", 3), path="/v1/pipeline/p1/committedOffsets", query={"rev": "3"},
         empty="Command"),
    Case("update_pipeline_committed_offsets", ("p1",), verb="POST", path="/v1/pipeline/p1/committedOffsets",
         query={"rev": "0"}, empty="Command"),
    Case("update_pipeline_committed_offsets", ("p1", 1, {"offsets": {"kafka": "42"}}), verb="POST",
         path="/v1/pipeline/p1/committedOffsets", query={"rev": "1"}, body={"offsets": {"kafka": "42"}},
         empty="Command"),
    Case("update_pipeline_committed_offsets", ("p1",), dict(body={}), verb="POST",
         path="/v1/pipeline/p1/committedOffsets", query={"rev": "0"}, empty="Command"),
    Case("reset_origin_offset", ("p1",), verb="POST", path="/v1/pipeline/p1/resetOffset", query={"rev": "0"},
         empty="Command"),
    Case("get_preview_status", ("p1", "pv1"), path="/v1/pipeline/p1/preview/pv1/status", empty="Command"),
    Case("get_preview_data", ("p1", "pv1"), path="/v1/pipeline/p1/preview/pv1", result="PreviewCommand",
         answer={"previewerId": "other", "pipelineId": "other"}, fields={"pipeline_id": "p1", "previewer_id": "pv1"},
         empty="PreviewCommand"),
    Case("get_acl_subjects", path="/v1/pipelines/subjects", result=JSON, empty={}, answer=["user1"]),
    Case("set_acl_subjects", ({"users": ["u1"]},), verb="POST", path="/v1/pipeline/subjects",
         body={"users": ["u1"]}, empty="Command"),
    Case("set_acl_subjects", ({},), verb="POST", path="/v1/pipeline/subjects", empty="Command"),
    Case("get_pipeline_acl", ("p1",), path="/v1/acl/p1", result=JSON, empty={}),
    Case("set_pipeline_acl", ("p1", {"permissions": []}), verb="POST", path="/v1/acl/p1",
         body={"permissions": []}, empty="Command"),
    Case("set_pipeline_acl", ("p1", {}), verb="POST", path="/v1/acl/p1", empty="Command"),
    Case("get_pipeline_permissions", ("p1",), path="/v1/acl/p1/permissions", result=JSON, empty=[]),
]

# Queries of the shared rows: (method, arguments, the exclusions handed to get_params, or the fixed mapping sent
# without it).
SHARED_QUERIES = [
    ("get_pipeline_configuration", ("p1",), ("self", "pipeline_id")),
    ("update_pipeline", ("p1", {}), ("self", "pipeline_id", "pipeline")),
    ("get_all_pipeline_configuration_info", (), "self"),
    ("get_pipeline_rules", ("p1",), ("self", "pipeline_id")),
    ("update_pipeline_rules", ("p1", {}), ("self", "pipeline_id", "pipeline")),
    ("import_pipeline", ("p1", {}), ("self", "pipeline_id", "pipeline_json")),
    ("import_fragment", ("f1", {}), ("self", "fragment_id", "fragment_json")),
    ("get_pipeline_status", ("p1",), ("self", "pipeline_id")),
    ("update_pipeline_committed_offsets", ("p1",), ("self", "pipeline_id", "body")),
    ("reset_origin_offset", ("p1",), ("self", "pipeline_id")),
    ("opt_for_system_stats", (None,), {"active": None}),
    ("update_pipeline_configuration", ("p1", {}), {"rev": 0, "description": None}),
    ("start_pipeline", ("p1",), {"rev": 0}),
    ("get_pipeline_metrics", ("p1",), {"rev": 0}),
    ("get_pipeline_history", ("p1",), {"rev": 0}),
    ("stop_pipeline", ("p1",), {"rev": 0}),
    ("force_stop_pipeline", ("p1",), {"rev": 0}),
    ("get_pipeline_committed_offsets", ("p1",), {"rev": 0}),
]

def query_test(target, queries):
    """The test of what each (method, arguments, exclusions) of `queries` hands get_params and the request layer:
    get_params gets every argument, the client under "self", and the exclusions (a tuple, or the text "self");
    the request layer gets what it returns, unchanged. Where `exclusions` is a mapping, get_params is not called
    and the request layer gets that mapping, its None entries kept."""

    @pytest.mark.parametrize("method, args, query", queries, ids=[q[0] for q in queries])
    def test_query_handed_to_the_request_layer(request, any_path, monkeypatch, method, args, query):
        client, module = request.getfixturevalue(target.client), target.module
        real, given = module.get_params, []

        def get_params(*, parameters, exclusions):
            given.append((dict(parameters), exclusions, real(parameters=parameters, exclusions=exclusions)))
            return given[-1][2]

        monkeypatch.setattr(module, "get_params", get_params)
        sends = [record(monkeypatch, client, verb) for verb in ("_get", "_post", "_put", "_delete")]
        getattr(client, method)(*args)
        (_, kwargs), = [call for calls in sends for call in calls]
        if isinstance(query, dict):
            assert given == [] and kwargs["params"] == query
            return
        (parameters, exclusions, returned), = given
        exchange = Exchange(target, client, method, args, {}, [], [(parameters, exclusions)], None)
        check_params(target, exchange, Case(method, args, exclusions=query))
        assert kwargs["params"] is returned

    return test_query_handed_to_the_request_layer


@pytest.fixture
def any_path(engine):
    """The engine answers every path but the system information with one record of every identifier."""
    engine.expect_request(re.compile("^/rest/v1/(?!system/info$).*")).respond_with_json(
        {"previewerId": "pv1", "pipelineId": "p1", "status": "RUNNING"})
    return engine


# Identifiers and the one path segment each must become.
ENCODED = [
    ("pipeline-1_abc.2~x", "pipeline-1_abc.2~x"),
    ("Trash:9a2b@host", "Trash:9a2b@host"),
    ("a/b", "a%2Fb"),
    ("a b", "a%20b"),
    ("?", "%3F"),
    ("%", "%25"),
    ("#", "%23"),
    (";", "%3B"),
    ("..a", "..a"),
    ("café ☃", "caf%C3%A9%20%E2%98%83"),
    (None, "None"),
    (42, "42"),
]

# Methods of both clients that send nothing or depart from the row form; their own tests cover them.
SHARED_METHODS = {row.name for row in SHARED_ROWS} | {"change_password", "get_bundle", "set_user"}


# --- Pipeline commands ------------------------------------------------------------------------

def record_of(status, message="failed", key="pipelineId", pipeline="p1"):
    """A pipeline-status record."""
    return {key: pipeline, "status": status, "message": message}


def started(client, engine, status, **record_kw):
    """The StartPipelineCommand of an engine that answers the start of p1 with `status`."""
    engine.expect_oneshot_request("/rest/v1/pipeline/p1/start", method="POST").respond_with_json(
        record_of(status, **record_kw))
    return client.start_pipeline("p1")


# --- Client surface ---------------------------------------------------------------------------

SHARED_SIGNATURES = {
    "change_password": "data_json",
    "delete_pipeline": "pipeline_id",
    "force_stop_pipeline": "pipeline_id, rev=0",
    "get_acl_subjects": "",
    "get_alerts": "",
    "get_all_pipeline_configuration_info": "filter_text=None, label=None, offset=None, len_=-1, "
                                           "order_by='NAME', order='ASC', include_status=None",
    "get_bundle": "generators=None",
    "get_bundle_generators": "",
    "get_classpath_health": "",
    "get_current_user": "",
    "get_definitions": "",
    "get_jmx_metrics": "",
    "get_logs": "ending_offset=-1, extra_message=None, pipeline=None, severity=None",
    "get_pipeline_acl": "pipeline_id",
    "get_pipeline_committed_offsets": "pipeline_id, rev=0",
    "get_pipeline_configuration": "pipeline_id, rev=0, get='pipeline'",
    "get_pipeline_history": "pipeline_id, rev=0",
    "get_pipeline_metrics": "pipeline_id, rev=0",
    "get_pipeline_permissions": "pipeline_id",
    "get_pipeline_rules": "pipeline_id, rev=0",
    "get_pipeline_status": "pipeline_id, rev=0, only_if_exists=None",
    "get_preview_data": "pipeline_id, previewer_id",
    "get_preview_status": "pipeline_id, previewer_id",
    "get_system_stats": "",
    "import_fragment": "fragment_id, fragment_json, draft=False, include_library_definitions=None",
    "import_pipeline": "pipeline_id, pipeline_json, rev=0, overwrite=False, draft=False, "
                       "include_library_definitions=None, auto_generate_pipeline_id=None",
    "opt_for_system_stats": "opt",
    "reset_origin_offset": "pipeline_id, rev=0",
    "set_acl_subjects": "subjects_json",
    "set_pipeline_acl": "pipeline_id, pipeline_acl_json",
    "set_user": "username, password",
    "start_pipeline": "pipeline_id, rev=0, runtime_parameters=None",
    "stop_pipeline": "pipeline_id, rev=0",
    "update_pipeline": "pipeline_id, pipeline, rev=0, description=None",
    "update_pipeline_committed_offsets": "pipeline_id, rev=0, body=None",
    "update_pipeline_configuration": "pipeline_id, pipeline_json, rev=0, description=None",
    "update_pipeline_rules": "pipeline_id, pipeline, rev=0",
}

# Signatures (arguments after self) of the command members that both clients have alike; a client's table
# names them SHARED.
SHARED_COMMAND_SIGNATURES = {
    "Command.__init__": "api_client, response",
    "StartPipelineCommand.wait_for_pipeline_error_records_count": "count, timeout_sec=300",
    "StartPipelineCommand.wait_for_pipeline_output_records_count": "count, timeout_sec=300",
    "StartPipelineCommand.wait_for_pipeline_batch_count": "count, timeout_sec=300",
    "StartPipelineCommand.wait_for_counters_metric": "metric_name, target_count, timeout_sec=300",
    "ValidateCommand.__init__": "api_client, response, pipeline_id, previewer_id",
    "PreviewCommand.__init__": "api_client, response, pipeline_id, previewer_id",
}
SHARED = object()


def command_signature(cls, name, signature):
    """The signature text of member `name` of command class `cls`: `signature`, or the shared one for SHARED."""
    return SHARED_COMMAND_SIGNATURES[f"{cls}.{name}"] if signature is SHARED else signature


# The request layer of both clients, after the endpoint methods.
REQUEST_LAYER = ["_delete", "_get", "_post", "_put", "_handle_http_error"]


def client_signatures(order, own):
    """Signature text of each endpoint method named in `order` (names apart by white space), from the client's
    `own` signatures or else SHARED_SIGNATURES, in that order."""
    return {name: own[name] if name in own else SHARED_SIGNATURES[name] for name in order.split()}


def client_surface_tests(target, signatures):
    """Two tests: the client binds its constructor, the endpoint methods of `signatures` and the request layer in
    this order; each endpoint method has its signature and names."""

    def test_client_binds_its_methods_in_order():
        assert_methods_in_order(target.module.ApiClient, ["__init__", *signatures, *REQUEST_LAYER])

    return test_client_binds_its_methods_in_order, signature_test(target, signatures)
