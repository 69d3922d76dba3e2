// Endpoint methods of the topology application: topologies and their commits.
#include "nxl_api/nxl_api.hpp"

namespace {

using cv::ep::Row;
using cv::ep::Verb;

// Write methods carry their JSON in one named argument sent as the body. import_topologies instead
// uploads topologies_file and takes four update flags plus force_import, all False by default.
// publish_topology is the only row that renames an argument: commit_message is sent under the
// query key commitMessage. update_topology_permissions fills two path slots, topology_id then
// subject_id, so reordering its path_args swaps the URL segments. create_topology uses PUT on the
// collection path, while update_topology POSTs to one commit.
const Row rows[] = {
    {.name = "return_all_topologies",
     .sig = "organization, offset, len, order_by, order, with_wrapper=False, filter_text=None", .verb = Verb::Get,
     .path = "/v{}/topologies", .query = "*"},
    {.name = "get_topology_for_commit_id", .sig = "commit_id, organization=None, validate=None", .verb = Verb::Get,
     .path = "/v{}/topology/{}", .path_args = "commit_id", .query = "-commit_id"},
    {.name = "get_topology_commits",
     .sig = "topology_id, organization, offset=0, len=-1, order='ASC', with_wrapper=False", .verb = Verb::Get,
     .path = "v{}/topology/{}/log", .path_args = "topology_id", .query = "-topology_id"},
    {.name = "create_topology", .sig = "topology_json", .verb = Verb::Put, .path = "/v{}/topologies",
     .body = "topology_json"},
    {.name = "create_topology_draft", .sig = "commit_id", .verb = Verb::Post, .path = "/v{}/topology/{}/createDraft",
     .path_args = "commit_id"},
    {.name = "update_topology", .sig = "commit_id, topology_json", .verb = Verb::Post, .path = "/v{}/topology/{}",
     .path_args = "commit_id", .body = "topology_json"},
    {.name = "validate_topology", .sig = "commit_id", .verb = Verb::Post, .path = "/v{}/topology/{}/validate",
     .path_args = "commit_id"},
    {.name = "import_topologies",
     .sig = "topologies_file, force_import=False, update_num_instances=False, update_runtime_parameters=False, "
            "update_labels=False, update_migrate_offsets=False",
     .verb = Verb::Post, .path = "/v{}/topologies/importTopologies", .query = "-topologies_file",
     .upload = "topologies_file"},
    {.name = "export_topologies", .sig = "body=None", .verb = Verb::Post, .path = "/v{}/topologies/exportTopologies",
     .body = "body"},
    {.name = "delete_topologies", .sig = "topologies_json", .verb = Verb::Post,
     .path = "/v{}/topologies/deleteTopologies", .body = "topologies_json"},
    {.name = "delete_topology_versions", .sig = "commits_json", .verb = Verb::Post,
     .path = "/v{}/topologies/deleteTopologyVersions", .body = "commits_json"},
    {.name = "publish_topology", .sig = "commit_id, commit_message", .verb = Verb::Post,
     .path = "/v{}/topology/{}/publish", .path_args = "commit_id", .query = "commitMessage=commit_message"},
    {.name = "get_topology_acl", .sig = "topology_id", .verb = Verb::Get, .path = "/v{}/topology/{}/acl",
     .path_args = "topology_id"},
    {.name = "set_topology_acl", .sig = "topology_id, topology_acl_json", .verb = Verb::Post,
     .path = "/v{}/topology/{}/acl", .path_args = "topology_id", .body = "topology_acl_json"},
    {.name = "update_topology_permissions", .sig = "body, topology_id, subject_id", .verb = Verb::Post,
     .path = "/v{}/topology/{}/permissions/{}", .path_args = "topology_id, subject_id", .body = "body"},
};

// Groups the rows under the name "topology"; like the timeseries table, it passes no third
// argument.
const nxl::Table table{"topology", rows};

}  // namespace
