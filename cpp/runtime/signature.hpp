// Signatures known to the compiler: a body names its arguments and the
// compiler finds their slots in the signature text, so a name that is not in
// the signature does not build.
//
//     using Init = cv::Method<"base_url, api_version=3, headers=None">;
//     nb::object init(const void*, Init::Args a) {
//         set_attr(a.self(), CV_ID("_base_url"), a.get<"base_url">());
//     }
//     cls.method(cv::fn<init>("__init__"));
#pragma once

#include <cstddef>
#include <string_view>

namespace cv {

// A string literal usable as a template argument: id<"session">.
template <size_t N>
struct Lit {
    char text[N] = {};
    constexpr Lit() = default;
    constexpr Lit(const char (&s)[N]) {
        for (size_t i = 0; i < N; ++i)
            text[i] = s[i];
    }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

// Two literals one after the other, for signatures made of parts:
// cv::Method<Id + cv::Lit(", timeout_sec=300")>.
template <size_t A, size_t B>
constexpr Lit<A + B - 1> operator+(const Lit<A>& a, const Lit<B>& b) {
    Lit<A + B - 1> joined;
    for (size_t i = 0; i + 1 < A; ++i)
        joined.text[i] = a.text[i];
    for (size_t i = 0; i < B; ++i)
        joined.text[A - 1 + i] = b.text[i];
    return joined;
}

namespace signature {

constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

constexpr std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// The parameter name of one item of a parameter list ("x: int = 1" -> "x").
constexpr std::string_view name_of(std::string_view item) {
    size_t end = 0;
    while (end < item.size() && item[end] != '=' && item[end] != ':' && !is_space(item[end]))
        ++end;
    return item.substr(0, end);
}

// Calls `each(item)` for every top-level item of a parameter list; commas
// inside brackets or string literals of a default do not split.
template <class F>
constexpr void for_each_item(std::string_view text, F each) {
    int depth = 0;
    char quote = 0;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        char c = i < text.size() ? text[i] : ',';
        if (quote) {
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
        } else if (c == ',' && depth == 0) {
            std::string_view item = trim(text.substr(start, i - start));
            if (!item.empty())
                each(item);
            start = i + 1;
        }
    }
}

// Slot of `name` among the bound arguments of a function whose parameter list
// is `text`, or -1. The runtime lays slots out as the interpreter does:
// named parameters in order, then *args, then **kwargs.
constexpr int slot_of(std::string_view text, std::string_view name) {
    int named = 0, found = -1;
    bool varargs = false;
    int star = -1, starstar = -1;  // 0: the name is *args / **kwargs
    for_each_item(text, [&](std::string_view item) {
        if (item == "/" || item == "*")
            return;
        if (item.starts_with("**")) {
            starstar = name_of(trim(item.substr(2))) == name ? 0 : -1;
            return;
        }
        if (item.starts_with("*")) {
            varargs = true;
            star = name_of(trim(item.substr(1))) == name ? 0 : -1;
            return;
        }
        if (name_of(item) == name)
            found = named;
        ++named;
    });
    if (found >= 0)
        return found;
    if (star == 0)
        return named;
    if (starstar == 0)
        return named + (varargs ? 1 : 0);
    return -1;
}

// Not a constant expression: a name that is not in the signature fails the build here.
inline void argument_not_in_signature() {}

template <Lit Text, Lit Name, int Offset>
consteval size_t slot() {
    int i = slot_of(Text.view(), Name.view());
    if (i < 0)
        argument_not_in_signature();
    return size_t(i + Offset);
}

}  // namespace signature
}  // namespace cv
