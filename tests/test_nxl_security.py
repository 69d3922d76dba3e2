"""Nexalon security, organizations, connections and data protection: every endpoint row on the wire."""
import io
import json
import re

import pytest
import requests

from corvanta.sdk import exceptions, nxl_api
from rows import JSON, NEXALON, Case, argument_error_test, assert_covered, rows_test, signature_test

# Versions other than the constructor's defaults (1 and 2), distinct so that a
# path built with the wrong one shows.
DEFAULT_VERSIONS = {"api_version": 1, "zqp_api_version": 2}
OTHER_VERSIONS = {"api_version": 3, "zqp_api_version": 5}
ZQP_APPS = ("/zqp_classification/", "/policy/")

DERIVED = object()  # query: what get_params got, less the exclusions


def case(method, *args, verb, path, kwargs=None, given=None, exclusions=None, query=DERIVED, body=None,
         result="Command"):
    """One call of an endpoint method and all it must send.

    `path` holds "{v}" for the API version of the row's application. `given` is what
    get_params must receive besides "self".
    """
    if query is DERIVED:
        excluded = (exclusions,) if isinstance(exclusions, str) else exclusions or ()
        query = {k: v for k, v in given.items() if k not in excluded} if given is not None else None
    return Case(method, args, kwargs or {}, verb=verb, path=path, query=query, body=body, exclusions=exclusions,
                given=given, result=result)


def with_versions(case, versions, setup):
    """`case` on a client of these API versions, its path filled in."""
    version = versions["zqp_api_version" if case.path.startswith(ZQP_APPS) else "api_version"]
    return Case(**{**vars(case), "path": case.path.format(v=version), "setup": setup,
                   "id": f"{case.name}-{'versions' if setup else 'defaults'}"})


def part_test(cases):
    """The table test of one Part: every case with the default and with other API versions."""
    return rows_test(NEXALON, [with_versions(c, DEFAULT_VERSIONS, {}) for c in cases]
                     + [with_versions(c, OTHER_VERSIONS, OTHER_VERSIONS) for c in cases])


SEC = "/security/rest/v{v}"
ORG = SEC + "/organization/o-1"
USER = ORG + "/user/u-1"
GROUP = ORG + "/group/g-1"
CONN = "/connection/rest/v{v}"
ZQP = "/zqp_classification/rest/v{v}/classification"
POLICY = "/policy/rest/v{v}"
ORG_EXCL = ("self", "org_id")
USER_EXCL = ("self", "user_id", "org_id")
TEXT = '{"name": "x"}'


# --- Current user, add-ons and components ------------------------------------------------

COMPONENT_SIGS = {
    "get_available_add_ons": "",
    "get_current_user": "",
    "get_component_types": "",
    "get_components": "org_id, component_type_id, offset, len, order_by='LAST_VALIDATED_ON', order='ASC', "
                      "with_wrapper=False",
    "create_components": "org_id, component_type, number_of_components, active=True",
    "activate_components": "org_id, components_json",
    "deactivate_components": "org_id, components_json",
    "delete_components": "org_id, components_json",
    "get_component_version_range": "id",
}

COMPONENT_LIST = dict(component_type_id="DC", len=50, offset=0, order="ASC", order_by="LAST_VALIDATED_ON",
                      org_id="o-1", with_wrapper=False)

COMPONENTS = [
    case("get_available_add_ons", verb="GET", path=SEC + "/currentUser/availableAddOns"),
    case("get_current_user", verb="GET", path=SEC + "/currentUser"),
    case("get_component_types", verb="GET", path=SEC + "/componentTypes"),
    case("get_components", "o-1", "DC", 0, 50, verb="GET", path=ORG + "/components", exclusions=ORG_EXCL,
         given=COMPONENT_LIST),
    case("get_components", "o-1", "DC", 5, 10, "NAME", "DESC", True, verb="GET", path=ORG + "/components",
         exclusions=ORG_EXCL, given=dict(COMPONENT_LIST, offset=5, len=10, order_by="NAME", order="DESC",
                                         with_wrapper=True)),
    case("create_components", "o-1", "DC", 3, verb="PUT", path=ORG + "/components", exclusions=ORG_EXCL,
         given=dict(active=True, component_type="DC", number_of_components=3, org_id="o-1", organization="o-1"),
         query=None, body={"active": True, "component_type": "DC", "number_of_components": 3, "organization": "o-1"},
         result="CreateComponentsCommand"),
    case("create_components", kwargs=dict(active=False, number_of_components=1, component_type="T", org_id="o-1"),
         verb="PUT", path=ORG + "/components", exclusions=ORG_EXCL,
         given=dict(active=False, component_type="T", number_of_components=1, org_id="o-1", organization="o-1"),
         query=None, body={"active": False, "component_type": "T", "number_of_components": 1, "organization": "o-1"},
         result="CreateComponentsCommand"),
    case("activate_components", "o-1", '["c-1", "c-2"]', verb="POST", path=ORG + "/components/activate",
         body='["c-1", "c-2"]'),
    case("activate_components", "o-1", ["c-1", "c-2"], verb="POST", path=ORG + "/components/activate",
         body=["c-1", "c-2"]),
    case("deactivate_components", "o-1", ["c-1"], verb="POST", path=ORG + "/components/deactivate", body=["c-1"]),
    case("deactivate_components", "o-1", [], verb="POST", path=ORG + "/components/deactivate"),
    case("delete_components", "o-1", '["c-1"]', verb="POST", path=ORG + "/components/delete", body='["c-1"]'),
    case("delete_components", "o-1", [], verb="POST", path=ORG + "/components/delete"),
    case("get_component_version_range", "DC", verb="GET", path=SEC + "/componentVersionRange", exclusions="self",
         given={"id": "DC"}),
]

