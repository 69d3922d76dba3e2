"""Pipeline error messages of the Ferrowell client."""

from rows import FERROWELL, Case, rows_test

ROWS = [
    Case("get_pipeline_error_messages", ("p1", "stage_1"), path="/v1/pipeline/p1/errorMessages", empty="Command",
         query={"stage_instance_name": "stage_1", "rev": "0", "size": "10", "edge": "False"}),
    Case("get_pipeline_error_messages", ("p1", "stage_1", 2, 50, True), path="/v1/pipeline/p1/errorMessages",
         query={"stage_instance_name": "stage_1", "rev": "2", "size": "50", "edge": "True"}, empty="Command"),
]


test_endpoints = rows_test(FERROWELL, ROWS)
