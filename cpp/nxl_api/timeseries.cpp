// Endpoint methods of the time-series application: job metrics kept over
// time, and the time series of jobs and engines.
#include "nxl_api/nxl_api.hpp"

namespace {

using cv::ep::Row;
using cv::ep::Verb;

constexpr const char* engine_series =
    "executor_id, time_filter_condition='LAST_5M', limit=None, start_time=None, end_time=None";
constexpr const char* job_series =
    "job_id, frw_id=None, time_filter_condition='LAST_5M', limit=None, start_time=None, end_time=None";

const Row rows[] = {
    // Job metrics
    {"get_job_sankey_metrics", "job_id, metric_type, pipeline_version, frw_id, time_filter_condition, "
                               "include_error_count",
     Verb::Get, "/v{}/metrics/job/{}/sankey", "job_id", "-job_id"},
    {"get_job_latest_metrics", "job_id, frw_id=None", Verb::Get, "/v{}/metrics/job/{}/latestMetrics", "job_id",
     "-job_id"},
    {"get_job_record_count_for_all_runs", "job_id, frw_id=None", Verb::Get,
     "/v{}/metrics/job/{}/recordCountsForAllRuns", "job_id", "-job_id"},

    // Time series
    {.name = "get_job_time_series_metrics", .sig = "body, time_filter_condition, limit=1000", .verb = Verb::Post,
     .path = "/v{}/metrics/query", .query = "-body", .body = "body"},
    {"get_executor_cpu_usage_time_series", engine_series, Verb::Get, "/v{}/metrics/executor/{}/cpu", "executor_id",
     "-executor_id"},
    {"get_executor_memory_usage_time_series", engine_series, Verb::Get, "/v{}/metrics/executor/{}/memory",
     "executor_id", "-executor_id"},
    {"get_job_record_count_time_series", job_series, Verb::Get, "/v{}/metrics/job/{}/recordCount", "job_id",
     "-job_id"},
    {"get_job_record_throughput_time_series", job_series, Verb::Get, "/v{}/metrics/job/{}/recordThroughput",
     "job_id", "-job_id"},
};

const nxl::Table table{"timeseries", rows};

}  // namespace
