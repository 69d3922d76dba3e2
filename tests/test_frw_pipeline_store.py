"""Pipeline creation of the Ferrowell client."""
import pytest

from corvanta.sdk import frw_api
from rows import FERROWELL, Case, rows_test, spy_get_params

ROWS = [
    Case("create_pipeline", ("title1",), verb="PUT", path="/v1/pipeline/title1",
         query={"pipeline_type": "FERROWELL"}, body={}, empty="Command"),
    Case("create_pipeline", ("t2",), dict(description="d", auto_generate_pipeline_id=True, draft=False,
                                          pipeline_type="X"),
         verb="PUT", path="/v1/pipeline/t2", body={}, empty="Command",
         query={"description": "d", "auto_generate_pipeline_id": "True", "draft": "False", "pipeline_type": "X"}),
]


test_endpoints = rows_test(FERROWELL, ROWS)


@pytest.mark.parametrize(
    "engine_version, flag",
    [("2.4.1.0", "auto_generate_name"), ("2.4.99", "auto_generate_name"),
     ("2.5.0.0", "auto_generate_pipeline_id"), ("2.10.0.0", "auto_generate_pipeline_id")],
)
@pytest.mark.parametrize("value", [True, None])
def test_create_pipeline_names_the_id_flag_by_engine_version(frw_client, engine, wire, monkeypatch,
                                                             engine_version, flag, value):
    frw_client.version = engine_version
    calls = spy_get_params(monkeypatch, frw_api)
    engine.expect_request("/rest/v1/pipeline/t", method="PUT").respond_with_json({})

    frw_client.create_pipeline("t", auto_generate_pipeline_id=value)

    (parameters, exclusions), = calls
    assert exclusions == ("self", "pipeline_title")
    assert parameters == {"self": frw_client, "pipeline_title": "t", "description": None, "draft": None,
                          "pipeline_type": "FERROWELL", flag: value}
    expected = {"pipeline_type": "FERROWELL"} if value is None else {flag: "True", "pipeline_type": "FERROWELL"}
    assert wire.last(engine).query == expected
