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
// The function runs in place of a plain row: it copies the arguments gathered by the endpoint into
// a new dict and adds "organization", holding the value of org_id, so that the key lands in name
// order among the others. It then turns that dict into the request body, builds the path from
// org_id and sends the request.
nb::object create_components(const Endpoint& ep, CreateComponents::Args a) {
    // `given` is walked with PyDict_Next below. The function keeps this reference until it
    // returns, so the borrowed keys and values stay valid throughout the loop.
    nb::object given = ep.parameters(a);
    nb::handle key = CV_ID("organization");
    // A fresh dict is built rather than `given` being changed, because where a key goes depends on
    // insertion order, and "organization" must be inserted between existing keys.
    nb::dict parameters;
    // The flag makes "organization" go in exactly once: either before the first key that sorts
    // after it, or at the end.
    bool placed = false;
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    // Keys come out in `given`'s insertion order. Each key is copied with its value after any
    // insertion at that point, so a copied key keeps its place relative to "organization".
    while (PyDict_Next(given.ptr(), &pos, &k, &v)) {
        // PyUnicode_Compare is greater than zero only when the current key sorts after
        // "organization". Suppose the keys are "active", "component_type" and
        // "number_of_components". Every one sorts before it: "a", "c" and "n" all come ahead of
        // "o". So the test never passes and the key is added after the loop. A key such as "page"
        // would put "organization" just ahead of it.
        if (!placed && PyUnicode_Compare(k, key.ptr()) > 0) {
            parameters[key] = a.get<"org_id">();
            placed = true;
        }
        // The dict takes new references to the borrowed key and value, so they outlive the loop.
        parameters[nb::handle(k)] = nb::handle(v);
    }
    // This is reached when no key sorts after "organization", including when `given` is empty. The
    // key then goes last, which still keeps name order.
    if (!placed)
        parameters[key] = a.get<"org_id">();
    // The row carries ParamsAsBody, and get_params receives the merged dict. So the organization
    // reaches the body under "organization", besides being placed in the path.
    nb::object body = ep.get_params(parameters, a);
    // ep.path fills "/v{}/organization/{}/components" from the arguments. Per the row's path_args,
    // org_id goes into the second placeholder.
    nb::object endpoint = ep.path(a);
    // The request goes out with the path and the body, with None in the slot between them.
    // ep.result then shapes the response; the row names CreateComponentsCommand as its result.
    return ep.result(a, ep.send(a, endpoint, nb::none(), body));
}

