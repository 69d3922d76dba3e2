// Endpoint methods of the two engine clients that depart from the row form.
// Rows name these as their `custom` body; `set_user` sends nothing and is a
// plain method.
#pragma once

#include "runtime/endpoints.hpp"

namespace cv::engine {

// create_pipeline: engines older than 2.5.0.0 take the auto-generated id flag
// as "auto_generate_name".
nb::object create_pipeline(const ep::Endpoint& ep, Args a);
// change_password: the user name comes from get_current_user() and fills the
// row's one identifier placeholder.
nb::object change_password(const ep::Endpoint& ep, Args a);
// get_bundle(generators): "generators" joined with ","; the answer opened as a
// zip archive.
nb::object get_bundle(const ep::Endpoint& ep, Args a);
// Result class built with the client, the response, `pipeline_id` (the first
// argument) and the answer's "previewerId" (validation and preview starts).
nb::object previewer_command(const ep::Endpoint& ep, Args a);

// set_user(username, password): new Basic credentials, cookies dropped.
void add_set_user(ClassBuilder& cls);

}  // namespace cv::engine
