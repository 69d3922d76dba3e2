// Endpoint methods of the data-protection policy application: protection
// policies and procedures. Its paths carry the client's zqp_api_version.
#include "nxl_api/nxl_api.hpp"

namespace {

using cv::ep::Row;
using cv::ep::Verb;

// The trailing pageId=... segment is part of the path, not a query.
const Row rows[] = {
    {.name = "get_protection_policy_list",
     .sig = "",
     .verb = Verb::Get,
     .path = "/v{}/policy/o:list/pageId=PolicyListPage"},
    {.name = "get_new_protection_policy",
     .sig = "",
     .verb = Verb::Get,
     .path = "/v{}/policy/o:new/pageId=PolicyNewPage"},
    {.name = "create_protection_policy",
     .sig = "body",
     .verb = Verb::Put,
     .path = "/v{}/policy/o:create/pageId=PolicyManagePage",
     .body = "body"},
    {.name = "set_default_write_protection_policy",
     .sig = "policy_id",
     .verb = Verb::Post,
     .path = "/v{}/policy/o:default/write/{}/pageId=PolicyManagePage",
     .path_args = "policy_id"},
    {.name = "set_default_read_protection_policy",
     .sig = "policy_id",
     .verb = Verb::Post,
     .path = "/v{}/policy/o:default/read/{}/pageId=PolicyManagePage",
     .path_args = "policy_id"},
    // Only "id": a list goes out as one pair per identifier.
    {.name = "export_protection_policies",
     .sig = "policy_ids",
     .verb = Verb::Get,
     .path = "/v{}/policy/o:exportPolicies/pageId=PolicyManagePage",
     .query = "id=policy_ids"},
    {.name = "import_protection_policies",
     .sig = "policies_file",
     .verb = Verb::Post,
     .path = "/v{}/policy/o:importPolicies/pageId=PolicyManagePage",
     .upload = "policies_file"},
    {.name = "get_new_policy_procedure",
     .sig = "id_",
     .verb = Verb::Get,
     .path = "/v{}/procedure/o:new/{}/pageId=ProcedureNewPage",
     .path_args = "id_"},
    {.name = "create_policy_procedure",
     .sig = "body",
     .verb = Verb::Put,
     .path = "/v{}/procedure/o:create/pageId=ProcedureManagePage",
     .body = "body"},
};

const nxl::Table table{"policy", rows, nxl::zqp};

}  // namespace