test_components = part_test(COMPONENTS)


# --- Organizations and their configurations ------------------------------------------------

ORGANIZATION_SIGS = {
    "create_organization": "body",
    "update_organization": "org_id, body",
    "get_all_organizations": "offset=None, len=None, orderBy='ID', order='ASC', active=None, filterText=None, "
                             "with_wrapper=False",
    "get_organization_configuration": "org_id",
    "update_organization_configuration": "org_id, body",
    "get_organization_global_configurations": "",
    "update_organization_global_configurations": "body",
}

ORGANIZATION_LIST = dict(active=None, filterText=None, len=None, offset=None, order="ASC", orderBy="ID",
                         with_wrapper=False)

ORGANIZATIONS = [
    case("create_organization", {"name": "acme"}, verb="PUT", path=SEC + "/organizations", body={"name": "acme"}),
    case("create_organization", {}, verb="PUT", path=SEC + "/organizations", body="{}"),
    case("create_organization", None, verb="PUT", path=SEC + "/organizations", body="{}"),
    case("create_organization", TEXT, verb="PUT", path=SEC + "/organizations", body=json.dumps(TEXT)),
    case("update_organization", "o-1", {"name": "acme"}, verb="POST", path=ORG, body={"name": "acme"}),
    case("update_organization", "o-1", TEXT, verb="POST", path=ORG, body=TEXT),
    case("update_organization", "o-1", {}, verb="POST", path=ORG),
    case("get_all_organizations", verb="GET", path=SEC + "/organizations", exclusions="self",
         given=ORGANIZATION_LIST),
    case("get_all_organizations", kwargs=dict(filterText="ac", orderBy="NAME", len=10, active=True), verb="GET",
         path=SEC + "/organizations", exclusions="self",
         given=dict(ORGANIZATION_LIST, filterText="ac", orderBy="NAME", len=10, active=True)),
    case("get_organization_configuration", "o-1", verb="GET", path=ORG + "/configs"),
    case("update_organization_configuration", "o-1", TEXT, verb="POST", path=ORG + "/configs", body=TEXT),
    case("update_organization_configuration", "o-1", None, verb="POST", path=ORG + "/configs"),
    case("get_organization_global_configurations", verb="GET", path=SEC + "/organizations/globalConfigs"),
    case("update_organization_global_configurations", {"k": "v"}, verb="POST",
         path=SEC + "/organizations/globalConfigs", body={"k": "v"}),
    case("update_organization_global_configurations", {}, verb="POST", path=SEC + "/organizations/globalConfigs"),
]

test_organizations = part_test(ORGANIZATIONS)


# --- Users --------------------------------------------------------------------------------------

USER_SIGS = {
    "create_user": "org_id, body",
    "update_user_password": "org_id, user_id, body",
    "get_all_users": "org_id, offset=None, len=None, order_by='ID', order='ASC', active=None, filter_text=None, "
                     "deleted=None, with_wrapper=False",
    "get_user": "org_id, user_id",
    "update_user": "org_id, user_id, body",
    "deactivate_users": "org_id, body",
    "delete_user": "org_id, user_id",
    "delete_users": "org_id, body",
}

USER_LIST = dict(active=None, deleted=None, filter_text=None, len=None, offset=None, order="ASC", order_by="ID",
                 org_id="o-1", with_wrapper=False)
PASSWORDS = {"oldPassword": "a", "newPassword": "b"}

