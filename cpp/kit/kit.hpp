// Helpers and shared bodies of the kit's modules. Each helper behaves as the
// Python expression named in its comment, so that whatever a caller hands in
// gets the error that Python code would raise.
#pragma once

#include "runtime/runtime.hpp"

namespace kit {

// Every function of a kit module gets its module's state as ctx, so that a
// module imported afresh (after `del sys.modules[...]`) and the old one keep
// to their own namespaces.
inline const cv::Module& module_of(const void* ctx) { return *static_cast<const cv::Module*>(ctx); }

// Preview.__init__ of the engines' model modules: the three values as attributes.
using PreviewInit = cv::Method<"pipeline_id, previewer_id, preview">;
inline nb::object preview_init(const void*, PreviewInit::Args a) {
    cv::store_args<"pipeline_id", "previewer_id", "preview">(a);
    return nb::none();
}

}  // namespace kit
