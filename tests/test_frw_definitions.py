"""Connection definitions, stage-library list and health reports of the Ferrowell client."""
from rows import FERROWELL, Case, rows_test

ROWS = [
    Case("get_connection_definitions", path="/v1/definitions/connections", empty="Command"),
    Case("get_stage_libraries_list", ("http://repo/libs", True), path="/v1/stageLibraries/list",
         query={"repo_url": "http://repo/libs", "installed_only": "True"}, empty="Command"),
    Case("get_health_categories", path="/v1/system/health/categories", empty="Command"),
    Case("get_health_report", path="/v1/system/health/report", empty="Command"),
    Case("get_health_report", ("jvm",), path="/v1/system/health/report", query={"categories": "jvm"},
         empty="Command"),
]


test_endpoints = rows_test(FERROWELL, ROWS)
