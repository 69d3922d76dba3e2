// corvanta.sdk.frw_api: the Ferrowell engine client.
#pragma once

#include "engine/engine.hpp"
#include "engine/methods.hpp"
#include "engine/rows.hpp"
#include "engine/waits.hpp"

#include <span>

namespace frw {

namespace ep = cv::ep;
using Verb = ep::Verb;

// Set when the module loads.
extern cv::Module* mod;
extern const ep::Api* api;
extern const cv::engine::WaitTraits* waits;

// Adds endpoint rows to ApiClient.
void add_rows(cv::ClassBuilder& client, std::span<const ep::Row> rows);

// Endpoint families: each adds its methods to ApiClient.
void add_system(cv::ClassBuilder& client);
void add_pipeline_store(cv::ClassBuilder& client);
void add_preview(cv::ClassBuilder& client);
void add_import_export(cv::ClassBuilder& client);
void add_snapshots(cv::ClassBuilder& client);
void add_definitions(cv::ClassBuilder& client);

// Command classes, built in the module's class order.
void build_pipeline_command(nb::handle error_statuses);  // after the status errors
void build_snapshot_command();
void build_start_stop_commands();  // after PipelineCommand
void build_preview_commands();

}  // namespace frw
