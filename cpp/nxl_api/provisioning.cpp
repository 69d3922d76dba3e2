// Endpoint methods of the provisioning application: agents and deployments.
#include "nxl_api/nxl_api.hpp"

namespace {

using cv::ep::Row;
using cv::ep::Verb;

const Row rows[] = {
    {"get_deployment", "deployment_id", Verb::Get, "/v{}/deployment/{}", "deployment_id"},
};

const nxl::Table table{"provisioning", rows};

}  // namespace