USERS = [
    case("create_user", "o-1", {"name": "u"}, verb="PUT", path=ORG + "/users", body={"name": "u"}),
    case("create_user", "o-1", {}, verb="PUT", path=ORG + "/users", body="{}"),
    case("update_user_password", "o-1", "u-1", PASSWORDS, verb="POST", path=USER + "/updatePassword",
         body=PASSWORDS),
    case("update_user_password", "o-1", "u-1", json.dumps(PASSWORDS), verb="POST", path=USER + "/updatePassword",
         body=json.dumps(PASSWORDS)),
    case("get_all_users", "o-1", verb="GET", path=ORG + "/users", exclusions=ORG_EXCL, given=USER_LIST),
    case("get_all_users", "o-1", 10, 20, kwargs=dict(deleted=True, filter_text="bo"), verb="GET", path=ORG + "/users",
         exclusions=ORG_EXCL, given=dict(USER_LIST, offset=10, len=20, deleted=True, filter_text="bo")),
    case("get_user", "o-1", "u-1", verb="GET", path=USER),
    case("update_user", "o-1", "u-1", TEXT, verb="POST", path=USER, body=TEXT),
    case("update_user", "o-1", "u-1", {"name": "u"}, verb="POST", path=USER, body={"name": "u"}),
    case("deactivate_users", "o-1", ["u-1", "u-2"], verb="POST", path=ORG + "/users/deactivate",
         body=["u-1", "u-2"]),
    case("deactivate_users", "o-1", [], verb="POST", path=ORG + "/users/deactivate"),
    case("delete_user", "o-1", "u-1", verb="DELETE", path=USER),
    case("delete_users", "o-1", ["u-1"], verb="POST", path=ORG + "/users/delete", body=["u-1"]),
    case("delete_users", "o-1", [], verb="POST", path=ORG + "/users/delete"),
]

test_users = part_test(USERS)


# --- Groups, roles and directory service ------------------------------------------------------

GROUP_SIGS = {
    "create_group": "org_id, body",
    "get_all_groups": "org_id, offset=None, len=None, order_by='ID', order='ASC', filter_text=None, deleted=None, "
                      "with_wrapper=False",
    "get_group": "org_id, group_id",
    "update_group": "org_id, group_id, body",
    "delete_group": "org_id, group_id",
    "delete_groups": "org_id, body",
    "get_all_user_roles": "",
    "is_ldap_enabled": "",
}

GROUP_LIST = dict(deleted=None, filter_text=None, len=None, offset=None, order="ASC", order_by="ID", org_id="o-1",
                  with_wrapper=False)

GROUPS = [
    case("create_group", "o-1", {"name": "g"}, verb="PUT", path=ORG + "/groups", body={"name": "g"}),
    case("create_group", "o-1", {}, verb="PUT", path=ORG + "/groups", body="{}"),
    case("get_all_groups", "o-1", verb="GET", path=ORG + "/groups", exclusions=ORG_EXCL, given=GROUP_LIST),
    case("get_all_groups", "o-1", kwargs=dict(order="DESC", with_wrapper=True, len=5), verb="GET",
         path=ORG + "/groups", exclusions=ORG_EXCL, given=dict(GROUP_LIST, order="DESC", with_wrapper=True, len=5)),
    case("get_group", "o-1", "g-1", verb="GET", path=GROUP),
    case("update_group", "o-1", "g-1", {"name": "g"}, verb="POST", path=GROUP, body={"name": "g"}),
    case("update_group", "o-1", "g-1", TEXT, verb="POST", path=GROUP, body=TEXT),
    case("delete_group", "o-1", "g-1", verb="DELETE", path=GROUP),
    case("delete_groups", "o-1", ["g-1", "g-2"], verb="POST", path=ORG + "/groups/delete", body=["g-1", "g-2"]),
    case("delete_groups", "o-1", [], verb="POST", path=ORG + "/groups/delete"),
    case("get_all_user_roles", verb="GET", path=SEC + "/roles", result=JSON),
    case("is_ldap_enabled", verb="GET", path=SEC + "/ldap"),
]

test_groups = part_test(GROUPS)


# --- Login and action audits, user actions ----------------------------------------------------

AUDIT_SIGS = {
    "get_all_login_audits": "org_id, offset=None, len_=None, sort_field=None, sort_order=None, start_time=0, "
                            "end_time=-1",
    "get_all_action_audits": "org_id, offset=None, len_=None, sort_field=None, sort_order=None, start_time=0, "
                             "end_time=-1",
    "get_all_user_actions_for_user": "user_id, org_id, offset=None, len=None, sort_field='TIME', sort_order=None, "
                                     "with_wrapper=False",
    "get_all_user_actions_for_org": "org_id, offset=None, len=None, sort_field='TIME', sort_order=None, "
                                    "with_wrapper=False",
    "get_all_user_actions_requested_by_user": "user_id, org_id, offset=None, len=None, sort_field='TIME', "
                                              "sort_order=None, with_wrapper=False",
    "get_all_login_audits_for_user": "user_id, org_id, offset=None, len=None, sort_field=None, sort_order=None, "
                                     "with_wrapper=False",
    "get_all_login_audits_for_org": "org_id, offset=None, len=None, sort_field=None, sort_order=None, "
                                    "with_wrapper=False",
}

