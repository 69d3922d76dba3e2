// HTTP pieces that several clients share: session set-up, credentials that
// stay on the server, the error-status mapping of the engine and Roster
// clients, and the plain response holder.
#pragma once

#include "runtime.hpp"

namespace cv::http {

// The query a request layer sends: `params` when it is truthy, else a new empty dict.
nb::object query_of(nb::handle params);

// Update the session's headers with `required`, then with `headers` when it is
// true; set every item of `attributes` (when true) as a session attribute, in
// order. A session left unverified switches off urllib3's
// InsecureRequestWarning (the module's `urllib3`, looked up at call time).
void configure_session(Module& mod, nb::handle session, nb::handle required, nb::handle headers, nb::handle attributes);

// The module's REQUIRED_HEADERS: {"X-Requested-By": requested_by,
// "X-CV-REST-CALL": "true" (with `rest_call`), "content-type": "application/json"}.
void set_required_headers(Module& mod, const char* requested_by, bool rest_call = true);

// Build the module's state for map_error_status (requests' Response class);
// call it when the module loads. Without it every status goes through
// response.raise_for_status().
void init(Module& mod);

// 500 raises InternalServerError(response), 400 BadRequestError(response),
// both looked up in `mod` at call time; any other error status raises through
// response.raise_for_status().
void map_error_status(Module& mod, nb::handle response);

// Define the module-level function `hook_name`, a requests response hook
// that keeps the session headers `names` on their server: on a redirect to
// another host, scheme or port (requests' own rule for Authorization,
// SessionRedirectMixin.should_strip_auth) it drops them from the request that
// the next hop is copied from, so that hop goes without them. The session
// keeps them, and redirects within the server keep them. Also make the
// prototype of the session's own guard (keep_on_server), named
// `guard_qualname`, which is no module attribute. Call it when the module loads.
void init_keep_on_server(Module& mod, const char* hook_name, const char* guard_qualname,
                         std::initializer_list<const char*> names);

// Guard the session twice over:
// - The module's hook (looked up by name now) goes into its response hooks,
//   after those it has; a session that has it already is left as it is. It
//   lives in session.hooks, which requests copies and pickles with the
//   session (by name), and holds no reference to any session.
// - An instance attribute rebuild_auth that calls the rebuild_auth the
//   session had (its own instance attribute, else its class's, bound as
//   attribute look-up binds it, found at call time), then drops the headers
//   where session.should_strip_auth says so, as requests does with
//   Authorization. It holds the session weakly and is neither copied nor
//   pickled; a second log-in leaves it as it is. It covers what the hook
//   cannot see: a call's own hooks, which replace the session's; a hook's
//   answer that replaces the response; a redirect target of the session's
//   own choosing. A session without __dict__, or whose class makes
//   rebuild_auth a data descriptor, gets the hook alone.
void keep_on_server(Module& mod, nb::handle session);

// Body of Command.__init__(self, api_client, response).
nb::object command_init(const void* ctx, Args a);

}  // namespace cv::http
