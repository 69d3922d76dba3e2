// A URL as a log line may show it: without "user:password@".
//
// Log lines show URLs that callers wrote, and callers write passwords with
// "/", "?", "#" or "@" in them unencoded. Where the text is ambiguous the cut
// errs on the side of dropping too much (part of a path holding "@") rather
// than showing part of a password.
#include "runtime.hpp"

#include <string>
#include <string_view>

namespace cv {
namespace {

// Text form, for URLs whose user information may hold any character.
std::string strip_userinfo(std::string_view s, bool bare) {
    // The authority starts after "scheme://" or a leading "//". A text with
    // neither has none ("mailto:a@b"), unless it is a bare server address
    // ("user:pw@host:18630").
    size_t start = bare ? 0 : std::string_view::npos;
    if (s.substr(0, 2) == "//") {
        start = 2;
    } else if (size_t sep = s.find("://"); sep != std::string_view::npos) {
        bool scheme = sep > 0;
        for (size_t i = 0; i < sep && scheme; ++i) {
            char c = s[i];
            bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            scheme = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        }
        if (scheme)
            start = sep + 3;
    }
    if (start == std::string_view::npos)
        return std::string(s);
    size_t first_at = s.find('@', start);
    if (first_at == std::string_view::npos)
        return std::string(s);

    // The authority as a URL parser reads it: up to the first "/", "?" or "#".
    size_t end = s.find_first_of("/?#", start);
    if (end == std::string_view::npos)
        end = s.size();
    std::string_view authority = s.substr(start, end - start);

    bool userinfo = authority.find('@') != std::string_view::npos;
    if (!userinfo) {
        // No "@" before the first delimiter: either the "@" belongs to the
        // path, query or fragment, or a delimiter sits inside a password.
        // A host[:port] followed by no ":" up to the "@" is the former.
        bool host_port = true;
        if (!authority.empty() && authority.front() == '[') {
            size_t close = authority.find(']');
            host_port = close != std::string_view::npos;
            if (host_port && close + 1 < authority.size())
                authority = authority.substr(close + 1);
            else
                authority = {};
        }
        if (size_t colon = authority.find(':'); host_port && colon != std::string_view::npos)
            host_port = authority.find_first_not_of("0123456789", colon + 1) == std::string_view::npos;
        userinfo = !host_port || s.substr(end, first_at - end).find(':') != std::string_view::npos;
    }
    if (!userinfo)
        return std::string(s);

    // The host follows the last "@" before the first "/" after the first "@",
    // unless a "?" or "#" comes before that "/": the path comes first in a
    // URL, so they are part of the password and so may be more "@".
    size_t slash = s.find('/', first_at);
    size_t mark = s.find_first_of("?#", first_at);
    if (mark != std::string_view::npos && mark < slash)
        slash = std::string_view::npos;
    size_t at = s.rfind('@', slash);
    std::string out(s.substr(0, start));
    out.append(s.substr(at + 1));
    return out;
}

}  // namespace

// The same for a Python object: text is cut, anything else comes back as it is.
nb::object without_userinfo(nb::handle url, bool bare) {
    if (!PyUnicode_Check(url.ptr()))
        return nb::borrow(url);
    // "surrogatepass" so that a lone surrogate is cut like any other character.
    nb::object raw = steal_or_throw(PyUnicode_AsEncodedString(url.ptr(), "utf-8", "surrogatepass"));
    char* p = nullptr;
    Py_ssize_t n = 0;
    if (PyBytes_AsStringAndSize(raw.ptr(), &p, &n) < 0)
        throw nb::python_error();
    std::string s = strip_userinfo(std::string_view(p, size_t(n)), bare);
    if (s.size() == size_t(n))
        return nb::borrow(url);
    return steal_or_throw(PyUnicode_DecodeUTF8(s.data(), Py_ssize_t(s.size()), "surrogatepass"));
}

}  // namespace cv
