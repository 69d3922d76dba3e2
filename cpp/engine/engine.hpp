// Code shared by the two engine clients (frw_api, vg_api). Each module keeps
// its own Python classes; what differs between the engines is a Traits value
// and the signature of the client's constructor.
#pragma once

#include "runtime/endpoints.hpp"
#include "runtime/http.hpp"
#include "runtime/runtime.hpp"

#include <span>

namespace cv::engine {

struct Traits {
    Module* mod;
    const char* doc;          // ApiClient's docstring
    const char* info_method;  // "get_frw_info"
    // Constructor
    const char* server;        // "Ferrowell", named while confirming connectivity
    const char* engine;        // "FRW", named in the other connectivity messages and, lower-cased, in the
                               // condition's name "frw_connectivity_established"
    bool store_version_twice;  // api_version stored again before the wait
    // Request layer
    bool post_takes_files;     // _post(..., files=None, ...)
    bool put_takes_json_flag;  // _put(..., is_data_format_json=True)
};

// What an engine client's constructor was given, by name.
struct ConstructorArgs {
    nb::handle self, server_url, roster_authentication_token, roster_server_url, authentication_method, username,
        password, api_version, session_attributes, headers;
    nb::handle dump_log_on_error;  // Vortigan only: stored on the client before the connectivity wait
};

struct ConstructorCtx;
// The constructor's state for `t`, with the connectivity condition of `cls`.
const ConstructorCtx* constructor_ctx(ClassBuilder& cls, const Traits& t);
nb::object construct(const ConstructorCtx& c, const ConstructorArgs& args);

template <class Init>
nb::object constructor(const void* ctx, typename Init::Args a) {
    ConstructorArgs args{
        .self = a.self(),
        .server_url = a.template get<"server_url">(),
        .roster_authentication_token = a.template get<"roster_authentication_token">(),
        .roster_server_url = a.template get<"roster_server_url">(),
        .authentication_method = a.template get<"authentication_method">(),
        .username = a.template get<"username">(),
        .password = a.template get<"password">(),
        .api_version = a.template get<"api_version">(),
        .session_attributes = a.template get<"session_attributes">(),
        .headers = a.template get<"headers">(),
    };
    if constexpr (Init::template has<"dump_log_on_error">)
        args.dump_log_on_error = a.template get<"dump_log_on_error">();
    return construct(*static_cast<const ConstructorCtx*>(ctx), args);
}

// Binds `__init__` with the engine constructor; `Init` is the client's signature.
template <class Init>
void add_constructor(ClassBuilder& cls, const Traits& t) {
    const ConstructorCtx* ctx = constructor_ctx(cls, t);
    cls.method(fn<constructor<Init>>("__init__", ctx));
}
// Binds the system-information read (`t.info_method`).
void add_info(ClassBuilder& cls, const Traits& t, const ep::Api& api);
// Binds `_delete`, `_get`, `_post`, `_put`, `_handle_http_error` in that order.
void add_request_layer(ClassBuilder& cls, const Traits& t);
// The endpoint methods of ApiClient in class order (engine/rows.hpp).
void add_endpoints(ClassBuilder& client, const ep::Api& api, std::span<const ep::Row> rows);

// ApiClient: the constructor (`Init` is its signature), the information read,
// the endpoint methods (the shared rows and the engine's own `rows`), then the
// request layer.
template <class Init>
nb::object build_client(const Traits& t, const ep::Api& api, std::span<const ep::Row> rows) {
    ClassBuilder client(*t.mod, "ApiClient", {}, t.doc);
    add_constructor<Init>(client, t);
    add_info(client, t, api);
    add_endpoints(client, api, rows);
    add_request_layer(client, t);
    return client.build();
}
// Command(api_client, response)
void add_command_init(ClassBuilder& cls);

// A pipeline error status and the StatusError subclass that stands for it.
struct ErrorStatus {
    const char* status;
    const char* cls;
    const char* doc;
};
// The error statuses of the engines, in order; Ferrowell reports the first four.
extern const ErrorStatus error_statuses[5];
// StatusError, then one subclass per entry, in order. Returns the mapping
// status -> subclass.
// StatusError(response) keeps the pipeline-status record and its "message".
// With `missing_message` null a record without "message" raises KeyError;
// otherwise the message is record.get("message", missing_message). With
// `message_as_text` the message becomes the error's argument (its text);
// otherwise the error keeps the arguments it was built with, so that its text
// is the record's.
nb::dict build_status_errors(Module& mod, std::span<const ErrorStatus> statuses, const char* missing_message,
                             bool message_as_text);

// What loading an engine client binds before its classes, in this order:
// standard modules, kit modules and names, the logger, REQUIRED_HEADERS and
// the default API version.
struct ModuleFrame {
    const char* models;            // kit models module: "frw_models"
    bool log_dump;                 // also `datetime` (first) and functools' `wraps` (after zipfile)
    const char* pipeline_type;     // utils constant bound before the helpers, or nullptr
    const char* requested_by;      // "X-Requested-By" of REQUIRED_HEADERS
    const char* version_constant;  // "DEFAULT_FRW_API_VERSION", bound to 1
};
void start_module(Module& mod, const ModuleFrame& frame);

}  // namespace cv::engine
