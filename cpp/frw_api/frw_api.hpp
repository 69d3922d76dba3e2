// corvanta.sdk.frw_api: the Ferrowell engine client.
#pragma once

#include "engine/engine.hpp"

namespace frw {

namespace ep = cv::ep;

// Set when the module loads.
extern cv::Module* mod;
extern const ep::Api* api;

}  // namespace frw
