// The module: its state, the registry of endpoint tables and NB_MODULE, which
// builds the classes with their members in their declared order.
#include "nxl_api/nxl_api.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace nxl {

cv::Module* mod = nullptr;
const cv::ep::Api* api = nullptr;

namespace {

struct TableEntry {
    const char* app;
    std::span<const cv::ep::Row> rows;
    const char* version;
};

// Every registered table, in registration order.
std::vector<TableEntry>& tables() {
    // Function-local so that registrars in any file may run first; plain data,
    // so nothing Python-related is destroyed at exit.
    static std::vector<TableEntry> registry;
    return registry;
}

}  // namespace

Table::Table(const char* app, std::span<const cv::ep::Row> rows, const char* version) {
    tables().push_back(TableEntry{app, rows, version});
}

nb::object format(const char* tpl, std::initializer_list<nb::handle> values) {
    nb::object method = cv::attr(nb::str(tpl), CV_ID("format"));
    return cv::vectorcall(method, values.begin(), values.size(), nb::handle());
}

nb::object requests_exception(nb::handle name) {
    return cv::attr(cv::attr(mod->lookup(CV_ID("requests")), CV_ID("exceptions")), name);
}

namespace {

// Endpoint tables in a fixed order, whatever order the linker ran the
// registrars in.
std::vector<TableEntry> ordered_tables() {
    std::vector<TableEntry> out = tables();
    auto key = [](const TableEntry& t) {
        return std::make_tuple(std::string(t.app ? t.app : ""), std::string(t.rows.empty() ? "" : t.rows.front().name));
    };
    std::stable_sort(out.begin(), out.end(), [&](const TableEntry& x, const TableEntry& y) { return key(x) < key(y); });
    return out;
}

// The endpoint forms, one per client attribute that versions the paths; made
// while the module loads and kept with it.
const cv::ep::Api& api_for(std::vector<const cv::ep::Api*>& made, const char* version) {
    for (const cv::ep::Api* a : made)
        if (std::strcmp(a->version_attr, version) == 0)
            return *a;
    made.push_back(new cv::ep::Api{
        .mod = mod, .sorted_params = api->sorted_params, .pass_app = api->pass_app, .version_attr = version});
    return *made.back();
}

void add_endpoint_tables(cv::ClassBuilder& cls) {
    std::vector<const cv::ep::Api*> made{api};
    for (const TableEntry& t : ordered_tables()) {
        for (const cv::ep::Row& row : t.rows) {
            if (cls.contains(row.name)) {
                cv::raise_format(PyExc_RuntimeError, "%s.%s is defined twice (table of %s)", cls.qualname().c_str(),
                                 row.name, t.app ? t.app : "no application");
            }
        }
        cv::ep::add(cls, api_for(made, t.version), t.app, t.rows);
    }
}

const char* const client_doc =
    "API client of one Nexalon server instance.\n"
    "\n"
    "Args:\n"
    "    server_url (:obj:`str`): URL of the Nexalon server.\n"
    "    username (:obj:`str`): Nexalon user name.\n"
    "    password (:obj:`str`): Nexalon password.\n"
    "    api_version (:obj:`int`, optional): Version of the REST API. Default: ``DEFAULT_NXL_API_VERSION``.\n"
    "    zqp_api_version (:obj:`int`, optional): Version of the data-protection REST API.\n"
    "        Default: ``DEFAULT_ZQP_API_VERSION``.\n"
    "    session_attributes (:obj:`dict`, optional): Attributes set on the client's\n"
    "        :py:class:`requests.Session` after the required headers, e.g. ``{'verify': False}``.\n"
    "        Default: ``None``.\n";

const char* const command_doc =
    "Result of one call to the Nexalon server.\n"
    "\n"
    "Args:\n"
    "    api_client: The client that made the call.\n"
    "    response (:py:class:`requests.Response`): The response to the call.\n";

const char* const admin_doc =
    "API client of a Nexalon server's administration tool.\n"
    "\n"
    "Args:\n"
    "    base_url (:obj:`str`): URL of the administration tool.\n"
    "    username (:obj:`str`): User name for the Basic log-in.\n"
    "    password (:obj:`str`): Password for the Basic log-in.\n"
    "    api_version (:obj:`int`, optional): Version of the REST API. Default: ``DEFAULT_NXL_API_VERSION``.\n";

}  // namespace

}  // namespace nxl

NB_MODULE(nxl_api, m) {
    using namespace nxl;
    // The kit is only ever found relative to the package that holds this
    // module: loaded outside it, a top-level "utils" or "exceptions" would be
    // whatever the caller's path holds. Checked before anything of an earlier
    // load is replaced.
    mod = cv::Module::in_package(m, "nxl_models");
    api = new cv::ep::Api{.mod = mod, .sorted_params = true, .pass_app = true, .version_attr = "api_version"};
    mod->set("__doc__", nb::str("Abstractions to interact with the NXL REST API."));

    mod->import({"base64", "json", "logging", "requests"});
    mod->import((mod->package() + ".nxl_models").c_str(), "nxl_models");
    // Inside this module ConnectionError is the kit's; the HTTP library's is
    // always reached as requests.exceptions.ConnectionError.
    mod->import_from("exceptions", {"ConnectionError", "DeploymentInactiveError", "InvalidCredentialsError",
                                    "JobInactiveError", "JobRunnerError", "MultipleIssuesError"});
    mod->import_from("frw_api", {"ConnectError", "RunError", "RunningError", "StartError"});
    mod->import_from("utils", {"FRW_DEFAULT_EXECUTION_MODE", "get_params", "join_url_parts", "wait_for_condition"});

    mod->make_logger();
    mod->set("DEFAULT_NXL_API_VERSION", nb::int_(1));
    mod->set("DEFAULT_ZQP_API_VERSION", nb::int_(2));
    cv::http::set_required_headers(*mod, "plx");
    cv::http::init_keep_on_server(*mod, "_keep_token_on_server", "ApiClient.login.<locals>.rebuild_auth",
                                  {"X-CV-User-Auth-Token"});

    // Defaults that name the constants above are captured while the classes
    // are built, so rebinding a constant later leaves them as they are.
    cv::ClassBuilder client(*mod, "ApiClient", {}, client_doc);
    add_client_init(client);
    add_client_requests(client);
    add_client_waits(client);
    add_client_reads(client);
    add_endpoint_tables(client);
    client.build();

    cv::ClassBuilder command(*mod, "Command", {}, command_doc);
    add_command_init(command);
    command.build();

    // Each subclass finds its base by the module name "Command".
    struct Subclass {
        const char* name;
        const char* doc;
        void (*add)(cv::ClassBuilder&);
    };
    const Subclass subclasses[] = {
        {"CreateComponentsCommand", "Command to interact with the response from create_components.",
         add_create_components},
        {"StartJobsCommand", "Command returned when using startJobs endpoint.", add_start_jobs},
        {"JobStartStopCommand", "Command to interact with the response of Start/Stop Job.", add_job_command},
        {"DeploymentStartStopCommand", "Command to interact with the response of Start/Stop Deployment.",
         add_deployment_command},
    };
    for (const Subclass& sub : subclasses) {
        cv::ClassBuilder cls(*mod, sub.name, {mod->lookup(CV_ID("Command"))}, sub.doc);
        sub.add(cls);
        cls.build();
    }

    cv::ClassBuilder admin(*mod, "AdminToolApiClient", {}, admin_doc);
    add_admin_tool(admin);
    admin.build();
}
