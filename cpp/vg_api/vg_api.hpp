// corvanta.sdk.vg_api: the Vortigan engine client.
#pragma once

#include "engine/engine.hpp"
#include "engine/methods.hpp"
#include "engine/rows.hpp"
#include "engine/waits.hpp"

namespace vg {

// Set when the module loads.
extern cv::Module* mod;
extern const cv::ep::Api* api;
extern const cv::engine::WaitTraits* waits;

// Command.dump_vg_log_on_error, a plain function of the class body.
void add_log_dump(cv::ClassBuilder& command);
// The module's current Command.dump_vg_log_on_error applied to `fn`.
nb::object dump_log_on_error(nb::handle fn);

// Command, the status errors, ERROR_STATUSES, the pipeline, validation and
// preview commands, then _iterations_between_sleep, in the module's order.
void build_commands();

// ApiClient's endpoint rows of this engine's own.
std::span<const cv::ep::Row> endpoint_rows();

}  // namespace vg
