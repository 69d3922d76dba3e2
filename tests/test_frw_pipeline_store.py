"""Pipeline store endpoints of the Ferrowell client."""
import pytest
import requests

from corvanta.sdk import frw_api
from engine_support import JSON, NOBODY, Row, endpoint_test, spy_get_params

ROWS = [
    Row("create_pipeline", ("title1",), verb="PUT", path="/v1/pipeline/title1",
        query={"pipeline_type": "FERROWELL"}, body={}, empty="Command"),
    Row("create_pipeline", ("t2",), dict(description="d", auto_generate_pipeline_id=True, draft=False,
                                         pipeline_type="X"),
        verb="PUT", path="/v1/pipeline/t2", body={}, empty="Command",
        query={"description": "d", "auto_generate_pipeline_id": "True", "draft": "False", "pipeline_type": "X"}),
    Row("delete_pipeline", ("p1",), verb="DELETE", path="/v1/pipeline/p1", empty="Command"),
    Row("get_pipeline_configuration", ("p1",), path="/v1/pipeline/p1", query={"rev": "0", "get": "pipeline"},
        result=JSON, empty={}),
    Row("update_pipeline_configuration", ("p1", {"stages": [1]}), dict(rev=2, description="d"), verb="POST",
        path="/v1/pipeline/p1", query={"rev": "2", "description": "d"}, body={"stages": [1]}, result=JSON,
        empty={}, answer=[{"a": 1}]),
    Row("update_pipeline_configuration", ("p1", {"stages": []}), verb="POST", path="/v1/pipeline/p1",
        query={"rev": "0"}, body={"stages": []}, result=JSON, empty={}),
    Row("update_pipeline", ("p1", {"stages": []}), dict(rev=1, description="d"), verb="POST",
        path="/v1/pipeline/p1", query={"rev": "1", "description": "d"}, body={"stages": []}, empty="Command"),
    Row("update_pipeline", ("p1", {}), verb="POST", path="/v1/pipeline/p1", query={"rev": "0"}, empty="Command"),
    Row("get_all_pipeline_configuration_info", path="/v1/pipelines", empty="Command",
        query={"len_": "-1", "order_by": "NAME", "order": "ASC"}),
    Row("get_all_pipeline_configuration_info", (), dict(filter_text="f", label="l", offset=5, len_=10,
                                                        order_by="LAST_MODIFIED", order="DESC", include_status=True),
        path="/v1/pipelines", empty="Command",
        query={"filter_text": "f", "label": "l", "offset": "5", "len_": "10", "order_by": "LAST_MODIFIED",
               "order": "DESC", "include_status": "True"}),
    Row("get_pipeline_rules", ("p1",), dict(rev=4), path="/v1/pipeline/p1/rules", query={"rev": "4"},
        empty="Command"),
    Row("update_pipeline_rules", ("p1", {"metricsRuleDefinitions": []}), verb="POST",
        path="/v1/pipeline/p1/rules", query={"rev": "0"}, body={"metricsRuleDefinitions": []}, empty="Command"),
    Row("update_pipeline_rules", ("p1", {}), verb="POST", path="/v1/pipeline/p1/rules", query={"rev": "0"},
        body=NOBODY, empty="Command"),
]


test_endpoints = endpoint_test(frw_api, ROWS)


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


def test_create_pipeline_with_an_unreadable_engine_version_sends_nothing(frw_client, engine):
    frw_client.version = "not a version"
    before = len(engine.log)
    with pytest.raises(ValueError):
        frw_client.create_pipeline("t")
    assert len(engine.log) == before


@pytest.mark.parametrize("status", [500, 400])
def test_delete_pipeline_reports_every_error_status_as_http_error(frw_client, engine, status):
    engine.expect_request("/rest/v1/pipeline/p1", method="DELETE").respond_with_data("no", status=status)
    with pytest.raises(requests.exceptions.HTTPError) as caught:
        frw_client.delete_pipeline("p1")
    assert type(caught.value) is requests.exceptions.HTTPError
