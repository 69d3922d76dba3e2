// Paths and URL text: path segments, path templates, joined URL parts.
#include "runtime.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>

namespace cv {

namespace {

// URL text under construction: on the stack while short, as it nearly always
// is, on the heap past that. The heap is the C library's, not Python's: a
// thread ended at interpreter exit frees it while unwinding, without the GIL.
class TextBuffer {
public:
    TextBuffer() = default;
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;
    ~TextBuffer() {
        if (data_ != inline_)
            std::free(data_);
    }

    void reserve(size_t extra) {
        if (size_ + extra <= capacity_)
            return;
        size_t want = std::max(capacity_ * 2, size_ + extra);
        char* grown = static_cast<char*>(std::malloc(want));
        if (!grown)
            throw std::bad_alloc();
        std::memcpy(grown, data_, size_);
        if (data_ != inline_)
            std::free(data_);
        data_ = grown;
        capacity_ = want;
    }
    void push_back(char c) {
        reserve(1);
        data_[size_++] = c;
    }
    // `ascii`: the bytes are known to be ASCII, so the text needs no decoding.
    void append(const char* s, size_t n, bool ascii = false) {
        if (!ascii)
            maybe_wide_ = true;
        reserve(n);
        std::memcpy(data_ + size_, s, n);
        size_ += n;
    }
    void append(std::string_view s, bool ascii = false) { append(s.data(), s.size(), ascii); }
    // Room for `n` more bytes, which the caller writes.
    char* extend(size_t n) {
        reserve(n);
        char* at = data_ + size_;
        size_ += n;
        return at;
    }
    bool empty() const { return size_ == 0; }
    char back() const { return data_[size_ - 1]; }
    std::string_view view() const { return {data_, size_}; }
    bool maybe_wide() const { return maybe_wide_; }

private:
    char inline_[256];
    char* data_ = inline_;
    size_t size_ = 0;
    size_t capacity_ = sizeof inline_;
    bool maybe_wide_ = false;
};

bool is_ascii(std::string_view bytes) {
    for (unsigned char c : bytes)
        if (c >= 0x80)
            return false;
    return true;
}

// A str from UTF-8 bytes; ASCII, the usual case for URLs, skips the decoder.
nb::object text_of(const TextBuffer& buffer) {
    std::string_view bytes = buffer.view();
    if (buffer.maybe_wide() && !is_ascii(bytes))
        return steal_or_throw(PyUnicode_DecodeUTF8(bytes.data(), Py_ssize_t(bytes.size()), "strict"));
    nb::object out = steal_or_throw(PyUnicode_New(Py_ssize_t(bytes.size()), 127));
    std::memcpy(PyUnicode_1BYTE_DATA(out.ptr()), bytes.data(), bytes.size());
    return out;
}

// The UTF-8 text of a str (cached by the str itself). A compact ASCII str,
// which nearly every URL piece is, is its own UTF-8: read it in place.
std::string_view utf8_view(nb::handle text) {
    PyObject* o = text.ptr();
    if (PyUnicode_IS_COMPACT_ASCII(o))
        return {static_cast<const char*>(PyUnicode_DATA(o)), size_t(PyUnicode_GET_LENGTH(o))};
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(o, &len);
    if (!s)
        throw nb::python_error();
    return {s, size_t(len)};
}

}  // namespace

// ---------------------------------------------------------------------------
// Joined URL parts

nb::object join_url_parts(nb::handle const* parts, size_t n) {
    // What each part puts in: its text, cut, after a "/" or not.
    struct Piece {
        std::string_view text;
        bool slash;
    };
    constexpr size_t kInline = 8;
    // Raw room, every piece written before it is read: no zeroing per call.
    alignas(Piece) unsigned char inline_room[kInline * sizeof(Piece)];
    std::vector<Piece> more;
    Piece* pieces = reinterpret_cast<Piece*>(inline_room);
    if (n > kInline) {
        more.resize(n);
        pieces = more.data();
    }
    // First pass: check the parts, read their text (None reads as empty) and
    // find the last non-empty one, which keeps its trailing "/".
    size_t count = 0, last = 0;
    bool ascii = true;
    for (size_t i = 0; i < n; ++i) {
        PyObject* p = parts[i].ptr();
        pieces[i] = {};
        if (p == Py_None)
            continue;
        if (!PyUnicode_Check(p))
            raise_format(PyExc_TypeError, "URL parts must be text, not %s", Py_TYPE(p)->tp_name);
        pieces[i].text = utf8_view(p);
        ascii = ascii && PyUnicode_IS_ASCII(p);
        if (!pieces[i].text.empty()) {
            last = i;
            ++count;
        }
    }
    // Second pass: cut the parts and size the result.
    size_t k = 0, size = 0;
    char back = 0;  // the last character so far; 0 for none
    for (size_t i = 0; i < n; ++i) {
        std::string_view s = pieces[i].text;
        pieces[i].text = {};
        if (s.empty() || k == count)
            continue;
        bool first = k++ == 0;
        if (!first)
            while (!s.empty() && s.front() == '/')
                s.remove_prefix(1);
        if (i != last)
            while (!s.empty() && s.back() == '/')
                s.remove_suffix(1);
        if (s.empty() && !first)
            continue;
        pieces[i] = {s, back != 0 && back != '/'};
        size += pieces[i].slash + s.size();
        if (!s.empty())
            back = s.back();
    }
    auto write = [&](char* out) {
        for (size_t i = 0; i < n; ++i) {
            if (pieces[i].slash)
                *out++ = '/';
            std::string_view t = pieces[i].text;
            if (!t.empty())
                std::memcpy(out, t.data(), t.size());
            out += t.size();
        }
    };
    if (ascii) {
        nb::object out = steal_or_throw(PyUnicode_New(Py_ssize_t(size), 127));
        write(reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(out.ptr())));
        return out;
    }
    TextBuffer out;
    write(out.extend(size));
    return steal_or_throw(PyUnicode_DecodeUTF8(out.view().data(), Py_ssize_t(size), "strict"));
}

