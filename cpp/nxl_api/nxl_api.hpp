// corvanta.sdk.nxl_api: the Nexalon client.
//
// Endpoint tables
// ---------------
// Each server application keeps its endpoint methods in a file of its own,
// cpp/nxl_api/<app>.cpp, holding one table of rows (cv::ep::Row in
// cpp/runtime/endpoints.hpp, which documents every field) and one registrar.
// When the module loads it adds every registered table to ApiClient; no other
// file needs editing. Rows name their fields and leave out the ones they do
// not use. For example:
//
//     #include "nxl_api/nxl_api.hpp"
//
//     namespace {
//     using cv::ep::Row;
//     using cv::ep::Verb;
//
//     const Row rows[] = {
//         {.name = "get_pipeline_commits",
//          .sig = "pipeline_id, organization=None, offset=None, len_=None, order='ASC', only_published=None, "
//                 "with_wrapper=False",
//          .verb = Verb::Get, .path = "/v{}/pipeline/{}/log", .path_args = "pipeline_id", .query = "-pipeline_id"},
//         {.name = "start_job", .sig = "job_id", .verb = Verb::Post, .path = "/v{}/job/{}/start",
//          .path_args = "job_id", .result = "JobStartStopCommand"},
//         {.name = "upgrade_jobs", .sig = "job_ids", .verb = Verb::Post, .path = "/v{}/jobs/upgradeJobs",
//          .body = "job_ids"},
//     };
//
//     const nxl::Table table{"pipelinestore", rows};
//     }  // namespace
//
// `.sig` is the Python parameter list after self; `.path` fills its first
// placeholder with the API version (unless the row's flags say
// cv::ep::NoVersion) and the others with `.path_args`.
//
// A row whose method does more than one request has a body of its own, which
// reads its arguments by name and brings the signature, so the row has no
// `.sig` (see create_components in security.cpp):
//
//     using CreateComponents = cv::Method<"org_id, component_type, number_of_components, active=True">;
//     nb::object create_components(const cv::ep::Endpoint& ep, CreateComponents::Args a) {
//         ... a.get<"org_id">() ...
//     }
//     {.name = "create_components", .verb = Verb::Put, ..., .custom = cv::ep::named<create_components>},
//
// Adding an endpoint: add its row, rebuild, then regenerate the stubs
// (tools/gen_stubs.py).
//
// What the rows get from the module's endpoint form (nxl::api): get_params is
// handed every argument, "self" included, in ascending name order, and the
// request methods are called as self._get(app=..., endpoint=..., params=...,
// data=..., files=..., headers=...) with only the keywords the row has.
// Argument defaults may name module constants (FRW_DEFAULT_EXECUTION_MODE,
// DEFAULT_*): they are bound before ApiClient is built and captured then.
// The tables of the data-protection applications name the client attribute
// their paths take the version from: nxl::Table{"policy", rows, nxl::zqp}.
// Path arguments and the API version are percent-encoded as single segments
// ("", "." and ".." are refused); bodies that build a path of their own do the
// same through cv::path_segment.
//
// Tests: the `nxl_row` fixture of tests/conftest.py calls one method against
// a loopback server and checks the whole row on the wire, get_params included:
//     nxl_row("get_pipeline_commits", "p-1").check(
//         "GET", "/pipelinestore/rest/v1/pipeline/p-1/log", {"order": "ASC", "with_wrapper": False},
//         exclusions=("self", "pipeline_id"))
//
// Methods outside the tables read their arguments by name the same way:
//     using Init = cv::Method<"server_url, username, password, ...">;
//     nb::object client_init(const void*, Init::Args a) { ... a.get<"server_url">() ... }
//     cls.method(cv::fn<client_init>("__init__"));
//
// ApiClient's members come in one order, stated in module.cpp: the core
// methods in the order NB_MODULE adds them, then the tables by application
// name (two tables of one application by their first row's name), each in
// row order. A method name bound twice makes the import fail, so parallel
// tables cannot silently shadow each other.
#pragma once

#include "runtime/endpoints.hpp"
#include "runtime/http.hpp"
#include "runtime/runtime.hpp"

#include <initializer_list>
#include <span>

namespace nxl {

// Set when the module loads.
extern cv::Module* mod;
extern const cv::ep::Api* api;

// The client attribute holding the version of the data-protection applications.
inline constexpr const char* zqp = "zqp_api_version";

// Registers a table of ApiClient endpoint rows at static-initialisation time.
// `app` is the application of every row that does not name its own; `rows`
// must have static storage duration; `version` is the client attribute that
// fills the first placeholder of the paths.
struct Table {
    Table(const char* app, std::span<const cv::ep::Row> rows, const char* version = "api_version");
};

// str.format on a template: "{}:{}".format(*values).
nb::object format(const char* tpl, std::initializer_list<nb::handle> values);

// requests.exceptions.<name>, looked up at call time.
nb::object requests_exception(nb::handle name);

// The signature of a method that takes nothing but self.
using SelfOnly = cv::Method<"">;

// What both client constructors do once they keep their arguments:
// client.session = requests.Session() with REQUIRED_HEADERS, read now.
void open_session(nb::handle client);

// Pieces of the core; module.cpp calls them in the order the classes declare
// their members.
void add_client_init(cv::ClassBuilder& cls);         // __init__, login
void add_client_requests(cv::ClassBuilder& cls);     // _get .. disable_connection_pool
void add_client_waits(cv::ClassBuilder& cls);        // wait_for_job_status, wait_for_deployment_statuses
void add_client_reads(cv::ClassBuilder& cls);        // API descriptions, translations, server information
void add_command_init(cv::ClassBuilder& cls);        // Command(api_client, response)
void add_create_components(cv::ClassBuilder& cls);   // full_auth_token
void add_start_jobs(cv::ClassBuilder& cls);          // wait_for_pipelines
void add_job_command(cv::ClassBuilder& cls);         // JobStartStopCommand.wait_for_job_status
void add_deployment_command(cv::ClassBuilder& cls);  // DeploymentStartStopCommand.wait_for_deployment_statuses
void add_admin_tool(cv::ClassBuilder& cls);          // the whole AdminToolApiClient
void add_admin_requests(cv::ClassBuilder& cls);      // its _delete .. _put

}  // namespace nxl
