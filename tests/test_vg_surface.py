"""The Vortigan client's interface: classes and members in order, signatures, introspection, path encoding,
references."""
import inspect
import re
import sys

import pytest

from corvanta.sdk import vg_api
from engine_support import SHARED, any_path, client_signatures, client_surface_tests, command_signature  # noqa: F401
from rows import VORTIGAN, with_self
from vg_support import vg_client  # noqa: F401

ORDER = """
    get_vg_info get_vortigan_configuration get_vg_directories get_pipeline_committed_offsets
    update_pipeline_committed_offsets set_user validate_pipeline reset_origin_offset get_pipeline_configuration
    update_pipeline_configuration import_fragment import_pipeline export_pipeline export_pipelines update_pipeline
    get_all_pipeline_configuration_info create_pipeline delete_pipeline start_pipeline get_pipeline_status
    get_pipeline_rules update_pipeline_rules get_pipeline_metrics get_pipeline_history get_vortigan_id
    opt_for_system_stats get_system_stats get_jmx_metrics get_current_user change_password get_logs get_driver_logs
    stop_pipeline force_stop_pipeline get_definitions run_pipeline_preview get_preview_status get_preview_data
    get_classpath_health get_alerts get_bundle_generators get_bundle get_acl_subjects set_acl_subjects
    get_pipeline_acl set_pipeline_acl get_pipeline_permissions
"""

OWN_SIGNATURES = {
    "get_vg_info": "",
    "get_vortigan_configuration": "",
    "get_vg_directories": "",
    "validate_pipeline": "pipeline_id, rev=0, timeout=2000, remote=False",
    "export_pipeline": "pipeline_id, rev=0, attachment=False, include_library_definitions=False",
    "export_pipelines": "body, include_library_definitions=None",
    "create_pipeline": "pipeline_title, description=None, auto_generate_pipeline_id=None, draft=None, "
                       "pipeline_type='BATCH'",
    "get_vortigan_id": "",
    "get_driver_logs": "pipeline_id=None, run_count=None, ending_offset=-1",
    "run_pipeline_preview": "pipeline_id, rev=0, batches=1, batch_size=10, skip_targets=True, end_stage=None, "
                            "timeout=2000, stage_outputs_to_override_json=None, remote=None",
}

SIGNATURES = client_signatures(ORDER, OWN_SIGNATURES)

test_client_binds_its_methods_in_order, test_endpoint_signature = client_surface_tests(VORTIGAN, SIGNATURES)


def test_the_client_has_47_endpoint_methods_on_a_plain_base():
    assert len(SIGNATURES) == 47 and vg_api.ApiClient.__bases__ == (object,)


def test_classes_are_created_in_order():
    classes = [name for name, value in vars(vg_api).items()
               if isinstance(value, type) and value.__module__ == vg_api.__name__]
    assert classes == ["ApiClient", "Command", "StatusError", "StartError", "RunningError", "RunError",
                       "ConnectError", "InvalidError", "PipelineCommand", "StartPipelineCommand",
                       "StopPipelineCommand", "ValidateCommand", "PreviewCommand"]


# (class, base, members in order with their signatures, wrapped members)
COMMANDS = [
    ("Command", object, {"__init__": SHARED, "dump_vg_log_on_error": None}, []),
    ("PipelineCommand", "Command",
     {"wait_for_status": "status, ignore_errors=False, timeout_sec=300, time_between_checks=1"},
     ["wait_for_status"]),
    ("StartPipelineCommand", "PipelineCommand",
     {"wait_for_finished": "timeout_sec=300, time_between_checks=1",
      "wait_for_pipeline_error_records_count": SHARED,
      "wait_for_pipeline_output_records_count": SHARED,
      "wait_for_pipeline_batch_count": SHARED,
      "wait_for_counters_metric": SHARED},
     ["wait_for_counters_metric"]),
    ("StopPipelineCommand", "PipelineCommand", {"wait_for_stopped": "timeout_sec=300, time_between_checks=1"}, []),
    ("ValidateCommand", "Command",
     {"__init__": SHARED,
      "wait_for_validate": "timeout_sec=500, time_between_checks=2"},
     ["wait_for_validate"]),
    ("PreviewCommand", "Command",
     {"__init__": SHARED, "preview": None,
      "wait_for_finished": "timeout_sec=30, time_between_checks=2"},
     ["wait_for_finished"]),
]


