"""Nexalon pipeline store: commits, drafts, labels, listings, import, export, templates, ACL."""
import pytest

from corvanta.sdk import nxl_api
from rows import NEXALON, Case, Upload, argument_error_test, row_tests

P = "/pipelinestore/rest/v1"

# --- Commits ------------------------------------------------------------------------------------

COMMITS = {
    "commit_pipeline": "organization=None, new_pipeline=None, execution_mode='STANDALONE', template_commit_id=None, "
                       "import_pipeline=None, fragment=None, pipeline_type=None, body=None",
    "get_pipeline_commit": "commit_id",
    "get_pipeline_commits": "pipeline_id, organization=None, offset=None, len_=None, order='ASC', "
                            "only_published=None, with_wrapper=False",
    "get_pipelines_commit": "body",
    "get_latest_pipeline_commit": "pipeline_id, user=None, only_published=None",
    "save_pipeline_commit": "commit_id, validate=None, include_library_definitions=None, body=None",
    "publish_pipeline_commit": "commit_id, commit_message=None",
}

COMMIT_CALLS = [
    # A PUT without a body of its own still sends the defaults' query and an empty object.
    Case("commit_pipeline", verb="PUT", path=f"{P}/pipelines", query={"execution_mode": "STANDALONE"}, body={},
         exclusions=("self", "body")),
    Case("commit_pipeline", kwargs=dict(body={"name": "p"}), verb="PUT", path=f"{P}/pipelines",
         query={"execution_mode": "STANDALONE"}, body={"name": "p"}, exclusions=("self", "body")),
    Case("commit_pipeline", ("o", True, "EDGE", "t-1", False, True, "VORTIGAN", [{"s": 1}]), verb="PUT",
         path=f"{P}/pipelines", body=[{"s": 1}], exclusions=("self", "body"),
         query={"organization": "o", "new_pipeline": True, "execution_mode": "EDGE", "template_commit_id": "t-1",
                "import_pipeline": False, "fragment": True, "pipeline_type": "VORTIGAN"}),
    Case("get_pipeline_commit", ("c-1",), path=f"{P}/pipelineCommit/c-1"),
    Case("get_pipeline_commit", ("a/b c",), path="/pipelinestore/rest/v3/pipelineCommit/a%2Fb%20c",
         setup={"api_version": 3}),
    Case("get_pipeline_commits", ("p-1",), path=f"{P}/pipeline/p-1/log",
         query={"order": "ASC", "with_wrapper": False}, exclusions=("self", "pipeline_id")),
    Case("get_pipeline_commits", ("p-1", "o", 5, 10, "DESC", True, True), path=f"{P}/pipeline/p-1/log",
         query={"organization": "o", "offset": 5, "len_": 10, "order": "DESC", "only_published": True,
                "with_wrapper": True}, exclusions=("self", "pipeline_id")),
    Case("get_pipelines_commit", (["c-1", "c-2"],), verb="POST", path=f"{P}/pipelineCommit", body=["c-1", "c-2"]),
    Case("get_pipelines_commit", ([],), verb="POST", path=f"{P}/pipelineCommit"),
    Case("get_latest_pipeline_commit", ("p-1",), path=f"{P}/pipeline/p-1/latest",
         exclusions=("self", "pipeline_id")),
    Case("get_latest_pipeline_commit", ("p-1",), dict(only_published=True, user="u"), path=f"{P}/pipeline/p-1/latest",
         query={"user": "u", "only_published": True}, exclusions=("self", "pipeline_id")),
    Case("save_pipeline_commit", ("c-1",), verb="POST", path=f"{P}/pipelineCommit/c-1",
         exclusions=("self", "commit_id", "body")),
    Case("save_pipeline_commit", ("c-1", True, False, {"stages": []}), verb="POST", path=f"{P}/pipelineCommit/c-1",
         query={"validate": True, "include_library_definitions": False}, body={"stages": []},
         exclusions=("self", "commit_id", "body")),
    Case("publish_pipeline_commit", ("c-1",), verb="POST", path=f"{P}/pipelineCommit/c-1/publish",
         exclusions=("self", "commit_id")),
    Case("publish_pipeline_commit", ("c-1", "first"), verb="POST", path=f"{P}/pipelineCommit/c-1/publish",
         query={"commit_message": "first"}, exclusions=("self", "commit_id")),
]

test_commit_rows, test_commit_signatures = row_tests(NEXALON, COMMIT_CALLS, COMMITS)


def test_execution_mode_default_is_captured_when_the_class_is_built(nxl_row, monkeypatch):
    monkeypatch.setattr(nxl_api, "FRW_DEFAULT_EXECUTION_MODE", "OTHER")
    nxl_row("commit_pipeline").check("PUT", f"{P}/pipelines", {"execution_mode": "STANDALONE"}, {},
                                     exclusions=("self", "body"))


