/*
 * Declares the Roster client's endpoint methods as rows and installs them on ApiClient through
 * add_endpoints. A row either fixes its application with .app or lets the caller choose it through
 * the argument named by .app_arg.
 */
#include "roster_api/roster_api.hpp"

namespace roster {
namespace {

using ep::Verb;

// Paging and search arguments, each defaulting to None. They are spliced by literal concatenation
// after the leading arguments of both event-log signatures.
#define EVENT_LOG_PAGING                                                                       \
    "offset=None, pageNumber=None, pageSize=None, paged=None, search=None, sort_sorted=None, " \
    "sort_unsorted=None, unpaged=None"
// The service spells the two sort switches with a dot, which no argument name can hold.
#define SORT_KEYS "sort.sorted=sort_sorted, sort.unsorted=sort_unsorted"

// After the semicolon, a query pairs a wire key with an argument, for example
// distributionKey=distribution_key. SORT_KEYS supplies the dotted sort keys the same way.
const ep::Row rows[] = {
    {.name = "get_current_user",
     .sig = "",
     .verb = Verb::Get,
     .path = "v{0}/user-info",
     .app = "security",
     .doc = "Read the user whose token the session carries."},
    {.name = "get_event_log",
     .sig = "app_name, " EVENT_LOG_PAGING,
     .verb = Verb::Get,
     .path = "v{0}/eventlog",
     .query = "-app_name, sort_sorted, sort_unsorted; " SORT_KEYS,
     .doc = "Read the event log of the application `app_name`.",
     .app_arg = "app_name"},
    {.name = "get_event_log_for_an_event",
     .sig = "app_name, event_id, " EVENT_LOG_PAGING,
     .verb = Verb::Get,
     .path = "v{}/eventlog/{}",
     .path_args = "event_id",
     .query = "-event_id, app_name, sort_sorted, sort_unsorted; " SORT_KEYS,
     .doc = "Read the event log of one event of the application `app_name`.",
     .app_arg = "app_name"},
    {.name = "return_all_releases",
     .sig = "",
     .verb = Verb::Get,
     .path = "v{0}/releases",
     .query = "verify=True",
     .app = "entitlements",
     .doc = "Read all releases of the downloadable engines."},
    {.name = "get_distribution",
     .sig = "distribution_key, platform",
     .verb = Verb::Get,
     .path = "v{}/releases/{}",
     .path_args = "distribution_key",
     .query = "-distribution_key, platform; distributionKey=distribution_key, platform=platform",
     .app = "entitlements",
     .doc = "Read one distribution of a release for `platform`."},
};

#undef SORT_KEYS
#undef EVENT_LOG_PAGING

}  // namespace

// Dereferences the module-wide api, so it must run after NB_MODULE assigns it; NB_MODULE does so
// before calling this.
void add_endpoints(cv::ClassBuilder& cls) { ep::add(cls, *api, nullptr, rows); }

}  // namespace roster