@pytest.mark.parametrize("cls, base, members, wrapped", COMMANDS, ids=[c[0] for c in COMMANDS])
def test_command_members(cls, base, members, wrapped):
    klass = getattr(vg_api, cls)
    assert klass.__bases__ == ((base,) if base is object else (getattr(vg_api, base),))
    own = [name for name in vars(klass) if not name.startswith("__") or name == "__init__"]
    assert own == list(members)
    for name, signature in members.items():
        if signature is None:
            continue
        member = vars(klass)[name]
        assert str(inspect.signature(member)) == with_self(command_signature(cls, name, signature))
        assert (member.__name__, member.__qualname__) == (name, f"{cls}.{name}")
        assert hasattr(member, "__wrapped__") == (name in wrapped)
        if name in wrapped:
            inner = member.__wrapped__
            assert not hasattr(inner, "__wrapped__")
            assert (inner.__name__, inner.__qualname__, inner.__doc__) == (name, f"{cls}.{name}", member.__doc__)
            assert inspect.signature(inner) == inspect.signature(member)
            assert member.__defaults__ is None and inner.__defaults__ is not None


def test_preview_is_a_read_only_property_over_a_wrapped_getter(vg_client):
    prop = vars(vg_api.PreviewCommand)["preview"]
    assert isinstance(prop, property) and prop.fset is None and prop.fdel is None
    assert prop.fget.__name__ == "preview" and prop.fget.__wrapped__.__qualname__ == "PreviewCommand.preview"
    command = vg_api.PreviewCommand(vg_client, None, "p1", "pv1")
    with pytest.raises(AttributeError):
        command.preview = "other"


def test_commands_are_built_from_their_arguments():
    command = vg_api.Command(api_client="client", response="response")
    assert vars(command) == {"api_client": "client", "response": "response"}
    stop = vg_api.StopPipelineCommand("client", "response")
    assert vars(stop) == {"api_client": "client", "response": "response"}
    for cls in ("ValidateCommand", "PreviewCommand"):
        command = getattr(vg_api, cls)("client", "response", previewer_id="v", pipeline_id="p")
        assert list(vars(command).items()) == [("api_client", "client"), ("response", "response"),
                                               ("pipeline_id", "p"), ("previewer_id", "v")]
    for args in [("client",), ("client", "response", "extra")]:
        with pytest.raises(TypeError):
            vg_api.Command(*args)
    with pytest.raises(TypeError):
        vg_api.ValidateCommand("client", "response", "p")


def test_iterations_function_signature():
    assert str(inspect.signature(vg_api._iterations_between_sleep)) == \
        "(time_window_sec, sleep_sec, number_of_responses)"


# --- Identifiers in paths ------------------------------------------------------------------------

def test_previewer_identifier_from_an_answer_is_encoded(vg_client, any_path, wire, monkeypatch):
    any_path.expect_oneshot_request("/rest/v1/pipeline/p1/validate").respond_with_json({"previewerId": 7})
    command = vg_client.validate_pipeline("p1")
    assert command.previewer_id == 7
    command.previewer_id = "pv 1"
    any_path.expect_oneshot_request(re.compile(".*/status$")).respond_with_json({"status": "VALID"})
    monkeypatch.setattr(vg_api, "sleep", lambda s: None)
    command.wait_for_validate()
    assert wire.last(any_path).request.environ["RAW_URI"] == "/rest/v1/pipeline/p1/preview/pv%201/status"


def test_repeated_calls_hold_no_references(vg_client, any_path, monkeypatch, capsys):
    monkeypatch.setattr(vg_api, "sleep", lambda s: None)
    pipeline_id, body = "refcount-p1", {"stages": ["a"]}
    vg_client.dump_log_on_error = True

    def run():
        vg_client.get_pipeline_status(pipeline_id).wait_for_status("RUNNING", time_between_checks=0.5)
        vg_client.update_pipeline_configuration(pipeline_id, body)
        vg_client.run_pipeline_preview(pipeline_id, stage_outputs_to_override_json=body)
        try:
            vg_client.get_pipeline_status(pipeline_id).wait_for_status(["X"], False, 0)
        except Exception:
            pass
        vg_api.Command.dump_vg_log_on_error(all=True)(lambda self: body)(pipeline_id)

    run()
    before = sys.getrefcount(pipeline_id), sys.getrefcount(body)
    for _ in range(50):
        run()
    assert (sys.getrefcount(pipeline_id), sys.getrefcount(body)) == before