# --- Drafts, labels, listings, import, export and ACL --------------------------------------------

LISTING = ("organization, pipeline_label_id, offset, len, order_by, order, system, filter_text, only_published, "
           "execution_modes, start_time=-1, end_time=-1, user_ids=None, draft=None")

CATALOGUE = {
    "get_all_pipeline_labels": "organization, parent_id=None, offset=None, len=None, order=None",
    "delete_pipeline_labels": "body",
    "get_pipelines_count": "organization, system",
    "get_pipeline_tags": "pipeline_id",
    "create_pipeline_draft": "commit_id, authoring_frw_id=None, authoring_frw_version=None",
    "delete_pipeline": "pipeline_id",
    "delete_pipeline_commit": "pipeline_commit_id",
    "duplicate_pipeline": "pipeline_commit_id, body",
    "export_pipelines": "fragments=None, body=None, include_plain_text_credentials=False",
    "return_all_pipelines": LISTING,
    "return_all_pipeline_fragments": LISTING,
    "import_pipelines": "commit_message, pipelines_file, fragments",
    "get_pipeline_acl": "pipeline_id",
    "set_pipeline_acl": "pipeline_id, pipeline_acl_json",
}

TEN = ("o", "l-1", 0, 25, "NAME", "ASC", False, "f", True, "FERROWELL")
TEN_QUERY = {"organization": "o", "pipeline_label_id": "l-1", "offset": 0, "len": 25, "order_by": "NAME",
             "order": "ASC", "system": False, "filter_text": "f", "only_published": True,
             "execution_modes": "FERROWELL", "start_time": -1, "end_time": -1}
ALL_QUERY = dict(TEN_QUERY, start_time=10, end_time=20, user_ids=["u1", "u2"], draft=False)


def listings(name, path):
    return [
        Case(name, TEN, path=f"{P}{path}", query=TEN_QUERY, exclusions="self"),
        Case(name, TEN + (10, 20, ["u1", "u2"], False), path=f"{P}{path}", query=ALL_QUERY, exclusions="self"),
    ]


CATALOGUE_CALLS = [
    Case("get_all_pipeline_labels", ("o",), path=f"{P}/pipelineLabels", query={"organization": "o"},
         exclusions="self"),
    Case("get_all_pipeline_labels", ("o", "l-0", 5, 10, "DESC"), path=f"{P}/pipelineLabels",
         query={"organization": "o", "parent_id": "l-0", "offset": 5, "len": 10, "order": "DESC"},
         exclusions="self"),
    Case("delete_pipeline_labels", (["l-1", "l-2"],), verb="POST", path=f"{P}/pipelineLabels/deleteLabels",
         body=["l-1", "l-2"]),
    Case("get_pipelines_count", ("o", True), path=f"{P}/pipelines/count", query={"organization": "o", "system": True},
         exclusions="self"),
    Case("get_pipeline_tags", ("p-1",), path=f"{P}/pipeline/p-1/tags"),
    Case("create_pipeline_draft", ("c-1",), verb="POST", path=f"{P}/pipelineCommit/c-1/createDraft",
         exclusions=("self", "commit_id")),
    Case("create_pipeline_draft", ("c-1", "e-1", "3.1.0"), verb="POST", path=f"{P}/pipelineCommit/c-1/createDraft",
         query={"authoring_frw_id": "e-1", "authoring_frw_version": "3.1.0"}, exclusions=("self", "commit_id")),
    Case("delete_pipeline", ("p-1",), verb="DELETE", path=f"{P}/pipeline/p-1"),
    Case("delete_pipeline_commit", ("c-1",), verb="DELETE", path=f"{P}/pipelineCommit/c-1"),
    Case("duplicate_pipeline", ("c-1", {"name": "copy"}), verb="POST", path=f"{P}/pipelineCommit/c-1/duplicate",
         body={"name": "copy"}),
    Case("export_pipelines", verb="POST", path=f"{P}/pipelines/exportPipelineCommits",
         query={"include_plain_text_credentials": False}, exclusions=("self", "body")),
    Case("export_pipelines", (True, ["c-1", "c-2"], True), verb="POST", path=f"{P}/pipelines/exportPipelineCommits",
         query={"fragments": True, "include_plain_text_credentials": True}, body=["c-1", "c-2"],
         exclusions=("self", "body")),
    *listings("return_all_pipelines", "/pipelines"),
    *listings("return_all_pipeline_fragments", "/pipelines/fragments"),
    Case("import_pipelines", ("msg", Upload(b"PK\x03\x04 pipelines"), True), verb="POST",
         path=f"{P}/pipelines/importPipelineCommits", query={"commit_message": "msg", "fragments": True},
         body=Upload(b"PK\x03\x04 pipelines"), exclusions=("self", "pipelines_file")),
    Case("get_pipeline_acl", ("p-1",), path=f"{P}/pipeline/p-1/acl"),
    Case("set_pipeline_acl", ("p-1", {"permissions": []}), verb="POST", path=f"{P}/pipeline/p-1/acl",
         body={"permissions": []}),
    Case("set_pipeline_acl", ("p-1", '{"resourceId": "p-1"}'), verb="POST", path=f"{P}/pipeline/p-1/acl",
         body='{"resourceId": "p-1"}'),
]

