// corvanta.sdk.frw_api: the Ferrowell engine client.
#pragma once

#include "engine/engine.hpp"
#include "engine/methods.hpp"
#include "engine/rows.hpp"
#include "engine/waits.hpp"

namespace frw {

// Set when the module loads.
extern cv::Module* mod;
extern const cv::ep::Api* api;
extern const cv::engine::WaitTraits* waits;

// ApiClient's endpoint rows of this engine's own.
std::span<const cv::ep::Row> endpoint_rows();

// Command, the status errors and the command classes, in the module's order.
void build_commands();

}  // namespace frw
