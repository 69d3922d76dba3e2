// Endpoint methods of the security application: the current user, components,
// organizations, users, groups and roles, audits, sessions and user metrics.
#include "nxl_api/nxl_api.hpp"

namespace {

using cv::ep::Endpoint;
using cv::ep::Row;
using cv::ep::Verb;

// The organization travels twice: in the path and, under "organization", in the
// body. get_params sees it among the arguments, in name order like the others.
using CreateComponents = cv::Method<"org_id, component_type, number_of_components, active=True">;
nb::object create_components(const Endpoint& ep, CreateComponents::Args a) {
    nb::object given = ep.parameters(a);
    nb::handle key = CV_ID("organization");
    nb::dict parameters;
    bool placed = false;
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(given.ptr(), &pos, &k, &v)) {
        if (!placed && PyUnicode_Compare(k, key.ptr()) > 0) {
            parameters[key] = a.get<"org_id">();
            placed = true;
        }
        parameters[nb::handle(k)] = nb::handle(v);
    }
    if (!placed)
        parameters[key] = a.get<"org_id">();
    nb::object body = ep.get_params(parameters, a);
    nb::object endpoint = ep.path(a);
    return ep.result(a, ep.send(a, endpoint, nb::none(), body));
}

// Rows: name, arguments after self, verb, path, path arguments, query rule, body argument.
const Row rows[] = {
    // Current user, add-ons and components.
    {"get_available_add_ons", "", Verb::Get, "/v{}/currentUser/availableAddOns"},
    {"get_current_user", "", Verb::Get, "/v{}/currentUser"},
    {"get_component_types", "", Verb::Get, "/v{}/componentTypes"},
    {"get_components",
     "org_id, component_type_id, offset, len, order_by='LAST_VALIDATED_ON', order='ASC', with_wrapper=False",
     Verb::Get, "/v{}/organization/{}/components", "org_id", "-org_id"},
    {.name = "create_components",
     .verb = Verb::Put,
     .path = "/v{}/organization/{}/components",
     .path_args = "org_id",
     .query = "-org_id",
     .result = "CreateComponentsCommand",
     .flags = cv::ep::ParamsAsBody,
     .custom = cv::ep::named<create_components>},
    {"activate_components", "org_id, components_json", Verb::Post, "/v{}/organization/{}/components/activate",
     "org_id", nullptr, "components_json"},
    {"deactivate_components", "org_id, components_json", Verb::Post, "/v{}/organization/{}/components/deactivate",
     "org_id", nullptr, "components_json"},
    {"delete_components", "org_id, components_json", Verb::Post, "/v{}/organization/{}/components/delete", "org_id",
     nullptr, "components_json"},
    {"get_component_version_range", "id", Verb::Get, "/v{}/componentVersionRange", nullptr, "*"},

    // Organizations and their configurations.
    {"create_organization", "body", Verb::Put, "/v{}/organizations", nullptr, nullptr, "body"},
    {"update_organization", "org_id, body", Verb::Post, "/v{}/organization/{}", "org_id", nullptr, "body"},
    {"get_all_organizations",
     "offset=None, len=None, orderBy='ID', order='ASC', active=None, filterText=None, with_wrapper=False", Verb::Get,
     "/v{}/organizations", nullptr, "*"},
    {"get_organization_configuration", "org_id", Verb::Get, "/v{}/organization/{}/configs", "org_id"},
    {"update_organization_configuration", "org_id, body", Verb::Post, "/v{}/organization/{}/configs", "org_id",
     nullptr, "body"},
    {"get_organization_global_configurations", "", Verb::Get, "/v{}/organizations/globalConfigs"},
    {"update_organization_global_configurations", "body", Verb::Post, "/v{}/organizations/globalConfigs", nullptr,
     nullptr, "body"},

    // Users.
    {"create_user", "org_id, body", Verb::Put, "/v{}/organization/{}/users", "org_id", nullptr, "body"},
    {"update_user_password", "org_id, user_id, body", Verb::Post, "/v{}/organization/{}/user/{}/updatePassword",
     "org_id, user_id", nullptr, "body"},
    {"get_all_users",
     "org_id, offset=None, len=None, order_by='ID', order='ASC', active=None, filter_text=None, deleted=None, "
     "with_wrapper=False",
     Verb::Get, "/v{}/organization/{}/users", "org_id", "-org_id"},
    {"get_user", "org_id, user_id", Verb::Get, "/v{}/organization/{}/user/{}", "org_id, user_id"},
    {"update_user", "org_id, user_id, body", Verb::Post, "/v{}/organization/{}/user/{}", "org_id, user_id", nullptr,
     "body"},
    {"deactivate_users", "org_id, body", Verb::Post, "/v{}/organization/{}/users/deactivate", "org_id", nullptr,
     "body"},
    {"delete_user", "org_id, user_id", Verb::Delete, "/v{}/organization/{}/user/{}", "org_id, user_id"},
    {"delete_users", "org_id, body", Verb::Post, "/v{}/organization/{}/users/delete", "org_id", nullptr, "body"},

    // Groups, roles and directory service.
    {"create_group", "org_id, body", Verb::Put, "/v{}/organization/{}/groups", "org_id", nullptr, "body"},
    {"get_all_groups",
     "org_id, offset=None, len=None, order_by='ID', order='ASC', filter_text=None, deleted=None, with_wrapper=False",
     Verb::Get, "/v{}/organization/{}/groups", "org_id", "-org_id"},
    {"get_group", "org_id, group_id", Verb::Get, "/v{}/organization/{}/group/{}", "org_id, group_id"},
    {"update_group", "org_id, group_id, body", Verb::Post, "/v{}/organization/{}/group/{}", "org_id, group_id",
     nullptr, "body"},
    {"delete_group", "org_id, group_id", Verb::Delete, "/v{}/organization/{}/group/{}", "org_id, group_id"},
    {"delete_groups", "org_id, body", Verb::Post, "/v{}/organization/{}/groups/delete", "org_id", nullptr, "body"},
    {.name = "get_all_user_roles", .sig = "", .verb = Verb::Get, .path = "/v{}/roles", .flags = cv::ep::Json},
    {"is_ldap_enabled", "", Verb::Get, "/v{}/ldap"},

    // Login and action audits, user actions. The time-frame audits keep the key "len_".
    {"get_all_login_audits",
     "org_id, offset=None, len_=None, sort_field=None, sort_order=None, start_time=0, end_time=-1", Verb::Get,
     "/v{}/metrics/{}/loginAudits", "org_id", "-org_id"},
    {"get_all_action_audits",
     "org_id, offset=None, len_=None, sort_field=None, sort_order=None, start_time=0, end_time=-1", Verb::Get,
     "/v{}/metrics/{}/actionAudits", "org_id", "-org_id"},
    {"get_all_user_actions_for_user",
     "user_id, org_id, offset=None, len=None, sort_field='TIME', sort_order=None, with_wrapper=False", Verb::Get,
     "/v{}/organization/{}/user/{}/listActions", "org_id, user_id", "-user_id, org_id"},
    {"get_all_user_actions_for_org",
     "org_id, offset=None, len=None, sort_field='TIME', sort_order=None, with_wrapper=False", Verb::Get,
     "/v{}/organization/{}/users/listActions", "org_id", "-org_id"},
    {"get_all_user_actions_requested_by_user",
     "user_id, org_id, offset=None, len=None, sort_field='TIME', sort_order=None, with_wrapper=False", Verb::Get,
     "/v{}/organization/{}/user/{}/listActionsRequested", "org_id, user_id", "-user_id, org_id"},
    {"get_all_login_audits_for_user",
     "user_id, org_id, offset=None, len=None, sort_field=None, sort_order=None, with_wrapper=False", Verb::Get,
     "/v{}/organization/{}/user/{}/listLogins", "org_id, user_id", "-user_id, org_id"},
    {"get_all_login_audits_for_org",
     "org_id, offset=None, len=None, sort_field=None, sort_order=None, with_wrapper=False", Verb::Get,
     "/v{}/organization/{}/users/listLogins", "org_id", "-org_id"},

    // Active sessions and user metrics.
    {"get_all_active_user_sessions_for_org",
     "org_id, offset=None, len=None, sort_field='EXPIRY_TIME', sort_order='DESC', with_wrapper=False", Verb::Get,
     "/v{}/sessions/{}/active", "org_id", "-org_id"},
    {"get_all_active_user_sessions_for_all_orgs",
     "offset=None, len=None, sort_field='EXPIRY_TIME', sort_order='DESC', with_wrapper=False", Verb::Get,
     "/v{}/sessions/active", nullptr, "*"},
    {"get_users_not_belonging_to_group", "org_id, offset, len, sort_field, sort_order, group", Verb::Get,
     "/v{}/metrics/{}/usersNotInGroup", "org_id", "-org_id"},
    {"get_logged_in_users", "org_id, offset, len, sort_field, sort_order, group, start_time, end_time", Verb::Get,
     "/v{}/metrics/{}/loggedInUsers", "org_id", "-org_id"},
    {"get_user_with_no_login_activity", "org_id, offset, len, sort_field, sort_order, group, start_time, end_time",
     Verb::Get, "/v{}/metrics/{}/notLoggedInUsers", "org_id", "-org_id"},
    {"get_users_created_during_time_frame",
     "org_id, group, offset, len, sort_field, sort_order, start_time, end_time", Verb::Get,
     "/v{}/metrics/{}/usersCreated", "org_id", "-org_id"},
};

const nxl::Table table{"security", rows};

}  // namespace
