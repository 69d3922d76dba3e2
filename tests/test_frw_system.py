"""Engine directories, configuration, identifier and logs of the Ferrowell client."""
from corvanta.sdk import frw_api
from engine_support import JSON, Row, endpoint_test

ROWS = [
    Row("get_frw_directories", path="/v1/system/directories", result=JSON, empty={}),
    Row("get_frw_configuration", path="/v1/system/configuration", empty="Command"),
    Row("get_frw_ui_configuration", path="/v1/system/configuration/ui", empty="Command"),
    Row("get_frw_id", path="/v1/system/info/id", empty="Command"),
    Row("get_logs", path="/v1/system/logs", query={"ending_offset": "-1"}, empty="Command"),
    Row("get_logs", (10, "x", "p1", "ERROR"), path="/v1/system/logs", empty="Command",
        query={"ending_offset": "10", "extra_message": "x", "pipeline": "p1", "severity": "ERROR"}),
]


test_endpoints = endpoint_test(frw_api, ROWS)