TIME_FRAME = dict(end_time=-1, len_=None, offset=None, org_id="o-1", sort_field=None, sort_order=None, start_time=0)
ACTIONS = dict(len=None, offset=None, org_id="o-1", sort_field="TIME", sort_order=None, with_wrapper=False)
FOR_USER = dict(ACTIONS, user_id="u-1")
LOGINS = dict(ACTIONS, sort_field=None)

AUDITS = [
    case("get_all_login_audits", "o-1", verb="GET", path=SEC + "/metrics/o-1/loginAudits", exclusions=ORG_EXCL,
         given=TIME_FRAME),
    # The page length keeps its key "len_"; a window that ends before it starts goes out as it is.
    case("get_all_login_audits", "o-1", 5, 50, "TIME", "DESC", 200, 100, verb="GET",
         path=SEC + "/metrics/o-1/loginAudits", exclusions=ORG_EXCL,
         given=dict(TIME_FRAME, offset=5, len_=50, sort_field="TIME", sort_order="DESC", start_time=200,
                    end_time=100)),
    case("get_all_action_audits", "o-1", verb="GET", path=SEC + "/metrics/o-1/actionAudits", exclusions=ORG_EXCL,
         given=TIME_FRAME),
    case("get_all_action_audits", "o-1", kwargs=dict(len_=7), verb="GET", path=SEC + "/metrics/o-1/actionAudits",
         exclusions=ORG_EXCL, given=dict(TIME_FRAME, len_=7)),
    # User first, organization first in the path.
    case("get_all_user_actions_for_user", "u-1", "o-1", verb="GET", path=USER + "/listActions",
         exclusions=USER_EXCL, given=FOR_USER),
    case("get_all_user_actions_for_user", kwargs=dict(org_id="o-1", user_id="u-1"), verb="GET",
         path=USER + "/listActions", exclusions=USER_EXCL, given=FOR_USER),
    case("get_all_user_actions_for_org", "o-1", verb="GET", path=ORG + "/users/listActions", exclusions=ORG_EXCL,
         given=ACTIONS),
    case("get_all_user_actions_requested_by_user", "u-1", "o-1", 0, 10, "NAME", "ASC", True, verb="GET",
         path=USER + "/listActionsRequested", exclusions=USER_EXCL,
         given=dict(FOR_USER, offset=0, len=10, sort_field="NAME", sort_order="ASC", with_wrapper=True)),
    case("get_all_login_audits_for_user", "u-1", "o-1", verb="GET", path=USER + "/listLogins", exclusions=USER_EXCL,
         given=dict(LOGINS, user_id="u-1")),
    case("get_all_login_audits_for_org", "o-1", kwargs=dict(len=10, with_wrapper=True), verb="GET",
         path=ORG + "/users/listLogins", exclusions=ORG_EXCL, given=dict(LOGINS, len=10, with_wrapper=True)),
]

test_audits = part_test(AUDITS)


# --- Active sessions and user metrics ---------------------------------------------------------

SESSION_SIGS = {
    "get_all_active_user_sessions_for_org": "org_id, offset=None, len=None, sort_field='EXPIRY_TIME', "
                                            "sort_order='DESC', with_wrapper=False",
    "get_all_active_user_sessions_for_all_orgs": "offset=None, len=None, sort_field='EXPIRY_TIME', "
                                                 "sort_order='DESC', with_wrapper=False",
    "get_users_not_belonging_to_group": "org_id, offset, len, sort_field, sort_order, group",
    "get_logged_in_users": "org_id, offset, len, sort_field, sort_order, group, start_time, end_time",
    "get_user_with_no_login_activity": "org_id, offset, len, sort_field, sort_order, group, start_time, end_time",
    "get_users_created_during_time_frame": "org_id, group, offset, len, sort_field, sort_order, start_time, end_time",
}

ACTIVE = dict(len=None, offset=None, sort_field="EXPIRY_TIME", sort_order="DESC", with_wrapper=False)
METRICS = dict(group="g-1", len=10, offset=0, org_id="o-1", sort_field="NAME", sort_order="ASC")
WINDOW = dict(METRICS, start_time=100, end_time=200)

