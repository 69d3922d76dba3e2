// Endpoint methods of the two engine clients that depart from the row form.
// Rows name these as their `custom` body; `set_user` sends nothing and is a
// plain method.
#pragma once

#include "runtime/endpoints.hpp"

namespace cv::engine {

// create_pipeline: engines older than 2.5.0.0 take the auto-generated id flag
// as "auto_generate_name". `S` is the client's signature (its default
// pipeline type differs).
nb::object send_create_pipeline(const ep::Endpoint& ep, Args a, nb::handle self);
template <class S>
nb::object create_pipeline(const ep::Endpoint& ep, typename S::Args a) {
    return send_create_pipeline(ep, a, a.self());
}

// change_password(data_json): the user name comes from get_current_user() and
// fills the row's one identifier placeholder.
using ChangePassword = Method<"data_json">;
nb::object change_password(const ep::Endpoint& ep, ChangePassword::Args a);

// get_bundle(generators): "generators" joined with ","; the answer opened as a
// zip archive.
using GetBundle = Method<"generators=None">;
nb::object get_bundle(const ep::Endpoint& ep, GetBundle::Args a);

// Result class built with the client, the response, `pipeline_id` and the
// answer's "previewerId" (validation and preview starts). `S` is the row's
// signature.
nb::object send_previewer_command(const ep::Endpoint& ep, Args a, nb::handle pipeline_id);
template <class S>
nb::object previewer_command(const ep::Endpoint& ep, typename S::Args a) {
    return send_previewer_command(ep, a, a.template get<"pipeline_id">());
}

// set_user(username, password): new Basic credentials, cookies dropped.
void add_set_user(ClassBuilder& cls);

}  // namespace cv::engine
