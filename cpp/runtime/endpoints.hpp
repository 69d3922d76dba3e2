// Endpoint tables: one row per REST endpoint method, one generic body.
#pragma once

#include "runtime.hpp"

#include <span>

namespace cv::ep {

enum class Verb : uint8_t { Get, Post, Put, Delete };

// Row flags. Each says which rows need it; a flag no row needs goes.
enum Flag : uint32_t {
    // Request made with is_data_format_json=False: the engine's create_fragment,
    // whose body goes out as given rather than as JSON.
    NotJson = 1u << 0,
    // Result: response.json(), or {} for an empty body. Engine and vg reads
    // whose server answers an empty body for "nothing".
    JsonDict = 1u << 1,
    // Result: response.json(), or [] for an empty body. Engine list reads
    // (alerts, history, snapshots, ...).
    JsonList = 1u << 2,
    // Result: response.json(), whatever the body: get_definitions, the nxl
    // get_all_user_roles and the application descriptions (get_*_api).
    Json = 1u << 3,
    // Result: response.text: vg get_driver_logs, a plain-text log.
    Text = 1u << 4,
    // The query mapping goes out as `data`, not `params`: the nxl
    // create_components, whose server reads its options from the body.
    ParamsAsBody = 1u << 5,
    // get_params receives the exclusions as a list rather than a tuple: the
    // nxl get_pipelines_using_fragment, whose Python form wrote a list (a
    // replaced get_params sees the difference).
    ExclusionList = 1u << 6,
    // The template's first placeholder is not the API version: the nxl
    // get_translations_json and the application descriptions, whose paths
    // carry no version.
    NoVersion = 1u << 7,
    // A version argument goes into the path as given, None too: the nxl
    // scheduler's task rows, which never read the client's version.
    VersionAsGiven = 1u << 8,
};

class Endpoint;
struct EndpointAccess;

// A row's body of its own. One that reads its arguments by name carries its
// signature, and its row needs no `sig`: {.name = "x", .custom = ep::named<body>}.
struct Custom {
    using Fn = nb::object (*)(const Endpoint& ep, Args a);
    Fn fn = nullptr;
    const char* sig = nullptr;
    int (*slot_of)(std::string_view name) = nullptr;

    constexpr Custom() = default;
    constexpr Custom(std::nullptr_t) {}
    constexpr Custom(Fn f) : fn(f) {}
    constexpr Custom(Fn f, const char* s, int (*slots)(std::string_view)) : fn(f), sig(s), slot_of(slots) {}
    explicit constexpr operator bool() const { return fn != nullptr; }
};

namespace detail {
template <class F>
struct custom_traits;
template <class A>
struct custom_traits<nb::object (*)(const Endpoint&, A)> {
    using Args = A;
};
template <auto F>
nb::object adapt(const Endpoint& ep, Args a) {
    return F(ep, typename custom_traits<decltype(F)>::Args{a});
}
}  // namespace detail

template <auto F>
inline constexpr Custom named{&detail::adapt<F>, detail::custom_traits<decltype(F)>::Args::text,
                              &detail::custom_traits<decltype(F)>::Args::slot_of};

// One endpoint method. Strings are literals that live as long as the process.
//
// query:
//   nullptr            no `params`
//   "*"                get_params(parameters=..., exclusions="self")
//   "-a, b"            get_params(..., exclusions=("self", "a", "b"))
//   "k=arg, k2=True"   fixed mapping; a value that is not an argument name is a
//                      Python expression evaluated once when the module loads
// After a get_params rule, "; new<old" moves a key when present and
// "; k=arg" sets one, e.g. "-pipeline_id; len<len_".
//
// Every name a row gives as an argument (exclusions, the old key of a move,
// path_args, body, upload, version, app_arg, result_args) is checked against
// the method's signature when the module loads: an unknown one fails the
// import with an error naming the class, the method and the name.
struct Row {
    const char* name;
    const char* sig = nullptr;  // arguments after self; a named custom body brings its own
    Verb verb;
    const char* path;                 // "/v{}/pipeline/{}"
    const char* path_args = nullptr;  // arguments filling the placeholders after the version
    const char* query = nullptr;
    const char* body = nullptr;      // argument passed as `data`
    const char* result = "Command";  // result class, looked up in the module at each call
    uint32_t flags = 0;
    const char* upload = nullptr;   // argument passed as files={"file": ...}
    const char* app = nullptr;      // application, when it differs from the table's
    Custom custom = nullptr;        // body of its own, built from the pieces below
    const char* version = nullptr;  // argument holding the API version; None stands for the client's
                                    // Api::version_attr. Without it: an argument named like
                                    // Api::version_attr when there is one, else that client attribute.
    const char* doc = nullptr;
    const char* app_arg = nullptr;      // argument naming the application; sent as one path segment
    const char* result_args = nullptr;  // arguments handed to the result class after the client and the response
};

// How one module's endpoint methods talk to its request layer.
struct Api {
    Module* mod;
    // The parameters mapping handed to get_params is filled in alphabetical
    // order of the names rather than in signature order: vg_api and nxl_api,
    // whose methods have always built it that way (a replaced get_params sees it).
    bool sorted_params = false;
    // Request methods take `app=` (the application the path belongs to):
    // nxl_api and roster_api, whose servers host several applications.
    bool pass_app = false;
    // Client attribute holding the API version that versioned paths read.
    const char* version_attr = "api_version";
};

// A row prepared when the module loads.
class Endpoint {
public:
    Endpoint(const Api& api, const char* app, const Row& row, const std::string& qualname);