SESSIONS = [
    case("get_all_active_user_sessions_for_org", "o-1", verb="GET", path=SEC + "/sessions/o-1/active",
         exclusions=ORG_EXCL, given=dict(ACTIVE, org_id="o-1")),
    case("get_all_active_user_sessions_for_all_orgs", verb="GET", path=SEC + "/sessions/active", exclusions="self",
         given=ACTIVE),
    case("get_all_active_user_sessions_for_all_orgs", 20, 10, "USER", "ASC", True, verb="GET",
         path=SEC + "/sessions/active", exclusions="self",
         given=dict(offset=20, len=10, sort_field="USER", sort_order="ASC", with_wrapper=True)),
    case("get_users_not_belonging_to_group", "o-1", 0, 10, "NAME", "ASC", "g-1", verb="GET",
         path=SEC + "/metrics/o-1/usersNotInGroup", exclusions=ORG_EXCL, given=METRICS),
    case("get_logged_in_users", "o-1", 0, 10, "NAME", "ASC", "g-1", 100, 200, verb="GET",
         path=SEC + "/metrics/o-1/loggedInUsers", exclusions=ORG_EXCL, given=WINDOW),
    case("get_user_with_no_login_activity", "o-1", 0, 10, "NAME", "ASC", "g-1", 300, 100, verb="GET",
         path=SEC + "/metrics/o-1/notLoggedInUsers", exclusions=ORG_EXCL,
         given=dict(WINDOW, start_time=300, end_time=100)),
    # The group comes second here.
    case("get_users_created_during_time_frame", "o-1", "g-1", 0, 10, "NAME", "ASC", 100, 200, verb="GET",
         path=SEC + "/metrics/o-1/usersCreated", exclusions=ORG_EXCL, given=WINDOW),
]

test_sessions = part_test(SESSIONS)


# --- Connections ----------------------------------------------------------------------------------

CONNECTION_SIGS = {
    "create_connection": "body",
    "get_all_connections": "organization, connection_type=None, filter_text=None, offset=None, len=None, "
                           "order_by='NAME', order='ASC', with_total_count=False",
    "get_connection": "connection_id",
    "update_connection": "connection_id, body",
    "delete_connection": "connection_id",
    "get_pipeline_commits_using_connection": "connection_id",
    "get_pipeline_commit_counts_using_connection": "connection_id",
    "get_all_connection_audits": "org_id, offset=None, len_=None, sort_field=None, sort_order=None, start_time=0, "
                                 "end_time=-1",
    "get_all_connection_audits_last_30_days": "org_id, offset=None, len_=None, sort_field=None, sort_order=None",
    "get_audits_for_connection": "connection_id",
    "get_all_connection_tags": "organization, parent_id=None, offset=None, len_=None, order='ASC'",
    "get_connection_acl": "connection_id",
    "update_connection_acl": "connection_id, body",
    "update_connection_permissions": "body, connection_id, subject_id",
}

CONNECTION_LIST = dict(connection_type=None, filter_text=None, len=None, offset=None, order="ASC", order_by="NAME",
                       organization="o-1", with_total_count=False)
LAST_30_DAYS = dict(len_=None, offset=None, org_id="o-1", sort_field=None, sort_order=None)
TAGS = dict(len_=None, offset=None, order="ASC", organization="o-1", parent_id=None)
C1 = CONN + "/connection/c-1"

