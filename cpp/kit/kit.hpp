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

// getattr(o, name, <missing>): an invalid object when `o` has no such
// attribute. Only AttributeError counts as missing; anything else (a
// KeyboardInterrupt from a property, say) propagates.
inline nb::object optional_attr(nb::handle o, nb::handle name) {
    PyObject* v = PyObject_GetAttr(o.ptr(), name.ptr());
    if (v)
        return nb::steal(v);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError))
        throw nb::python_error();
    PyErr_Clear();
    return nb::object();
}

// d.get(key) for a dict `d` (decoded JSON, say): an invalid object when the
// key is absent; what a key's __eq__ raises propagates.
inline nb::object dict_get(nb::handle d, nb::handle key) {
    PyObject* value = PyDict_GetItemWithError(d.ptr(), key.ptr());
    if (!value) {
        cv::check();
        return nb::object();
    }
    return nb::borrow(value);
}

// Preview.__init__ of the engines' model modules: the three values as attributes.
using PreviewInit = cv::Method<"pipeline_id, previewer_id, preview">;
inline nb::object preview_init(const void*, PreviewInit::Args a) {
    nb::handle self = a.self();
    cv::set_attr(self, CV_ID("pipeline_id"), a.get<"pipeline_id">());
    cv::set_attr(self, CV_ID("previewer_id"), a.get<"previewer_id">());
    cv::set_attr(self, CV_ID("preview"), a.get<"preview">());
    return nb::none();
}

}  // namespace kit