    const Row& row() const { return row_; }
    const Api& api() const { return api_; }
    Module& mod() const { return *api_.mod; }

    // Index of an argument in the bound arguments (0 is self); -1 when absent.
    int index(const char* name) const;

    // The pieces of the generic body; custom bodies compose them.
    nb::object query(Args a) const;  // None when the row sends no query
    nb::object get_params(nb::handle parameters, Args a) const;
    nb::object parameters(Args a) const { return arguments(a, ordered_); }  // the mapping handed to get_params
    nb::object filtered(Args a) const { return arguments(a, kept_); }       // what the kit's get_params returns
    nb::object path(Args a) const;
    // The path with `version` in place of the row's. `given` says where it
    // came from: false for the client's own attribute (its text goes in as
    // is), true for anything a caller passed (one path segment, like every
    // identifier). A custom body that takes the version from an argument
    // passes true.
    nb::object path_with(nb::handle version, Args a, bool given = false) const;
    // The path with `ids` in place of the row's path arguments (values the method computed).
    nb::object path_for(Args a, std::initializer_list<nb::handle> ids) const;
    nb::object body(Args a) const;  // None when the row has no body
    // Send through self._get/_post/_put/_delete with the row's keywords.
    nb::object send(Args a, nb::handle endpoint, nb::handle params, nb::handle data) const;
    nb::object result(Args a, nb::handle response) const;
    // The row's result class built from the client, the response and `more`.
    nb::object command(Args a, nb::handle response, std::initializer_list<nb::handle> more = {}) const;
    // query, path, body and send: everything but the result.
    nb::object request(Args a) const;
    nb::object run(Args a) const;

    nb::handle app() const { return app_; }

private:
    friend struct EndpointAccess;
    const Api& api_;
    const Row& row_;
    std::string qualname_;  // "Class.method", for the errors of a row that does not fit its signature
    nb::object app_;
    nb::object verb_method_;
    nb::object result_name_;
    nb::object version_name_;
    nb::object client_version_name_;  // Api::version_attr, for a version argument given as None
    int version_arg_ = -1;
    PathTemplate tpl_;
    std::vector<int> path_idx_;
    int body_idx_ = -1;
    int upload_idx_ = -1;
    int app_idx_ = -1;
    std::vector<int> result_idx_;
    enum class Q { None, GetParams, Fixed } qkind_ = Q::None;
    nb::object exclusions_;
    std::vector<size_t> kept_;  // the arguments that filtered() keeps, in the order it adds them
    // A key of the query and its value: an argument, or a constant made at load.
    struct Entry {
        nb::object key;
        int arg;  // index of the argument; -1: `constant`
        nb::object constant;
        nb::handle value(Args a) const { return arg >= 0 ? a[size_t(arg)] : nb::handle(constant); }
    };
    std::vector<Entry> fixed_;                              // the fixed mapping
    std::vector<std::pair<nb::object, nb::object>> moves_;  // new key, old key
    std::vector<Entry> sets_;
    std::vector<nb::object> argnames_;
    std::vector<size_t> ordered_;  // every argument, in the order parameters() adds them
    // A dict of the arguments `which`, in that order.
    nb::object arguments(Args a, const std::vector<size_t>& which) const;
    // The API version of a call; `given` is true when it is an argument's value.
    nb::object version(Args a, bool& given) const;
    static PathTemplate::First first(bool with_version, bool given);
    static constexpr size_t kMaxMore = 16;
    nb::object construct(Args a, nb::handle response, nb::handle const* more, size_t n) const;
    nb::object kwnames_;  // keywords of the request call
    bool has_params_kw_ = false, has_data_kw_ = false;
};

// Add every row as a method of the class.
void add(ClassBuilder& cls, const Api& api, const char* app, std::span<const Row> rows);

}  // namespace cv::ep
