// The access-control rows of one kind of server object: read its ACL, replace
// it, update the permissions of one subject.
#pragma once

#include "runtime/endpoints.hpp"

// NXL_ACL_ROWS("topology", "topology", "topology_id", "topology_acl_json", "body") makes
//   get_topology_acl(topology_id)                               GET  /v{}/topology/{}/acl
//   set_topology_acl(topology_id, topology_acl_json)            POST /v{}/topology/{}/acl
//   update_topology_permissions(body, topology_id, subject_id)  POST /v{}/topology/{}/permissions/{}
// WORD is the kind's path word, which is not always its name; BODY names the
// permissions argument, which comes first. Kinds whose trio does not keep one
// name and one identifier take the pair and the permissions row apart.
// clang-format off
#define NXL_ACL_PAIR(KIND, WORD, ID, ACL)                                                            \
    cv::ep::Row{.name = "get_" KIND "_acl", .sig = ID, .verb = cv::ep::Verb::Get,                    \
                .path = "/v{}/" WORD "/{}/acl", .path_args = ID},                                    \
    cv::ep::Row{.name = "set_" KIND "_acl", .sig = ID ", " ACL, .verb = cv::ep::Verb::Post,          \
                .path = "/v{}/" WORD "/{}/acl", .path_args = ID, .body = ACL}

#define NXL_PERMISSIONS_ROW(KIND, WORD, ID, BODY)                                                    \
    cv::ep::Row{.name = "update_" KIND "_permissions", .sig = BODY ", " ID ", subject_id",           \
                .verb = cv::ep::Verb::Post, .path = "/v{}/" WORD "/{}/permissions/{}",               \
                .path_args = ID ", subject_id", .body = BODY}

#define NXL_ACL_ROWS(KIND, WORD, ID, ACL, BODY) \
    NXL_ACL_PAIR(KIND, WORD, ID, ACL), NXL_PERMISSIONS_ROW(KIND, WORD, ID, BODY)
// clang-format on
