// Endpoint methods of the time-series application: job metrics kept over
// time, and the time series of jobs and engines.
#include "nxl_api/nxl_api.hpp"

namespace {

using cv::ep::Row;
using cv::ep::Verb;

// Shared by the CPU and memory series, so an edit here changes both: only executor_id is required,
// time_filter_condition defaults to 'LAST_5M' and the rest to None.
constexpr const char* engine_series =
    "executor_id, time_filter_condition='LAST_5M', limit=None, start_time=None, end_time=None";
// Like engine_series but keyed by job_id, with an optional frw_id; shared by the record-count and
// record-throughput series.
constexpr const char* job_series =
    "job_id, frw_id=None, time_filter_condition='LAST_5M', limit=None, start_time=None, end_time=None";

// Every row is a GET keyed by one identifier in the path, except get_job_time_series_metrics. That
// row is a POST that sends its body argument and defaults limit to 1000.
const Row rows[] = {
    // Job metrics
    {.name = "get_job_sankey_metrics",
     .sig = "job_id, metric_type, pipeline_version, frw_id, time_filter_condition, include_error_count",
     .verb = Verb::Get,
     .path = "/v{}/metrics/job/{}/sankey",
     .path_args = "job_id",
     .query = "-job_id"},
    {.name = "get_job_latest_metrics",
     .sig = "job_id, frw_id=None",
     .verb = Verb::Get,
     .path = "/v{}/metrics/job/{}/latestMetrics",
     .path_args = "job_id",
     .query = "-job_id"},
    {.name = "get_job_record_count_for_all_runs",
     .sig = "job_id, frw_id=None",
     .verb = Verb::Get,
     .path = "/v{}/metrics/job/{}/recordCountsForAllRuns",
     .path_args = "job_id",
     .query = "-job_id"},

    // Time series
    {.name = "get_job_time_series_metrics",
     .sig = "body, time_filter_condition, limit=1000",
     .verb = Verb::Post,
     .path = "/v{}/metrics/query",
     .query = "-body",
     .body = "body"},
    {.name = "get_executor_cpu_usage_time_series",
     .sig = engine_series,
     .verb = Verb::Get,
     .path = "/v{}/metrics/executor/{}/cpu",
     .path_args = "executor_id",
     .query = "-executor_id"},
    {.name = "get_executor_memory_usage_time_series",
     .sig = engine_series,
     .verb = Verb::Get,
     .path = "/v{}/metrics/executor/{}/memory",
     .path_args = "executor_id",
     .query = "-executor_id"},
    {.name = "get_job_record_count_time_series",
     .sig = job_series,
     .verb = Verb::Get,
     .path = "/v{}/metrics/job/{}/recordCount",
     .path_args = "job_id",
     .query = "-job_id"},
    {.name = "get_job_record_throughput_time_series",
     .sig = job_series,
     .verb = Verb::Get,
     .path = "/v{}/metrics/job/{}/recordThroughput",
     .path_args = "job_id",
     .query = "-job_id"},
};

// Groups the rows under the name "timeseries". It passes no third argument, unlike the
// classification table.
const nxl::Table table{"timeseries", rows};

}  // namespace