test_catalogue_rows, test_catalogue_signatures = row_tests(NEXALON, CATALOGUE_CALLS, CATALOGUE)


# --- Templates, fragment use and permissions -----------------------------------------------------

TEMPLATES = {
    "return_all_pipeline_templates": "pipeline_label_id, offset, len, order_by, order, system, filter_text, "
                                     "execution_modes, start_time=-1, end_time=-1, user_ids=None",
    "get_pipelines_using_fragment": "fragment_commit_id, offset, len, order_by, order",
    "update_pipelines_with_fragment_commit_version": "body, from_fragment_commit_id, to_fragment_commit_id",
    "update_pipeline_permissions": "data, pipeline_id, subject_id",
    "get_pipelines_created_by_users_in_a_group": "group, organization, offset, len, order_by, order, system, "
                                                 "filter_text, only_published, execution_modes, start_time, end_time",
}

TEMPLATE_CALLS = [
    # The one template written without a leading slash reaches the same URL form.
    Case("return_all_pipeline_templates", ("l-1", 0, 10, "NAME", "ASC", "false", "f", "FERROWELL"),
         path=f"{P}/pipelines/templates", exclusions="self",
         query={"pipeline_label_id": "l-1", "offset": 0, "len": 10, "order_by": "NAME", "order": "ASC",
                "system": "false", "filter_text": "f", "execution_modes": "FERROWELL", "start_time": -1,
                "end_time": -1}),
    Case("return_all_pipeline_templates", ("l-1", 0, 10, "NAME", "ASC", "false", "f", "FERROWELL", 5, 6, ["u"]),
         path="/pipelinestore/rest/v2/pipelines/templates", exclusions="self", setup={"api_version": 2},
         query={"pipeline_label_id": "l-1", "offset": 0, "len": 10, "order_by": "NAME", "order": "ASC",
                "system": "false", "filter_text": "f", "execution_modes": "FERROWELL", "start_time": 5,
                "end_time": 6, "user_ids": ["u"]}),
    Case("get_pipelines_using_fragment", ("f-1", 0, 10, "NAME", "DESC"),
         path=f"{P}/pipelineCommit/f-1/pipelinesUsingFragment",
         query={"offset": 0, "len": 10, "order_by": "NAME", "order": "DESC"},
         exclusions=["self", "fragment_commit_id"]),
    Case("update_pipelines_with_fragment_commit_version", (["c-1", "c-2"], "F1", "F2"), verb="POST",
         path=f"{P}/pipelines/updateFragmentVersion/F1/F2", body=["c-1", "c-2"]),
    Case("update_pipelines_with_fragment_commit_version", ([], "F1", None), verb="POST",
         path=f"{P}/pipelines/updateFragmentVersion/F1/None"),
    Case("update_pipeline_permissions", ({"actions": ["READ"]}, "P1", "S1"), verb="POST",
         path=f"{P}/pipeline/P1/permissions/S1", body={"actions": ["READ"]}),
    Case("get_pipelines_created_by_users_in_a_group",
         ("g-1", "o", 0, 10, "NAME", "ASC", False, "f", True, "FERROWELL", 100, 200),
         path=f"{P}/metrics/pipelines", exclusions="self",
         query={"group": "g-1", "organization": "o", "offset": 0, "len": 10, "order_by": "NAME", "order": "ASC",
                "system": False, "filter_text": "f", "only_published": True, "execution_modes": "FERROWELL",
                "start_time": 100, "end_time": 200}),
]

test_template_rows, test_template_signatures = row_tests(NEXALON, TEMPLATE_CALLS, TEMPLATES)


test_missing_arguments_send_nothing = argument_error_test(NEXALON, [
    ("return_all_pipelines", TEN[:9]),
    ("return_all_pipeline_fragments", TEN[:9]),
    ("return_all_pipeline_templates", ("l", 0, 10, "NAME", "ASC", False, "f")),
    ("get_pipelines_created_by_users_in_a_group", ("g", "o", 0, 10, "NAME", "ASC", False, "f", True, "F", 1)),
    ("get_pipeline_commit", ()),
    ("import_pipelines", ("msg", None)),
])


def test_dot_segments_are_refused(nexalon, nxl_client):
    with pytest.raises(ValueError):
        nxl_client.update_pipeline_permissions({}, "..", "S1")
    assert nexalon.log == []
