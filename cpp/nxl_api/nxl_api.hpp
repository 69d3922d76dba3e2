// corvanta.sdk.nxl_api: the Nexalon client.
//
// Endpoint tables
// ---------------
// Each server application keeps its endpoint methods in a file of its own,
// cpp/nxl_api/<app>.cpp, holding one table of rows (cpp/runtime/endpoints.hpp)
// and one registrar. When the module loads it adds every registered table to
// ApiClient; no other file needs editing. For example:
//
//     #include "nxl_api/nxl_api.hpp"
//
//     namespace {
//     using cv::ep::Row;
//     using cv::ep::Verb;
//
//     const Row rows[] = {
//         // name, arguments after self, verb, path, path arguments, query rule
//         {"get_pipeline_commits",
//          "pipeline_id, organization=None, offset=None, len_=None, order='ASC', only_published=None, "
//          "with_wrapper=False",
//          Verb::Get, "/v{}/pipeline/{}/log", "pipeline_id", "-pipeline_id"},
//         // ... then body argument, result class, flags, upload argument, application:
//         // {"start_job", "job_id", Verb::Post, "/v{}/job/{}/start", "job_id", nullptr, nullptr,
//         //  "JobStartStopCommand", 0, nullptr, "jobrunner"},
//     };
//
//     const nxl::Table table{"pipelinestore", rows};
//     }  // namespace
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
// Members are added in the order of the application names; a method
// name bound twice makes the import fail, so parallel tables cannot silently
// shadow each other.
#pragma once

#include "runtime/endpoints.hpp"
#include "runtime/http.hpp"
#include "runtime/runtime.hpp"

#include <span>
#include <vector>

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

struct TableEntry {
    const char* app;
    std::span<const cv::ep::Row> rows;
    const char* version;
};

// Every registered table, in registration order.
std::vector<TableEntry>& tables();

// str.format on a template: "{}:{}".format(*values).
nb::object format(const char* tpl, std::initializer_list<nb::handle> values);

// requests.exceptions.<name>, looked up at call time.
nb::object requests_exception(nb::handle name);

// The signature of a method that takes nothing but self.
using SelfOnly = cv::Method<"">;

// What both client constructors do once they keep their arguments:
// client.session = requests.Session() with REQUIRED_HEADERS, read now.
void open_session(nb::handle client);

// Pieces of the core, one function per file; module.cpp calls them in the
// order the classes declare their members.
void add_client_init(cv::ClassBuilder& cls);        // __init__, login
void add_client_requests(cv::ClassBuilder& cls);    // _get .. disable_connection_pool
void add_client_waits(cv::ClassBuilder& cls);       // wait_for_job_status, wait_for_deployment_statuses
void add_client_reads(cv::ClassBuilder& cls);       // API descriptions, translations, server information
void add_command_init(cv::ClassBuilder& cls);       // Command(api_client, response)
void add_create_components(cv::ClassBuilder& cls);  // full_auth_token
void add_start_jobs(cv::ClassBuilder& cls);         // wait_for_pipelines
void add_job_command(cv::ClassBuilder& cls);        // JobStartStopCommand.wait_for_job_status
void add_deployment_command(cv::ClassBuilder& cls); // DeploymentStartStopCommand.wait_for_deployment_statuses
void add_admin_tool(cv::ClassBuilder& cls);         // the whole AdminToolApiClient
void add_admin_requests(cv::ClassBuilder& cls);     // its _delete .. _put

}  // namespace nxl