nb::object join_url(const Module& mod, std::initializer_list<nb::handle> parts) {
    nb::object join = mod.lookup(CV_ID("join_url_parts"));
    if (mod.is_kit(CV_ID("join_url_parts"), join))
        return join_url_parts(parts.begin(), parts.size());
    return call(join, parts);
}

// ---------------------------------------------------------------------------
// Path segments and templates

namespace {

constexpr bool safe_in_segment(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == ':' || c == '@';
}

struct SegmentSafe {
    bool table[256] = {};
    constexpr SegmentSafe() {
        for (int c = 0; c < 256; ++c)
            table[c] = safe_in_segment(static_cast<unsigned char>(c));
    }
};
constexpr SegmentSafe segment_safe_table;

bool segment_safe(unsigned char c) { return segment_safe_table.table[c]; }

void append_encoded(TextBuffer& out, std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    // The safe prefix, usually all of it, goes in as one piece.
    size_t safe = 0;
    while (safe < s.size() && segment_safe(static_cast<unsigned char>(s[safe])))
        ++safe;
    out.append(s.data(), safe, true);
    for (size_t i = safe; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (segment_safe(c)) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
}

// An exact int in machine range, written without a Python call; false
// otherwise (nothing appended, no error set).
bool append_small_int(TextBuffer& out, nb::handle value) {
    if (!PyLong_CheckExact(value.ptr()))
        return false;
    int overflow = 0;
    long v = PyLong_AsLongAndOverflow(value.ptr(), &overflow);
    if (overflow)
        return false;
    if (v == -1 && PyErr_Occurred())
        throw nb::python_error();
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, size_t(end - buf), true);
    return true;
}

void append_segment(TextBuffer& out, nb::handle value) {
    if (append_small_int(out, value))  // digits and "-" need no encoding
        return;
    // format() of an exact str is the str itself.
    nb::object text =
        PyUnicode_CheckExact(value.ptr()) ? nb::borrow(value) : steal_or_throw(PyObject_Format(value.ptr(), nullptr));
    if (!PyUnicode_Check(text.ptr()))
        raise_type_error("path argument did not format to text");
    std::string_view s = utf8_view(text);
    if (s.empty() || s == "." || s == "..")
        raise_format(PyExc_ValueError, "%R is not allowed as a path segment", text.ptr());
    append_encoded(out, s);
}

void append_text(TextBuffer& out, nb::handle value) {
    if (append_small_int(out, value))
        return;
    nb::object text =
        PyUnicode_CheckExact(value.ptr()) ? nb::borrow(value) : steal_or_throw(PyObject_Format(value.ptr(), nullptr));
    out.append(utf8_view(text), PyUnicode_Check(text.ptr()) && PyUnicode_IS_ASCII(text.ptr()));
}

[[noreturn]] void template_error(std::string_view tpl, const char* what) {
    raise_format(PyExc_ValueError, "%s in path template '%.*s'", what, int(tpl.size()), tpl.data());
}

}  // namespace

