// corvanta.sdk.roster_api: the Roster client.
#pragma once

#include "runtime/endpoints.hpp"
#include "runtime/http.hpp"

namespace roster {

namespace ep = cv::ep;

// Set when the module loads.
extern cv::Module* mod;
extern const ep::Api* api;

// The endpoint methods, added to ApiClient in class order.
void add_endpoints(cv::ClassBuilder& cls);

}  // namespace roster
