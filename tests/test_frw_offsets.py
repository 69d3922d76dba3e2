"""Pipeline error messages and offsets of the Ferrowell client."""

from corvanta.sdk import frw_api
from engine_support import NOBODY, Row, endpoint_test

ROWS = [
    Row("get_pipeline_error_messages", ("p1", "stage_1"), path="/v1/pipeline/p1/errorMessages", empty="Command",
        query={"stage_instance_name": "stage_1", "rev": "0", "size": "10", "edge": "False"}),
    Row("get_pipeline_error_messages", ("p1", "stage_1", 2, 50, True), path="/v1/pipeline/p1/errorMessages",
        query={"stage_instance_name": "stage_1", "rev": "2", "size": "50", "edge": "True"}, empty="Command"),
    Row("get_pipeline_committed_offsets", ("p1",), path="/v1/pipeline/p1/committedOffsets", query={"rev": "0"},
        empty="Command"),
    Row("get_pipeline_committed_offsets", ("p1", 3), path="/v1/pipeline/p1/committedOffsets", query={"rev": "3"},
        empty="Command"),
    Row("update_pipeline_committed_offsets", ("p1",), verb="POST", path="/v1/pipeline/p1/committedOffsets",
        query={"rev": "0"}, body=NOBODY, empty="Command"),
    Row("update_pipeline_committed_offsets", ("p1", 1, {"offsets": {"kafka": "42"}}), verb="POST",
        path="/v1/pipeline/p1/committedOffsets", query={"rev": "1"}, body={"offsets": {"kafka": "42"}},
        empty="Command"),
    Row("update_pipeline_committed_offsets", ("p1",), dict(body={}), verb="POST",
        path="/v1/pipeline/p1/committedOffsets", query={"rev": "0"}, body=NOBODY, empty="Command"),
    Row("reset_origin_offset", ("p1",), verb="POST", path="/v1/pipeline/p1/resetOffset", query={"rev": "0"},
        body=NOBODY, empty="Command"),
]


test_endpoints = endpoint_test(frw_api, ROWS)