CONNECTIONS = [
    case("create_connection", {"name": "c"}, verb="PUT", path=CONN + "/connections", body={"name": "c"}),
    case("create_connection", {}, verb="PUT", path=CONN + "/connections", body="{}"),
    case("get_all_connections", "o-1", verb="GET", path=CONN + "/connections", exclusions="self",
         given=CONNECTION_LIST),
    case("get_all_connections", "o-1", "JDBC", "pg", 0, 25, verb="GET", path=CONN + "/connections",
         exclusions="self", given=dict(CONNECTION_LIST, connection_type="JDBC", filter_text="pg", offset=0, len=25)),
    case("get_connection", "c-1", verb="GET", path=C1),
    case("update_connection", "c-1", {"name": "c"}, verb="POST", path=C1, body={"name": "c"}),
    case("update_connection", "c-1", {}, verb="POST", path=C1),
    case("delete_connection", "c-1", verb="DELETE", path=C1),
    case("get_pipeline_commits_using_connection", "c-1", verb="GET", path=C1 + "/getPipelineCommits"),
    case("get_pipeline_commit_counts_using_connection", "c-1", verb="GET", path=C1 + "/countPipelineCommits"),
    case("get_all_connection_audits", "o-1", verb="GET", path=CONN + "/connections/o-1/connectionAuditsTime",
         exclusions=ORG_EXCL, given=dict(LAST_30_DAYS, start_time=0, end_time=-1),
         query={"offset": None, "len": None, "sort_field": None, "sort_order": None, "start_time": 0,
                "end_time": -1}),
    # The page length given as len_ goes out as "len".
    case("get_all_connection_audits", "o-1", 10, 50, "TIME", "DESC", 7, 3, verb="GET",
         path=CONN + "/connections/o-1/connectionAuditsTime", exclusions=ORG_EXCL,
         given=dict(offset=10, len_=50, org_id="o-1", sort_field="TIME", sort_order="DESC", start_time=7,
                    end_time=3),
         query={"offset": 10, "len": 50, "sort_field": "TIME", "sort_order": "DESC", "start_time": 7, "end_time": 3}),
    case("get_all_connection_audits_last_30_days", "o-1", verb="GET", path=CONN + "/connections/o-1/connectionAudits",
         exclusions=ORG_EXCL, given=LAST_30_DAYS, query={}),
    case("get_all_connection_audits_last_30_days", "o-1", kwargs=dict(len_=50), verb="GET",
         path=CONN + "/connections/o-1/connectionAudits", exclusions=ORG_EXCL, given=dict(LAST_30_DAYS, len_=50),
         query={"len": 50}),
    case("get_audits_for_connection", "c-1", verb="GET", path=CONN + "/connections/c-1/audit"),
    case("get_all_connection_tags", "o-1", verb="GET", path=CONN + "/connections/tags", exclusions="self",
         given=TAGS, query={"order": "ASC", "organization": "o-1"}),
    case("get_all_connection_tags", "o-1", "t-0", 5, 50, "DESC", verb="GET", path=CONN + "/connections/tags",
         exclusions="self", given=dict(TAGS, parent_id="t-0", offset=5, len_=50, order="DESC"),
         query={"organization": "o-1", "parent_id": "t-0", "offset": 5, "len": 50, "order": "DESC"}),
    case("get_connection_acl", "c-1", verb="GET", path=C1 + "/acl"),
    case("update_connection_acl", "c-1", {"permissions": []}, verb="POST", path=C1 + "/acl",
         body={"permissions": []}),
    case("update_connection_permissions", {"actions": ["READ"]}, "c-1", "s-1", verb="POST",
         path=C1 + "/permissions/s-1", body={"actions": ["READ"]}),
]

test_connections = part_test(CONNECTIONS)


# --- Data-protection classification -----------------------------------------------------------

CLASSIFICATION_SIGS = {
    "get_classification_catalog_list": "",
    "commit_classification_rules": "id_",
    "get_new_classification_rule": "id_",
    "create_classification_rule": "body",
    "get_new_classification_classifier": "id_",
    "create_classification_classifier": "body",
    "get_classification_classifier_list": "id_",
    "delete_classification_classifier": "id_",
}

CLASSIFICATION = [
    case("get_classification_catalog_list", verb="GET", path=ZQP + "/catalog/o:list/pageId=CatalogListPage"),
    case("commit_classification_rules", "cat-1", verb="POST",
         path=ZQP + "/catalog/o:commit/cat-1/pageId=CatalogManagePage"),
    case("get_new_classification_rule", 42, verb="GET", path=ZQP + "/rule/o:new/42/pageId=RuleNewPage"),
    case("create_classification_rule", {}, verb="PUT", path=ZQP + "/rule/o:create/pageId=RuleManagePage", body="{}"),
    case("create_classification_rule", {"name": "r"}, verb="PUT", path=ZQP + "/rule/o:create/pageId=RuleManagePage",
         body={"name": "r"}),
    case("get_new_classification_classifier", "r-1", verb="GET",
         path=ZQP + "/classifier/o:new/r-1/pageId=ClassifierNewPage"),
    case("create_classification_classifier", {"name": "c"}, verb="PUT",
         path=ZQP + "/classifier/o:create/pageId=ClassifierManagePage", body={"name": "c"}),
    case("get_classification_classifier_list", "r-1", verb="GET",
         path=ZQP + "/classifier/o:list/r-1/pageId=ClassifierListPage"),
    case("delete_classification_classifier", 42, verb="DELETE",
         path=ZQP + "/classifier/o:delete/42/pageId=ClassifierManagePage"),
]

test_classification = part_test(CLASSIFICATION)


# --- Protection policies and procedures ---------------------------------------------------------

POLICY_SIGS = {
    "get_protection_policy_list": "",
    "get_new_protection_policy": "",
    "create_protection_policy": "body",
    "set_default_write_protection_policy": "policy_id",
    "set_default_read_protection_policy": "policy_id",
    "export_protection_policies": "policy_ids",
    "import_protection_policies": "policies_file",
    "get_new_policy_procedure": "id_",
    "create_policy_procedure": "body",
}

