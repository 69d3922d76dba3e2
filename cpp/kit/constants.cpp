// corvanta.sdk.constants
#include "runtime/runtime.hpp"

// Two string constants naming the sign-in methods. frw imports the FORM one from here.
NB_MODULE(constants, m) {
    cv::Module mod(m);
    mod.set("__doc__", nb::str("Names of the engine authentication methods."));
    mod.set("ENGINE_AUTHENTICATION_METHOD_FORM", nb::str("FORM"));
    mod.set("ENGINE_AUTHENTICATION_METHOD_OSKIN", nb::str("OSKIN"));
}
