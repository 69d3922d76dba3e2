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

// Make the module's rebuild_auth prototype for keep_on_server, named
// `qualname`; call it when the module loads.
void init_keep_on_server(Module& mod, const char* qualname);

// Keep the session's headers `names` on its server: a redirect to another
// host, scheme or port (requests' own rule for Authorization,
// Session.should_strip_auth) goes without them, while they stay on the
// session and follow redirects within the server. The session gets an
// instance attribute rebuild_auth that runs the class's rebuild_auth (or the
// one the session had) first and holds the session only weakly; called
// again, it adds names to the one it set rather than wrapping it.
void keep_on_server(Module& mod, nb::handle session, std::initializer_list<nb::handle> names);

// Body of Command.__init__(self, api_client, response).
nb::object command_init(const void* ctx, Args a);

}  // namespace cv::http
