"""Definitions, stage libraries, health and support bundles of the Ferrowell client."""
import io
import zipfile

import pytest
import requests

from corvanta.sdk import frw_api
from engine_support import JSON, Row, endpoint_test

ROWS = [
    Row("get_definitions", path="/v1/definitions", result=JSON, answer=[{"name": "stage"}],
        empty=requests.exceptions.JSONDecodeError),
    Row("get_connection_definitions", path="/v1/definitions/connections", empty="Command"),
    Row("get_stage_libraries_list", ("http://repo/libs", True), path="/v1/stageLibraries/list",
        query={"repo_url": "http://repo/libs", "installed_only": "True"}, empty="Command"),
    Row("get_classpath_health", path="/v1/stageLibraries/classpathHealth", result=JSON, empty=[]),
    Row("get_alerts", path="/v1/pipelines/alerts", result=JSON, empty=[]),
    Row("get_bundle_generators", path="/v1/system/bundle/list", result=JSON, empty=[]),
    Row("get_health_categories", path="/v1/system/health/categories", empty="Command"),
    Row("get_health_report", path="/v1/system/health/report", empty="Command"),
    Row("get_health_report", ("jvm",), path="/v1/system/health/report", query={"categories": "jvm"},
        empty="Command"),
]


test_endpoints = endpoint_test(frw_api, ROWS)


def bundle_bytes():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        z.writestr("logs/frw.log", "started")
        z.writestr("conf/frw.properties", "a=b")
    return buffer.getvalue()


@pytest.mark.parametrize("args, generators", [
    ((), ""),
    (([],), ""),
    ((["logs", "conf"],), "logs,conf"),
    (("ab",), "a,b"),
])
def test_get_bundle_opens_the_answer_as_a_zip_archive(frw_client, engine, wire, args, generators):
    engine.expect_request("/rest/v1/system/bundle/generate").respond_with_data(bundle_bytes())
    archive = frw_client.get_bundle(*args)
    assert isinstance(archive, zipfile.ZipFile) and archive.mode == "r"
    assert archive.namelist() == ["logs/frw.log", "conf/frw.properties"]
    assert archive.read("logs/frw.log") == b"started"
    assert wire.last(engine).query == {"generators": generators}


def test_get_bundle_refuses_names_that_are_not_text_before_sending(frw_client, engine):
    before = len(engine.log)
    with pytest.raises(TypeError):
        frw_client.get_bundle(["logs", 3])
    assert len(engine.log) == before


def test_get_bundle_answer_that_is_not_an_archive(frw_client, engine):
    engine.expect_request("/rest/v1/system/bundle/generate").respond_with_data(b"not a zip")
    with pytest.raises(zipfile.BadZipFile):
        frw_client.get_bundle(["logs"])
