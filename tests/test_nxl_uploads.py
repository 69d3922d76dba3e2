"""Nexalon uploads: pipelines, jobs and job offsets as one multipart part "file"."""
import io
from email.parser import BytesParser

import pytest

from corvanta.sdk import nxl_api

CONTENT = b"PK\x03\x04" + bytes(range(256)) * 40  # larger than one read of the socket

# method, arguments before and after the file, path, query (in the order of the argument names)
UPLOADS = [
    ("import_pipelines", ("msg",), (False,), "/pipelinestore/rest/v1/pipelines/importPipelineCommits",
     "commit_message=msg&fragments=False"),
    ("import_jobs", (), (), "/jobrunner/rest/v1/jobs/importJobs",
     "update_labels=False&update_migrate_offsets=True&update_num_instances=False&update_pipeline_refs=True"
     "&update_runtime_parameters=False"),
    ("upload_job_offset", ("j-1",), (), "/jobrunner/rest/v1/job/j-1/uploadOffset", ""),
]


def parts(content_type, body):
    """The (name, content) of each part of a multipart body."""
    message = BytesParser().parsebytes(b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    return [(part.get_param("name", header="content-disposition"), part.get_payload(decode=True))
            for part in message.get_payload()]


def upload(client, method, before, after):
    return getattr(client, method)(*before, io.BytesIO(CONTENT), *after)


@pytest.mark.parametrize("method, before, after, path, query", UPLOADS, ids=[u[0] for u in UPLOADS])
def test_upload_is_multipart_and_the_next_request_is_json(nexalon, nxl_logged_in, wire, method, before, after,
                                                          path, query):
    nexalon.expect_request(path, method="POST").respond_with_json({"imported": 1})
    nexalon.expect_request("/jobrunner/rest/v1/job/j-1").respond_with_json({})

    command = upload(nxl_logged_in, method, before, after)
    nxl_logged_in.get_job("j-1")

    sent, following = wire.sent(nexalon)
    assert (sent.method, sent.path, sent.query_string) == ("POST", path, query)
    content_type = sent.headers["Content-Type"]
    assert content_type.startswith("multipart/form-data; boundary=")
    assert parts(content_type, sent.body) == [("file", CONTENT)]
    # The log-in token and the other session headers stay on the upload.
    assert sent.headers["X-CV-User-Auth-Token"] and sent.headers["X-Requested-By"] == "plx"
    assert following.headers["Content-Type"] == "application/json"
    assert nxl_logged_in.session.headers["content-type"] == "application/json"
    assert type(command) is nxl_api.Command and command.response.json() == {"imported": 1}


@pytest.mark.parametrize("method, before, after, path, query", UPLOADS, ids=[u[0] for u in UPLOADS])
def test_upload_is_repeated_whole_after_a_dropped_connection(dropping, method, before, after, path, query):
    server = dropping(1)
    client = nxl_api.ApiClient(server.url, "u", "p")

    command = upload(client, method, before, after)

    assert command.response.json() == {}
    assert client.connection_pool_disabled is True
    target = path + ("?" + query if query else "")
    assert [(m, t) for m, t, _, _ in server.requests] == [("POST", target)] * 2
    for _, _, headers, body in server.requests:
        assert parts(headers["Content-Type"], body) == [("file", CONTENT)]
