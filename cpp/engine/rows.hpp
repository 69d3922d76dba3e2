// Endpoint rows that the two engine clients share: the same method, path,
// query and result on both engines.
#pragma once

#include "runtime/endpoints.hpp"

namespace cv::engine {

// Adds the shared rows to the client class; the module's order() places them.
void add_shared_rows(ClassBuilder& client, const ep::Api& api);

}  // namespace cv::engine
