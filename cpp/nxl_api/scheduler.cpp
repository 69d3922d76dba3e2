// Endpoint methods of the scheduler application: scheduled tasks.
//
// The scheduler's methods take the API version as an argument of their own,
// `api_version`, and never read the client's; each path ends in the fixed
// name of the server page it stands for.
#include "nxl_api/nxl_api.hpp"

namespace {

using cv::ep::Row;
using cv::ep::Verb;

// The version comes from the method's own argument, as given: None too goes
// into the path, since these methods never read the client's version.
constexpr Row task_row(Row row) {
    row.version = "api_version";
    row.flags |= cv::ep::VersionAsGiven;
    return row;
}

const Row rows[] = {
    task_row({.name = "get_job_selection_types",
              .sig = "api_version",
              .verb = Verb::Get,
              .path = "/v{}/jobs/o:jobTypeSelector/pageId=SchedulerJobTypeSelectorPage"}),
    task_row({.name = "trigger_selection_info",
              .sig = "data, api_version",
              .verb = Verb::Post,
              .path = "/v{}/jobs/o:new/pageId=SchedulerJobCreatePage",
              .body = "data"}),
    task_row({.name = "get_scheduled_tasks",
              .sig = "order_by, offset, len, api_version",
              .verb = Verb::Get,
              .path = "/v{}/jobs/pageId=SchedulerJobListPage",
              .query = "-api_version"}),
    task_row({.name = "get_scheduled_task",
              .sig = "id, run_info, audit_info, api_version",
              .verb = Verb::Get,
              .path = "/v{}/jobs/{}/pageId=SchedulerJobManagePage",
              .path_args = "id",
              .query = "-id, api_version"}),
    task_row({.name = "create_scheduled_task",
              .sig = "data, api_version",
              .verb = Verb::Put,
              .path = "/v{}/jobs/pageId=SchedulerJobManagePage",
              .body = "data"}),
    task_row({.name = "update_scheduled_task",
              .sig = "data, id, api_version",
              .verb = Verb::Post,
              .path = "/v{}/jobs/{}/pageId=SchedulerJobManagePage",
              .path_args = "id",
              .body = "data"}),
    task_row({.name = "perform_action_on_scheduled_task",
              .sig = "id, action, api_version",
              .verb = Verb::Post,
              .path = "/v{}/jobs/{}/o:action/pageId=SchedulerJobManagePage",
              .path_args = "id",
              .query = "-id, api_version"}),
    // The access-control rows use the client's version, like every other application.
    {.name = "get_scheduled_task_acl",
     .sig = "scheduled_task_id",
     .verb = Verb::Get,
     .path = "/v{}/jobs/{}/acl",
     .path_args = "scheduled_task_id"},
    {.name = "set_scheduled_task_acl",
     .sig = "scheduled_task_id, scheduled_task_acl_json",
     .verb = Verb::Post,
     .path = "/v{}/jobs/{}/acl",
     .path_args = "scheduled_task_id",
     .body = "scheduled_task_acl_json"},
    {.name = "update_scheduled_task_permissions",
     .sig = "body, scheduled_task_id, subject_id",
     .verb = Verb::Post,
     .path = "/v{}/jobs/{}/permissions/{}",
     .path_args = "scheduled_task_id, subject_id",
     .body = "body"},
};

const nxl::Table table{"scheduler", rows};

}  // namespace
