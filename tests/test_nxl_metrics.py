"""Nexalon job metrics, statistics and time series."""
from rows import NEXALON, Case, argument_error_test, row_tests

J = "/jobrunner/rest/v1"
T = "/timeseries/rest/v1"

# --- Job metrics and statistics -------------------------------------------------------------------

STATISTICS = {
    "get_job_sankey_metrics": "job_id, metric_type, pipeline_version, frw_id, time_filter_condition, "
                              "include_error_count",
    "get_job_metrics": "job_id, run_count=None, frw_id=None",
    "get_job_latest_metrics": "job_id, frw_id=None",
    "get_job_count_by_status": "",
    "get_job_record_count_for_all_runs": "job_id, frw_id=None",
    "get_problematic_jobs": "organization=None, offset=None, len=None, order_by='NAME', order='ASC', removed=None, "
                            "system=None, filter_text=None, job_status='INACTIVE', job_label=None, "
                            "executor_type='FERROWELL'",
}

STATISTIC_CALLS = [
    Case("get_job_sankey_metrics", ("j-1", "RECORD_COUNT", "v2", "e-1", "LAST_1H", "true"),
         path=f"{T}/metrics/job/j-1/sankey", exclusions=("self", "job_id"),
         query={"metric_type": "RECORD_COUNT", "pipeline_version": "v2", "frw_id": "e-1",
                "time_filter_condition": "LAST_1H", "include_error_count": "true"}),
    # The job identifier travels in the path and in the query.
    Case("get_job_metrics", ("j1",), path=f"{J}/metrics/job/j1", query={"job_id": "j1"}, exclusions="self"),
    Case("get_job_metrics", ("j1", 3, "e-1"), path=f"{J}/metrics/job/j1",
         query={"job_id": "j1", "run_count": 3, "frw_id": "e-1"}, exclusions="self"),
    Case("get_job_latest_metrics", ("j-1",), path=f"{T}/metrics/job/j-1/latestMetrics",
         exclusions=("self", "job_id")),
    Case("get_job_latest_metrics", ("j-1", "e-1"), path=f"{T}/metrics/job/j-1/latestMetrics",
         query={"frw_id": "e-1"}, exclusions=("self", "job_id")),
    Case("get_job_count_by_status", path=f"{J}/metrics/jobCountByStatus"),
    Case("get_job_count_by_status", path="/jobrunner/rest/v2/metrics/jobCountByStatus",
         setup={"api_version": 2}),
    Case("get_job_record_count_for_all_runs", (42,), dict(frw_id="e-1"),
         path=f"{T}/metrics/job/42/recordCountsForAllRuns", query={"frw_id": "e-1"}, exclusions=("self", "job_id")),
    Case("get_problematic_jobs", path=f"{J}/metrics/problematicJobs", exclusions="self",
         query={"order_by": "NAME", "order": "ASC", "job_status": "INACTIVE", "executor_type": "FERROWELL"}),
    Case("get_problematic_jobs", ("o", 0, 10, "STATUS", "DESC", False, True, "f", "ACTIVE", "lab", "VORTIGAN"),
         path=f"{J}/metrics/problematicJobs", exclusions="self",
         query={"organization": "o", "offset": 0, "len": 10, "order_by": "STATUS", "order": "DESC",
                "removed": False, "system": True, "filter_text": "f", "job_status": "ACTIVE", "job_label": "lab",
                "executor_type": "VORTIGAN"}),
]

test_statistic_rows, test_statistic_signatures = row_tests(NEXALON, STATISTIC_CALLS, STATISTICS)


# --- Time series ------------------------------------------------------------------------------------

ENGINE_SERIES = "executor_id, time_filter_condition='LAST_5M', limit=None, start_time=None, end_time=None"
JOB_SERIES = "job_id, frw_id=None, time_filter_condition='LAST_5M', limit=None, start_time=None, end_time=None"

SERIES = {
    "get_job_time_series_metrics": "body, time_filter_condition, limit=1000",
    "get_executor_cpu_usage_time_series": ENGINE_SERIES,
    "get_executor_memory_usage_time_series": ENGINE_SERIES,
    "get_job_record_count_time_series": JOB_SERIES,
    "get_job_record_throughput_time_series": JOB_SERIES,
}

QUERY = {"metrics": ["inputRecords"], "jobId": "j-1"}


def engine_series(name, segment):
    return [
        Case(name, ("e1",), path=f"{T}/metrics/executor/e1/{segment}", query={"time_filter_condition": "LAST_5M"},
             exclusions=("self", "executor_id")),
        # An explicit None replaces the time window; nothing restores it.
        Case(name, ("e1", None, "100", 10, 20), path=f"{T}/metrics/executor/e1/{segment}",
             query={"limit": "100", "start_time": 10, "end_time": 20}, exclusions=("self", "executor_id")),
    ]


def job_series(name, segment):
    return [
        Case(name, ("j-1",), path=f"{T}/metrics/job/j-1/{segment}", query={"time_filter_condition": "LAST_5M"},
             exclusions=("self", "job_id")),
        Case(name, ("j-1", "e-1", "LAST_1H", "50", 1, 2), path=f"{T}/metrics/job/j-1/{segment}",
             query={"frw_id": "e-1", "time_filter_condition": "LAST_1H", "limit": "50", "start_time": 1,
                    "end_time": 2}, exclusions=("self", "job_id")),
    ]


SERIES_CALLS = [
    Case("get_job_time_series_metrics", (QUERY, "LAST_5M"), verb="POST", path=f"{T}/metrics/query",
         query={"time_filter_condition": "LAST_5M", "limit": 1000}, body=QUERY, exclusions=("self", "body")),
    Case("get_job_time_series_metrics", ({}, "LAST_1H", "10"), verb="POST", path=f"{T}/metrics/query",
         query={"time_filter_condition": "LAST_1H", "limit": "10"}, exclusions=("self", "body")),
    *engine_series("get_executor_cpu_usage_time_series", "cpu"),
    *engine_series("get_executor_memory_usage_time_series", "memory"),
    *job_series("get_job_record_count_time_series", "recordCount"),
    *job_series("get_job_record_throughput_time_series", "recordThroughput"),
]

test_series_rows, test_series_signatures = row_tests(NEXALON, SERIES_CALLS, SERIES)


test_argument_errors_send_nothing = argument_error_test(NEXALON, [
    ("get_job_sankey_metrics", ("j-1", "RECORD_COUNT", "v2", "e-1", "LAST_1H")),
    ("get_job_time_series_metrics", ({"a": 1},)),
    ("get_job_count_by_status", ("surplus",)),
    ("get_executor_cpu_usage_time_series", ()),
])
