"""Pipeline ACL endpoints of the Ferrowell client."""

from corvanta.sdk import frw_api
from engine_support import JSON, NOBODY, Row, endpoint_test

ROWS = [
    Row("get_acl_subjects", path="/v1/pipelines/subjects", result=JSON, empty={}, answer=["user1"]),
    Row("set_acl_subjects", ({"users": ["u1"]},), verb="POST", path="/v1/pipeline/subjects",
        body={"users": ["u1"]}, empty="Command"),
    Row("set_acl_subjects", ({},), verb="POST", path="/v1/pipeline/subjects", body=NOBODY, empty="Command"),
    Row("get_pipeline_acl", ("p1",), path="/v1/acl/p1", result=JSON, empty={}),
    Row("set_pipeline_acl", ("p1", {"permissions": []}), verb="POST", path="/v1/acl/p1",
        body={"permissions": []}, empty="Command"),
    Row("set_pipeline_acl", ("p1", {}), verb="POST", path="/v1/acl/p1", body=NOBODY, empty="Command"),
    Row("get_pipeline_permissions", ("p1",), path="/v1/acl/p1/permissions", result=JSON, empty=[]),
]


test_endpoints = endpoint_test(frw_api, ROWS)
