// Endpoint methods of the provisioning application: agents and deployments.
#include "nxl_api/nxl_api.hpp"

namespace {

using cv::ep::Row;
using cv::ep::Verb;

// get_deployment, update_deployment and delete_deployment share /v{}/deployment/{} and differ only
// in verb; the load-time duplicate check compares method names only, so shared paths are allowed.
// start_deployment("d-1", "a-1") with api_version 1 posts to /v1/deployment/d-1/start, keeps
// deployment_id out of get_params and hands it plx_agent_id. That row and stop_deployment name
// DeploymentStartStopCommand as their result, a Command subclass that NB_MODULE builds only after
// ApiClient, so that class does not exist yet when this table is added. scale_deployment sends
// num_instances to get_params the same way.
const Row rows[] = {
    {.name = "return_all_provisioning_agents",
     .sig = "organization, offset, len, order_by, order, version=None, with_wrapper=False", .verb = Verb::Get,
     .path = "/v{}/plxAgents", .query = "*"},
    {.name = "return_all_provisioning_agent_versions", .sig = "organization, offset, len, with_wrapper=False",
     .verb = Verb::Get, .path = "v{}/plxAgents/versions", .query = "*"},
    {.name = "get_provisioning_agent", .sig = "agent_id", .verb = Verb::Get, .path = "/v{}/plxAgent/{}",
     .path_args = "agent_id"},
    {.name = "delete_provisioning_agent", .sig = "agent_id", .verb = Verb::Delete, .path = "/v{}/plxAgent/{}",
     .path_args = "agent_id"},
    {.name = "return_all_deployments",
     .sig = "organization, offset, len, order_by, order, plx_agent_id, deployment_status, with_wrapper=False",
     .verb = Verb::Get, .path = "/v{}/deployments", .query = "*"},
    {.name = "get_deployment", .sig = "deployment_id", .verb = Verb::Get, .path = "/v{}/deployment/{}",
     .path_args = "deployment_id"},
    {.name = "get_deployments_by_status",
     .sig = "organization, offset, len, order_by, order, deployment_status, with_wrapper=False", .verb = Verb::Get,
     .path = "/v{}/deployments/byStatus", .query = "*"},
    {.name = "get_deployment_status", .sig = "organization, offset, len, with_wrapper=False", .verb = Verb::Get,
     .path = "/v{}/deployments/status", .query = "*"},
    {.name = "create_deployment", .sig = "body", .verb = Verb::Put, .path = "/v{}/deployments", .body = "body"},
    {.name = "update_deployment", .sig = "deployment_id, body", .verb = Verb::Post, .path = "/v{}/deployment/{}",
     .path_args = "deployment_id", .body = "body"},
    {.name = "scale_deployment", .sig = "deployment_id, num_instances", .verb = Verb::Post,
     .path = "/v{}/deployment/{}/scale", .path_args = "deployment_id", .query = "-deployment_id"},
    {.name = "start_deployment", .sig = "deployment_id, plx_agent_id", .verb = Verb::Post,
     .path = "/v{}/deployment/{}/start", .path_args = "deployment_id", .query = "-deployment_id",
     .result = "DeploymentStartStopCommand"},
    {.name = "stop_deployment", .sig = "deployment_id", .verb = Verb::Post, .path = "/v{}/deployment/{}/stop",
     .path_args = "deployment_id", .result = "DeploymentStartStopCommand"},
    {.name = "deployments_acknowledge_errors", .sig = "body", .verb = Verb::Post,
     .path = "/v{}/deployments/acknowledgeErrors", .body = "body"},
    {.name = "delete_deployment", .sig = "deployment_id", .verb = Verb::Delete, .path = "/v{}/deployment/{}",
     .path_args = "deployment_id"},
    {.name = "delete_deployments", .sig = "body", .verb = Verb::Post, .path = "/v{}/deployments/deleteDeployments",
     .body = "body"},
    {.name = "get_provisioning_agent_acl", .sig = "plx_agent_id", .verb = Verb::Get, .path = "/v{}/plxAgent/{}/acl",
     .path_args = "plx_agent_id"},
    {.name = "set_provisioning_agent_acl", .sig = "plx_agent_id, plx_agent_acl_json", .verb = Verb::Post,
     .path = "/v{}/plxAgent/{}/acl", .path_args = "plx_agent_id", .body = "plx_agent_acl_json"},
    {.name = "update_provisioning_agent_permissions", .sig = "body, plx_agent_id, subject_id", .verb = Verb::Post,
     .path = "/v{}/plxAgent/{}/permissions/{}", .path_args = "plx_agent_id, subject_id", .body = "body"},
    {.name = "get_deployment_acl", .sig = "deployment_id", .verb = Verb::Get, .path = "/v{}/deployment/{}/acl",
     .path_args = "deployment_id"},
    {.name = "set_deployment_acl", .sig = "deployment_id, deployment_acl_json", .verb = Verb::Post,
     .path = "/v{}/deployment/{}/acl", .path_args = "deployment_id", .body = "deployment_acl_json"},
    {.name = "update_deployment_permissions", .sig = "body, deployment_id, subject_id", .verb = Verb::Post,
     .path = "/v{}/deployment/{}/permissions/{}", .path_args = "deployment_id, subject_id", .body = "body"},
};

// Registers the rows under "provisioning" with the default api_version attribute. Among the
// notification, pipelinestore, policy and provisioning tables these methods come last, since
// "provisioning" sorts after "policy" at the second letter. The registry is a function-local
// static, so it exists before this registrar pushes to it, whatever file's initialisers run first.
const nxl::Table table{"provisioning", rows};

}  // namespace
