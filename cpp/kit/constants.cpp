// corvanta.sdk.constants
#include "runtime/runtime.hpp"

NB_MODULE(constants, m) {
    cv::Module mod(m);
    mod.set("ENGINE_AUTHENTICATION_METHOD_FORM", nb::str("FORM"));
    mod.set("ENGINE_AUTHENTICATION_METHOD_OSKIN", nb::str("OSKIN"));
}
