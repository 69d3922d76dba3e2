"""Constructors of the kit's classes bind every argument to the attribute of its own name, whatever order the
caller gives them in: each body reads its arguments by name."""
import pytest

from corvanta.sdk import exceptions, frw, frw_models, utils, vg_models

STAGE_DATA = {"configuration": [{"name": "k", "value": 1}], "uiInfo": {"label": "L"}, "instanceName": "L_01"}


@pytest.mark.parametrize("cls, kwargs, read", [
    (frw_models.Preview, {"preview": "P", "previewer_id": "V", "pipeline_id": "I"},
     lambda o: (o.pipeline_id, o.previewer_id, o.preview)),
    (vg_models.Preview, {"preview": "P", "previewer_id": "V", "pipeline_id": "I"},
     lambda o: (o.pipeline_id, o.previewer_id, o.preview)),
    (frw_models.Snapshot, {"snapshot": "S", "api_client": "C"}, lambda o: (o.snapshot, o.api_client)),
    (frw.Pipeline, {"stop_event_stages": "Z", "start_event_stages": "A", "stages": "S", "title": "T"},
     lambda o: (o.stop_event_stages, o.start_event_stages, o.stages, o.title)),
    (frw.StageConfiguration, {"label": "L", "entries": [{"name": "k", "value": 1}]},
     lambda o: (o._label, dict(o))),
    (frw.Stage, {"variable_output_streams": True, "attributes": {"k": "k"}, "data": STAGE_DATA},
     lambda o: (o._variable_output_streams, o._attributes, o._data is STAGE_DATA)),
    (exceptions.JobRunnerError, {"message": "M", "code": "C"}, lambda o: (o.message, o.code, str(o))),
    (utils.Version, {"version": "1.2"}, lambda o: (o.version, o._key)),
], ids=["frw_models.Preview", "vg_models.Preview", "Snapshot", "Pipeline", "StageConfiguration", "Stage",
        "JobRunnerError", "Version"])
def test_keywords_land_on_their_own_attribute(cls, kwargs, read):
    by_keyword = read(cls(**kwargs))
    assert by_keyword == read(cls(*reversed(list(kwargs.values()))))
    expected = {
        "Preview": ("I", "V", "P"), "Snapshot": ("S", "C"), "Pipeline": ("Z", "A", "S", "T"),
        "StageConfiguration": ("L", {"k": 1}), "Stage": (True, {"k": "k"}, True),
        "JobRunnerError": ("M", "C", "C: M"), "Version": ("1.2", (1, 2)),
    }[cls.__name__]
    assert by_keyword == expected


def test_wait_for_condition_hands_each_argument_to_its_role():
    seen = []
    result = utils.wait_for_condition(success=seen.append, failure=None, timeout=5, condition_kwargs={"b": 2},
                                      condition_args=(1,), condition=lambda *a, **k: (a, k))
    assert result == ((1,), {"b": 2}) and len(seen) == 1
    assert utils.wait_for_condition(lambda: False, timeout=0, failure=lambda t: ("gave up", t)) == ("gave up", 0)