// Each path's first "{}" takes the API version, and each later one takes a path_args name in
// path_args' order, which need not match sig. For example, get_all_user_actions_for_user lists
// user_id first in sig. Its path_args, however, are "org_id, user_id", matching
// "organization/{}/user/{}". Queries starting with "-" list the same names as path_args, and "*"
// occurs only on rows without path_args. The create_components row has no .sig: the arguments of
// its custom function are declared by CreateComponents above.
const Row rows[] = {
    // Current user, add-ons and components.
    {.name = "get_available_add_ons", .sig = "", .verb = Verb::Get, .path = "/v{}/currentUser/availableAddOns"},
    {.name = "get_current_user", .sig = "", .verb = Verb::Get, .path = "/v{}/currentUser"},
    {.name = "get_component_types", .sig = "", .verb = Verb::Get, .path = "/v{}/componentTypes"},
    {.name = "get_components",
     .sig = "org_id, component_type_id, offset, len, order_by='LAST_VALIDATED_ON', order='ASC', with_wrapper=False",
     .verb = Verb::Get, .path = "/v{}/organization/{}/components", .path_args = "org_id", .query = "-org_id"},
    {.name = "create_components",
     .verb = Verb::Put,
     .path = "/v{}/organization/{}/components",
     .path_args = "org_id",
     .query = "-org_id",
     .result = "CreateComponentsCommand",
     .flags = cv::ep::ParamsAsBody,
     .custom = cv::ep::named<create_components>},
    {.name = "activate_components", .sig = "org_id, components_json", .verb = Verb::Post,
     .path = "/v{}/organization/{}/components/activate", .path_args = "org_id", .body = "components_json"},
    {.name = "deactivate_components", .sig = "org_id, components_json", .verb = Verb::Post,
     .path = "/v{}/organization/{}/components/deactivate", .path_args = "org_id", .body = "components_json"},
    {.name = "delete_components", .sig = "org_id, components_json", .verb = Verb::Post,
     .path = "/v{}/organization/{}/components/delete", .path_args = "org_id", .body = "components_json"},
    {.name = "get_component_version_range", .sig = "id", .verb = Verb::Get, .path = "/v{}/componentVersionRange",
     .query = "*"},

    // Organizations and their configurations.
    {.name = "create_organization", .sig = "body", .verb = Verb::Put, .path = "/v{}/organizations", .body = "body"},
    {.name = "update_organization", .sig = "org_id, body", .verb = Verb::Post, .path = "/v{}/organization/{}",
     .path_args = "org_id", .body = "body"},
    {.name = "get_all_organizations",
     .sig = "offset=None, len=None, orderBy='ID', order='ASC', active=None, filterText=None, with_wrapper=False",
     .verb = Verb::Get, .path = "/v{}/organizations", .query = "*"},
    {.name = "get_organization_configuration", .sig = "org_id", .verb = Verb::Get,
     .path = "/v{}/organization/{}/configs", .path_args = "org_id"},
    {.name = "update_organization_configuration", .sig = "org_id, body", .verb = Verb::Post,
     .path = "/v{}/organization/{}/configs", .path_args = "org_id", .body = "body"},
    {.name = "get_organization_global_configurations", .sig = "", .verb = Verb::Get,
     .path = "/v{}/organizations/globalConfigs"},
    {.name = "update_organization_global_configurations", .sig = "body", .verb = Verb::Post,
     .path = "/v{}/organizations/globalConfigs", .body = "body"},

    // Users.
    {.name = "create_user", .sig = "org_id, body", .verb = Verb::Put, .path = "/v{}/organization/{}/users",
     .path_args = "org_id", .body = "body"},
    {.name = "update_user_password", .sig = "org_id, user_id, body", .verb = Verb::Post,
     .path = "/v{}/organization/{}/user/{}/updatePassword", .path_args = "org_id, user_id", .body = "body"},
    {.name = "get_all_users",
     .sig = "org_id, offset=None, len=None, order_by='ID', order='ASC', active=None, filter_text=None, deleted=None, "
            "with_wrapper=False",
     .verb = Verb::Get, .path = "/v{}/organization/{}/users", .path_args = "org_id", .query = "-org_id"},
    {.name = "get_user", .sig = "org_id, user_id", .verb = Verb::Get, .path = "/v{}/organization/{}/user/{}",
     .path_args = "org_id, user_id"},
    {.name = "update_user", .sig = "org_id, user_id, body", .verb = Verb::Post, .path = "/v{}/organization/{}/user/{}",
     .path_args = "org_id, user_id", .body = "body"},
    {.name = "deactivate_users", .sig = "org_id, body", .verb = Verb::Post,
     .path = "/v{}/organization/{}/users/deactivate", .path_args = "org_id", .body = "body"},
    {.name = "delete_user", .sig = "org_id, user_id", .verb = Verb::Delete, .path = "/v{}/organization/{}/user/{}",
     .path_args = "org_id, user_id"},
    {.name = "delete_users", .sig = "org_id, body", .verb = Verb::Post, .path = "/v{}/organization/{}/users/delete",
     .path_args = "org_id", .body = "body"},

    // Groups, roles and directory service.
    {.name = "create_group", .sig = "org_id, body", .verb = Verb::Put, .path = "/v{}/organization/{}/groups",
     .path_args = "org_id", .body = "body"},
    {.name = "get_all_groups",
     .sig = "org_id, offset=None, len=None, order_by='ID', order='ASC', filter_text=None, deleted=None, "
            "with_wrapper=False",
     .verb = Verb::Get, .path = "/v{}/organization/{}/groups", .path_args = "org_id", .query = "-org_id"},
    {.name = "get_group", .sig = "org_id, group_id", .verb = Verb::Get, .path = "/v{}/organization/{}/group/{}",
     .path_args = "org_id, group_id"},
    {.name = "update_group", .sig = "org_id, group_id, body", .verb = Verb::Post,
     .path = "/v{}/organization/{}/group/{}", .path_args = "org_id, group_id", .body = "body"},
    {.name = "delete_group", .sig = "org_id, group_id", .verb = Verb::Delete, .path = "/v{}/organization/{}/group/{}",
     .path_args = "org_id, group_id"},
    {.name = "delete_groups", .sig = "org_id, body", .verb = Verb::Post, .path = "/v{}/organization/{}/groups/delete",
     .path_args = "org_id", .body = "body"},
    {.name = "get_all_user_roles", .sig = "", .verb = Verb::Get, .path = "/v{}/roles", .flags = cv::ep::Json},
    {.name = "is_ldap_enabled", .sig = "", .verb = Verb::Get, .path = "/v{}/ldap"},

    // Login and action audits, user actions. The time-frame audits keep the key "len_".
    {.name = "get_all_login_audits",
     .sig = "org_id, offset=None, len_=None, sort_field=None, sort_order=None, start_time=0, end_time=-1",
     .verb = Verb::Get, .path = "/v{}/metrics/{}/loginAudits", .path_args = "org_id", .query = "-org_id"},
    {.name = "get_all_action_audits",
     .sig = "org_id, offset=None, len_=None, sort_field=None, sort_order=None, start_time=0, end_time=-1",
     .verb = Verb::Get, .path = "/v{}/metrics/{}/actionAudits", .path_args = "org_id", .query = "-org_id"},
    {.name = "get_all_user_actions_for_user",
     .sig = "user_id, org_id, offset=None, len=None, sort_field='TIME', sort_order=None, with_wrapper=False",
     .verb = Verb::Get, .path = "/v{}/organization/{}/user/{}/listActions", .path_args = "org_id, user_id",
     .query = "-user_id, org_id"},
    {.name = "get_all_user_actions_for_org",
     .sig = "org_id, offset=None, len=None, sort_field='TIME', sort_order=None, with_wrapper=False", .verb = Verb::Get,
     .path = "/v{}/organization/{}/users/listActions", .path_args = "org_id", .query = "-org_id"},
    {.name = "get_all_user_actions_requested_by_user",
     .sig = "user_id, org_id, offset=None, len=None, sort_field='TIME', sort_order=None, with_wrapper=False",
     .verb = Verb::Get, .path = "/v{}/organization/{}/user/{}/listActionsRequested", .path_args = "org_id, user_id",
     .query = "-user_id, org_id"},
    {.name = "get_all_login_audits_for_user",
     .sig = "user_id, org_id, offset=None, len=None, sort_field=None, sort_order=None, with_wrapper=False",
     .verb = Verb::Get, .path = "/v{}/organization/{}/user/{}/listLogins", .path_args = "org_id, user_id",
     .query = "-user_id, org_id"},
    {.name = "get_all_login_audits_for_org",
     .sig = "org_id, offset=None, len=None, sort_field=None, sort_order=None, with_wrapper=False", .verb = Verb::Get,
     .path = "/v{}/organization/{}/users/listLogins", .path_args = "org_id", .query = "-org_id"},

    // Active sessions and user metrics.
    {.name = "get_all_active_user_sessions_for_org",
     .sig = "org_id, offset=None, len=None, sort_field='EXPIRY_TIME', sort_order='DESC', with_wrapper=False",
     .verb = Verb::Get, .path = "/v{}/sessions/{}/active", .path_args = "org_id", .query = "-org_id"},
    {.name = "get_all_active_user_sessions_for_all_orgs",
     .sig = "offset=None, len=None, sort_field='EXPIRY_TIME', sort_order='DESC', with_wrapper=False", .verb = Verb::Get,
     .path = "/v{}/sessions/active", .query = "*"},
    {.name = "get_users_not_belonging_to_group", .sig = "org_id, offset, len, sort_field, sort_order, group",
     .verb = Verb::Get, .path = "/v{}/metrics/{}/usersNotInGroup", .path_args = "org_id", .query = "-org_id"},
    {.name = "get_logged_in_users", .sig = "org_id, offset, len, sort_field, sort_order, group, start_time, end_time",
     .verb = Verb::Get, .path = "/v{}/metrics/{}/loggedInUsers", .path_args = "org_id", .query = "-org_id"},
    {.name = "get_user_with_no_login_activity",
     .sig = "org_id, offset, len, sort_field, sort_order, group, start_time, end_time", .verb = Verb::Get,
     .path = "/v{}/metrics/{}/notLoggedInUsers", .path_args = "org_id", .query = "-org_id"},
    {.name = "get_users_created_during_time_frame",
     .sig = "org_id, group, offset, len, sort_field, sort_order, start_time, end_time", .verb = Verb::Get,
     .path = "/v{}/metrics/{}/usersCreated", .path_args = "org_id", .query = "-org_id"},
};

// The table pairs the name "security" with the rows above. It is private to this file through the
// unnamed namespace and is built during static initialization.
const nxl::Table table{"security", rows};

}  // namespace