nb::object path_segment(nb::handle value) {
    TextBuffer out;
    append_segment(out, value);
    return text_of(out);
}

// The subset of str.format that paths use: literal text, "{{", "}}", and
// "{}" or "{<index>}" placeholders, numbered one way or the other.
PathTemplate::PathTemplate(std::string_view tpl) {
    std::string lit;
    int auto_index = 0;
    bool automatic = false, manual = false;
    for (size_t i = 0; i < tpl.size(); ++i) {
        char c = tpl[i];
        if (c == '{' && i + 1 < tpl.size() && tpl[i + 1] == '{') {
            lit.push_back('{');
            ++i;
        } else if (c == '}' && i + 1 < tpl.size() && tpl[i + 1] == '}') {
            lit.push_back('}');
            ++i;
        } else if (c == '}') {
            template_error(tpl, "Single '}' encountered");
        } else if (c == '{') {
            size_t close = tpl.find('}', i + 1);
            if (close == std::string_view::npos)
                template_error(tpl, "expected '}' before end of string");
            std::string_view inner = tpl.substr(i + 1, close - i - 1);
            int idx = 0;
            if (inner.empty()) {
                automatic = true;
                idx = auto_index++;
            } else {
                manual = true;
                auto [end, ec] = std::from_chars(inner.data(), inner.data() + inner.size(), idx);
                if (ec != std::errc() || end != inner.data() + inner.size() || idx < 0)
                    template_error(tpl, "placeholder that is not a position");
            }
            if (automatic && manual)
                template_error(tpl, "automatic and manual field numbering mixed");
            if (idx >= kMaxPlaceholders)
                template_error(tpl, "too many placeholders");
            literals_.push_back({lit, is_ascii(lit)});
            lit.clear();
            indices_.push_back(idx);
            if (idx > max_index_)
                max_index_ = idx;
            i = close;
        } else {
            lit.push_back(c);
        }
    }
    literals_.push_back({lit, is_ascii(lit)});
}

nb::object PathTemplate::format(nb::handle const* values, size_t n, First first) const {
    TextBuffer out;
    for (size_t k = 0; k < indices_.size(); ++k) {
        out.append(literals_[k].text, literals_[k].ascii);
        size_t idx = size_t(indices_[k]);
        if (idx >= n)
            raise_format(PyExc_IndexError, "Replacement index %d out of range for positional args tuple", int(idx));
        if (idx == 0 && first == First::VersionText)
            append_text(out, values[0]);
        else
            append_segment(out, values[idx]);
    }
    out.append(literals_.back().text, literals_.back().ascii);
    return text_of(out);
}

}  // namespace cv