POLICIES = [
    case("get_protection_policy_list", verb="GET", path=POLICY + "/policy/o:list/pageId=PolicyListPage"),
    case("get_new_protection_policy", verb="GET", path=POLICY + "/policy/o:new/pageId=PolicyNewPage"),
    case("create_protection_policy", {}, verb="PUT", path=POLICY + "/policy/o:create/pageId=PolicyManagePage",
         body="{}"),
    case("set_default_write_protection_policy", 42, verb="POST",
         path=POLICY + "/policy/o:default/write/42/pageId=PolicyManagePage"),
    case("set_default_read_protection_policy", 42, verb="POST",
         path=POLICY + "/policy/o:default/read/42/pageId=PolicyManagePage"),
    case("export_protection_policies", ["p-1", "p-2"], verb="GET",
         path=POLICY + "/policy/o:exportPolicies/pageId=PolicyManagePage", query={"id": ["p-1", "p-2"]}),
    case("get_new_policy_procedure", "p-1", verb="GET", path=POLICY + "/procedure/o:new/p-1/pageId=ProcedureNewPage"),
    case("create_policy_procedure", {"name": "p"}, verb="PUT",
         path=POLICY + "/procedure/o:create/pageId=ProcedureManagePage", body={"name": "p"}),
]

test_policies = part_test(POLICIES)


# --- Every method of every Part ----------------------------------------------------------------

PARTS = {
    "components": (COMPONENT_SIGS, COMPONENTS),
    "organizations": (ORGANIZATION_SIGS, ORGANIZATIONS),
    "users": (USER_SIGS, USERS),
    "groups": (GROUP_SIGS, GROUPS),
    "audits": (AUDIT_SIGS, AUDITS),
    "sessions": (SESSION_SIGS, SESSIONS),
    "connections": (CONNECTION_SIGS, CONNECTIONS),
    "classification": (CLASSIFICATION_SIGS, CLASSIFICATION),
    "policies": (POLICY_SIGS, POLICIES),
}
# Exercised by tests of their own below.
OWN_TESTS = {"import_protection_policies"}
SIGNATURES = {name: sig for sigs, _ in PARTS.values() for name, sig in sigs.items()}


def test_seventy_six_methods():
    assert len(SIGNATURES) == 76


@pytest.mark.parametrize("part", PARTS)
def test_every_method_is_on_the_wire(part):
    sigs, cases = PARTS[part]
    assert_covered(cases, sigs, OWN_TESTS & sigs.keys())


test_signatures = signature_test(NEXALON, SIGNATURES)


# --- Departures from the plain row ---------------------------------------------------------------

def test_create_components_end_to_end(nexalon, nxl_client, wire):
    nexalon.expect_request("/security/rest/v1/organization/o-1/components", method="PUT").respond_with_json(
        [{"fullAuthToken": "token-1", "id": "c-1"}, {"fullAuthToken": "token-2", "id": "c-2"}])
    command = nxl_client.create_components("o-1", "DC", 2)
    sent = wire.last(nexalon)
    assert sent.headers["Content-Type"] == "application/json"
    assert sent.json == {"active": True, "component_type": "DC", "number_of_components": 2, "organization": "o-1"}
    assert isinstance(command, nxl_api.Command)
    assert command.full_auth_token == "token-1"


def test_create_components_uses_the_module_get_params(nexalon, nxl_client, wire, monkeypatch):
    monkeypatch.setattr(nxl_api, "get_params", lambda parameters, exclusions: {"only": parameters["organization"]})
    nexalon.expect_request("/security/rest/v1/organization/o-1/components").respond_with_json([])
    nxl_client.create_components("o-1", "DC", 2)
    assert wire.last(nexalon).json == {"only": "o-1"}


@pytest.mark.parametrize("answer", [["admin", "user"], {"roles": []}, "text", 0, None])
def test_user_roles_are_the_decoded_body(nexalon, nxl_client, answer):
    nexalon.expect_request("/security/rest/v1/roles").respond_with_json(answer)
    assert nxl_client.get_all_user_roles() == answer


def test_user_roles_without_a_json_body(nexalon, nxl_client):
    nexalon.expect_request("/security/rest/v1/roles").respond_with_data("")
    with pytest.raises(requests.exceptions.JSONDecodeError):
        nxl_client.get_all_user_roles()


@pytest.mark.parametrize(
    "policy_ids, pairs",
    [(["p-2", "p-1"], [("id", "p-2"), ("id", "p-1")]), ("p-1", [("id", "p-1")]), (None, [])],
    ids=["list", "single", "none"],
)
def test_export_query(nxl_row, policy_ids, pairs):
    call = nxl_row("export_protection_policies", policy_ids)
    assert call.sent.query_pairs == pairs
    assert call.get_params == []


@pytest.mark.parametrize("policies_file", [io.BytesIO(b"policies-zip"), ("policies.zip", b"policies-zip")],
                         ids=["file", "tuple"])
