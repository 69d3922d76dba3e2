// corvanta.sdk.nxl_models: bound by the Nexalon client; holds no models yet.
#include "runtime/runtime.hpp"

NB_MODULE(nxl_models, m) {
    cv::Module mod(m);
    mod.set("__doc__", nb::str("Models of the Nexalon client."));
}
