"""Engine directories, configuration, identifier and logs of the Ferrowell client."""
from rows import FERROWELL, JSON, Case, rows_test

ROWS = [
    Case("get_frw_directories", path="/v1/system/directories", result=JSON, empty={}),
    Case("get_frw_configuration", path="/v1/system/configuration", empty="Command"),
    Case("get_frw_ui_configuration", path="/v1/system/configuration/ui", empty="Command"),
    Case("get_frw_id", path="/v1/system/info/id", empty="Command"),
    Case("get_logs", path="/v1/system/logs", query={"ending_offset": "-1"}, empty="Command"),
    Case("get_logs", (10, "x", "p1", "ERROR"), path="/v1/system/logs", empty="Command",
         query={"ending_offset": "10", "extra_message": "x", "pipeline": "p1", "severity": "ERROR"}),
]


test_endpoints = rows_test(FERROWELL, ROWS)