def test_import_policies_upload(nxl_row, nxl_client, policies_file):
    nxl_client.zqp_api_version = OTHER_VERSIONS["zqp_api_version"]
    call = nxl_row("import_protection_policies", policies_file)
    sent = call.sent
    assert (sent.method, sent.raw_path, sent.query_pairs) == (
        "POST", "/policy/rest/v5/policy/o:importPolicies/pageId=PolicyManagePage", [])
    assert sent.headers["Content-Type"].startswith("multipart/form-data; boundary=")
    form = sent.request
    assert list(form.files) == ["file"] and list(form.form) == []
    assert form.files["file"].read() == b"policies-zip"
    assert type(call.result) is nxl_api.Command and call.result.api_client is nxl_client


def test_page_length_moves_only_when_present(nexalon, nxl_client, wire, monkeypatch):
    nexalon.expect_request("/connection/rest/v1/connections/tags").respond_with_json({})
    answers = iter([{"offset": 1}, {"len_": 0, "order": "ASC"}])
    monkeypatch.setattr(nxl_api, "get_params", lambda parameters, exclusions: next(answers))
    nxl_client.get_all_connection_tags("o-1", len_=50)
    assert wire.last(nexalon).query_pairs == [("offset", "1")]
    nxl_client.get_all_connection_tags("o-1")
    assert sorted(wire.last(nexalon).query_pairs) == [("len", "0"), ("order", "ASC")]


# --- Failures ---------------------------------------------------------------------------------------

FAILING_CALLS = [
    ("get_components", ("o-1", "DC", 0, 10)),
    ("create_components", ("o-1", "DC", 1)),
    ("get_all_user_roles", ()),
    ("update_connection_permissions", ({}, "c-1", "s-1")),
    ("export_protection_policies", (["p-1"],)),
    ("import_protection_policies", (io.BytesIO(b"x"),)),
    ("delete_classification_classifier", (42,)),
]


@pytest.mark.parametrize("method, args", FAILING_CALLS, ids=[m for m, _ in FAILING_CALLS])
def test_mapped_error_statuses_raise(nexalon, nxl_client, method, args):
    issue = {"code": "CONNECTION_07", "message": "unreachable"}
    nexalon.expect_request(re.compile(".*")).respond_with_json({"ISSUES": [issue]}, status=400)
    with pytest.raises(exceptions.ConnectionError) as info:
        getattr(nxl_client, method)(*args)
    assert (info.value.code, info.value.message) == ("CONNECTION_07", "unreachable")


@pytest.mark.parametrize("method, args", FAILING_CALLS[:3], ids=[m for m, _ in FAILING_CALLS[:3]])
def test_unmapped_error_statuses_raise_the_status_error(nexalon, nxl_client, method, args):
    nexalon.expect_request(re.compile(".*")).respond_with_data("server down", status=503)
    with pytest.raises(requests.exceptions.HTTPError, match="server down"):
        getattr(nxl_client, method)(*args)


@pytest.mark.parametrize(
    "method, args",
    [("get_components", ("o-1", "DC", 0, 10)), ("create_components", ("o-1", "DC", 1)),
     ("get_all_connection_tags", ("o-1",)), ("get_all_active_user_sessions_for_all_orgs", ())],
)
def test_get_params_errors_stop_the_call(nexalon, nxl_client, monkeypatch, method, args):
    def refuse(parameters, exclusions):
        raise TypeError("unsupported value")

    monkeypatch.setattr(nxl_api, "get_params", refuse)
    with pytest.raises(TypeError, match="unsupported value"):
        getattr(nxl_client, method)(*args)
    assert nexalon.log == []


test_wrong_argument_counts_send_nothing = argument_error_test(NEXALON, [
    ("get_components", ("o-1", "DC", 0)), ("get_users_not_belonging_to_group", ("o-1", 0, 10, "N", "ASC")),
    ("get_new_protection_policy", ("x",)), ("get_new_policy_procedure", ()),
])


# Identifiers are sent as single path segments whatever they hold.
@pytest.mark.parametrize(
    "method, args, path",
    [("get_user", ("o/1", "u 1"), "/security/rest/v1/organization/o%2F1/user/u%201"),
     ("update_connection_permissions", ({}, "c?1", "s#1"), "/connection/rest/v1/connection/c%3F1/permissions/s%231"),
     ("delete_classification_classifier", ("a/b",),
      "/zqp_classification/rest/v2/classification/classifier/o:delete/a%2Fb/pageId=ClassifierManagePage")],
)
def test_identifiers_are_one_path_segment(nxl_row, method, args, path):
    assert nxl_row(method, *args).sent.raw_path == path


@pytest.mark.parametrize("method, args", [("get_group", ("o-1", "..")), ("set_default_read_protection_policy", (".",))])
def test_dot_segments_are_refused(nexalon, nxl_client, method, args):
    with pytest.raises(ValueError):
        getattr(nxl_client, method)(*args)
    assert nexalon.log == []
