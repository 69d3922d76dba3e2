"""Import of several pipelines, export and fragment creation of the Ferrowell client."""
import io
import zipfile

import pytest

from corvanta.sdk import frw_api
from rows import FERROWELL, JSON, Case, rows_test, spy_get_params

ROWS = [
    Case("export_pipeline", ("p1",), path="/v1/pipeline/p1/export", result=JSON, empty={},
         query={"rev": "0", "attachment": "False", "include_library_definitions": "False",
                "include_plain_text_credentials": "True"}),
    Case("export_pipelines", (["p1", "p2"],), verb="POST", path="/v1/pipelines/export", body=["p1", "p2"],
         query={"include_library_definitions": "False", "include_plain_text_credentials": "True"}, empty="Command"),
    Case("export_pipelines", ([],), dict(include_library_definitions=True, include_plain_text_credentials=False),
         verb="POST", path="/v1/pipelines/export", empty="Command",
         query={"include_library_definitions": "True", "include_plain_text_credentials": "False"}),
    Case("create_fragment", ("frag",), verb="PUT", path="/v1/fragment/frag", empty="Command"),
    # The body goes out byte for byte, and never in the query.
    Case("create_fragment", ("frag", "d", True, "STANDALONE", '{"stages": []}'), verb="PUT",
         path="/v1/fragment/frag", body=b'{"stages": []}', empty="Command",
         query={"description": "d", "draft": "True", "execution_mode": "STANDALONE"}),
    Case("create_fragment", ("frag",), dict(body=b"\x00raw"), verb="PUT", path="/v1/fragment/frag", body=b"\x00raw",
         empty="Command"),
]


test_endpoints = rows_test(FERROWELL, ROWS)


def test_create_fragment_hands_get_params_everything_but_title_and_body(frw_client, engine, monkeypatch):
    engine.expect_request("/rest/v1/fragment/frag", method="PUT").respond_with_json({})
    calls = spy_get_params(monkeypatch, frw_api)
    frw_client.create_fragment("frag", body="x")
    (parameters, exclusions), = calls
    assert exclusions == ("self", "title", "body")
    assert "body" in parameters


@pytest.fixture
def archive(tmp_path):
    path = tmp_path / "pipelines.zip"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("p1.json", '{"pipelineConfig": {}}')
    return path


@pytest.mark.parametrize("answer, result", [({"imported": ["p1"]}, {"imported": ["p1"]}), (b"", {})])
def test_import_pipelines_uploads_one_file_part(frw_client, engine, wire, archive, answer, result):
    handler = engine.expect_request("/rest/v1/pipelines/import", method="POST")
    if isinstance(answer, bytes):
        handler.respond_with_data(answer)
    else:
        handler.respond_with_json(answer)
    with open(archive, "rb") as f:
        assert frw_client.import_pipelines(f) == result
        assert not f.closed
    sent = wire.last(engine)
    assert sent.query_string == ""
    assert sent.headers["Content-Type"].startswith("multipart/form-data; boundary=")
    assert sent.headers["X-Requested-By"] == "frw"
    assert list(sent.request.files) == ["file"] and not sent.request.form
    assert sent.request.files["file"].read() == archive.read_bytes()

    engine.expect_request("/rest/v1/system/info/id").respond_with_json({})
    frw_client.get_frw_id()
    assert wire.last(engine).headers["Content-Type"] == "application/json"
    assert frw_client.session.headers["content-type"] == "application/json"


def test_import_pipelines_takes_exactly_one_file(frw_client, engine, archive):
    before = len(engine.log)
    with pytest.raises(TypeError):
        frw_client.import_pipelines()
    with pytest.raises(TypeError):
        frw_client.import_pipelines(io.BytesIO(b""), None)
    assert len(engine.log) == before
