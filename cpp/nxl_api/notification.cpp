// Endpoint methods of the notification application: event subscriptions,
// external-action audits and alerts.
#include "nxl_api/nxl_api.hpp"

namespace {

using cv::ep::Row;
using cv::ep::Verb;

// Each row becomes one ApiClient method whose Python parameters are `.sig` after self; the first
// {} of `.path` takes the client's api_version and later {} take `.path_args` in order, each
// percent-encoded as one segment. For example, with api_version 1, get_resource_alerts("r 1")
// requests /v1/alerts/resource/r%201, and "-resource_id" keeps that argument out of what
// get_params receives, while the paging, order and status arguments go to it. A name already bound
// on ApiClient, by the core methods or another table, makes the import raise RuntimeError.
const Row rows[] = {
    {.name = "get_all_event_subscriptions", .sig = "organization, offset, len, order_by, order, with_wrapper=False",
     .verb = Verb::Get, .path = "/v{}/eventsub", .query = "*"},
    {.name = "create_event_subscription", .sig = "body", .verb = Verb::Put, .path = "/v{}/eventsub/createEventSub",
     .body = "body"},
    {.name = "update_event_subscription", .sig = "body", .verb = Verb::Post, .path = "/v{}/eventsub/updateEventSub",
     .body = "body"},
    // The identifier itself is the body: _post sends text as it is.
    {.name = "delete_event_subscription", .sig = "subscription_id", .verb = Verb::Post,
     .path = "/v{}/eventsub/deleteEventSub", .body = "subscription_id"},
    {.name = "event_subscription_acknowledge_error", .sig = "subscription_id", .verb = Verb::Post,
     .path = "/v{}/eventsub/ackEventSubError", .body = "subscription_id"},
    {.name = "get_all_subscription_audits",
     .sig = "offset=None, len_=None, order_by='CREATED_TIME', order='ASC', with_wrapper=False", .verb = Verb::Get,
     .path = "/v{}/externalActions/audits", .query = "*; len<len_"},
    {.name = "get_all_alerts",
     .sig = "offset=None, len=None, order_by='TRIGGERED_ON', order='ASC', alert_status='ACTIVE', filter_text=None, "
            "with_wrapper=False",
     .verb = Verb::Get, .path = "/v{}/alerts", .query = "*"},
    {.name = "acknowledge_alert", .sig = "body", .verb = Verb::Post, .path = "/v{}/alerts/ackAlerts",
     .body = "body"},
    {.name = "delete_alert", .sig = "body", .verb = Verb::Post, .path = "/v{}/alerts/deleteAlerts", .body = "body"},
    {.name = "get_resource_alerts",
     .sig = "resource_id, offset=None, len=None, order_by='TRIGGERED_ON', order='ASC', alert_status='ACTIVE', "
            "with_wrapper=False",
     .verb = Verb::Get, .path = "/v{}/alerts/resource/{}", .path_args = "resource_id", .query = "-resource_id"},
    {.name = "get_subscription_acl", .sig = "subscription_id", .verb = Verb::Get, .path = "/v{}/eventsub/{}/acl",
     .path_args = "subscription_id"},
    {.name = "set_subscription_acl", .sig = "subscription_id, subscription_acl_json", .verb = Verb::Post,
     .path = "/v{}/eventsub/{}/acl", .path_args = "subscription_id", .body = "subscription_acl_json"},
    {.name = "update_subscription_permissions", .sig = "body, subscription_id, subject_id", .verb = Verb::Post,
     .path = "/v{}/eventsub/{}/permissions/{}", .path_args = "subscription_id, subject_id", .body = "body"},
    {.name = "get_alert_acl", .sig = "alert_id", .verb = Verb::Get, .path = "/v{}/alerts/{}/acl",
     .path_args = "alert_id"},
    {.name = "set_alert_acl", .sig = "alert_id, alert_acl_json", .verb = Verb::Post, .path = "/v{}/alerts/{}/acl",
     .path_args = "alert_id", .body = "alert_acl_json"},
    {.name = "update_alert_permissions", .sig = "body, alert_id, subject_id", .verb = Verb::Post,
     .path = "/v{}/alerts/{}/permissions/{}", .path_args = "alert_id, subject_id", .body = "body"},
};

// Registers these rows during static initialisation under "notification", leaving the version at
// its default, so paths take the client's api_version rather than zqp_api_version. The registry is
// sorted by application name when the module loads, so among the notification, pipelinestore,
// policy and provisioning tables this one's methods are added to ApiClient first, whatever order
// the registrars ran in.
const nxl::Table table{"notification", rows};

}  // namespace
