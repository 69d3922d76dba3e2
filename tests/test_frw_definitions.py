"""Connection definitions, stage-library list and health reports of the Ferrowell client."""
from corvanta.sdk import frw_api
from engine_support import Row, endpoint_test

ROWS = [
    Row("get_connection_definitions", path="/v1/definitions/connections", empty="Command"),
    Row("get_stage_libraries_list", ("http://repo/libs", True), path="/v1/stageLibraries/list",
        query={"repo_url": "http://repo/libs", "installed_only": "True"}, empty="Command"),
    Row("get_health_categories", path="/v1/system/health/categories", empty="Command"),
    Row("get_health_report", path="/v1/system/health/report", empty="Command"),
    Row("get_health_report", ("jvm",), path="/v1/system/health/report", query={"categories": "jvm"},
        empty="Command"),
]


test_endpoints = endpoint_test(frw_api, ROWS)
