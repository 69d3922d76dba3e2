// Module frame of the bulk import program: loading, the command line, the
// import run and the program entry.
#include "dredge/dredge.hpp"

#include <string>
#include <string_view>

namespace dredge {

// Null until the module initializer sets it; every lookup below (argparse, logging, frw, getpass,
// DredgeImporter) assumes that initializer has already run.
cv::Module* mod = nullptr;

// Reads self.args.<dest>, so it needs self.args, which process sets from parse_arguments before
// any stage or parameter method runs; the stage code reads options only through this and given().
nb::object opt(nb::handle self, nb::handle dest) { return cv::attr(cv::attr(self, CV_ID("args")), dest); }

// Uses Python truthiness: None, False and "" count as not given. A text such as "0" is still
// given, so --fetch-size 0 reaches the origin as 0.
bool given(nb::handle self, nb::handle dest) { return cv::truthy(opt(self, dest)); }

namespace {

// --- Command line -------------------------------------------------------------

struct Option {
    // argparse derives the dest from the long spelling when there is one, else from this one: -P
    // gives dest P, -m gives m, and -z/--compress gives compress.
    const char* flag;
    const char* long_flag = nullptr;  // second spelling
    // With store_true the default is False, so given() is false unless the flag is on the command
    // line.
    bool is_flag = false;             // store_true
    bool required = false;
    // help and default_value are passed to add_argument only when non-null; otherwise argparse's
    // own defaults apply, which is None for a value option.
    const char* help = nullptr;
    const char* default_value = nullptr;
};

// In the order of the help text.
const Option kOptions[] = {
    {.flag = "--frw-username", .help = "Username for the Corvanta Ferrowell connection"},
    {.flag = "--frw-password", .help = "Password for the Corvanta Ferrowell connection"},
    {.flag = "--frw-url",
     .help = "URL of Corvanta Ferrowell where to upload generated pipeline.",
     .default_value = "http://localhost:18630"},
    {.flag = "--frw-stagelib",
     .help = "Stage library name for Hadoop distribution, example: corvanta-ferrowell-cdh_5_12-lib"},
    {.flag = "--frw-hive", .help = "JDBC URL for your HiveServer2."},
    {.flag = "--autoreset-to-one-mapper", .is_flag = true},
    {.flag = "--as-textfile", .is_flag = true},  // accepted for compatibility, not read: delimited text is the default
    {.flag = "--as-avrodatafile", .is_flag = true},
    {.flag = "--as-parquetfile", .is_flag = true},
    {.flag = "--connect", .required = true},
    {.flag = "-z", .long_flag = "--compress", .is_flag = true},
    {.flag = "--compression-codec"},
    {.flag = "--columns"},
    {.flag = "--delete-target-dir", .is_flag = true},
    {.flag = "-e", .long_flag = "--query"},
    {.flag = "--fetch-size"},
    {.flag = "--hive-database"},
    {.flag = "--hive-import", .is_flag = true},
    {.flag = "--hive-overwrite", .is_flag = true},
    {.flag = "--hive-partition-key"},
    {.flag = "--hive-partition-value"},
    {.flag = "--hive-table"},
    {.flag = "--inline-lob-limit"},
    {.flag = "--num-mappers"},
    {.flag = "--null-string"},
    {.flag = "--null-non-string"},
    {.flag = "-m"},
    {.flag = "--map-column-java"},
    {.flag = "--username", .required = true},
    {.flag = "--password"},
    {.flag = "--table"},
    {.flag = "--target-dir"},
    {.flag = "--split-by"},
    {.flag = "--relaxed-isolation", .is_flag = true},
    {.flag = "--warehouse-dir"},
    // Accepted for compatibility and not read, down to --create-hive-table.
    {.flag = "--append", .is_flag = true},
    {.flag = "--boundary-query"},
    {.flag = "--connection-manager"},
    {.flag = "--direct", .is_flag = true},
    {.flag = "--driver"},
    {.flag = "--hadoop-mapred-home", .is_flag = true},
    {.flag = "--hive-home"},
    {.flag = "--validate", .is_flag = true},
    {.flag = "--validate-threshold"},
    {.flag = "--validate-failurehandler"},
    {.flag = "--verbose", .is_flag = true},
    {.flag = "--create-hive-table"},
    // Where the password comes from when --password is not given.
    {.flag = "--password-file"},
    {.flag = "-P", .is_flag = true},
};

// Used with RawTextHelpFormatter, so the help output keeps the line breaks of these texts as
// written.
const char* const kDescription = "Dredge Import Tool (Technical Preview)";
const char* const kEpilog = "Feedback is welcome, contact us at https://community.corvanta.com/c/ferrowell/dredge";

// Builds the positional spellings, one or two, plus only those keywords whose fields are set, then
// calls parser.add_argument(*flags, **kwargs).
void add_option(nb::handle parser, const Option& o) {
    nb::object flags = o.long_flag ? nb::make_tuple(o.flag, o.long_flag) : nb::make_tuple(o.flag);
    nb::dict kwargs;
    if (o.is_flag)
        kwargs["action"] = CV_ID("store_true");
    if (o.required)
        kwargs["required"] = nb::bool_(true);
    if (o.help)
        kwargs["help"] = nb::str(o.help);
    if (o.default_value)
        kwargs["default"] = nb::str(o.default_value);
    cv::steal_or_throw(PyObject_Call(cv::attr(parser, "add_argument").ptr(), flags.ptr(), kwargs.ptr()));
}

// parser.error prints the usage and the message and exits with status 2. The SystemExit(2)
// afterwards gives the same outcome if error returns.
[[noreturn]] void usage_error(nb::handle parser, nb::handle message) {
    cv::call_method_kw(parser, CV_ID("error"), {message});
    // ArgumentParser.error exits; a subclass that returns still must not go on.
    cv::raise(PyExc_SystemExit, nb::int_(2));
}

// letters, digits and "_", with at most one "database." in front
bool table_identifier(nb::handle name) {
    // Raises TypeError for a non-str value, the same way a regex match on such a value would.
    if (!PyUnicode_Check(name.ptr()))
        cv::raise_type_error("expected string or bytes-like object");
    // Read by code point: a name with a lone surrogate is just not an identifier.
    Py_ssize_t n = PyUnicode_GetLength(name.ptr());
    // A negative length means the call failed and a Python error is already set.
    if (n < 0)
        throw nb::python_error();
    // Example traces: "db.orders" → true; ".orders" → false at the dot because part is 0; "a.b.c"
    // → false at the second dot; "db." → false because the final part is 0; "" → false.
    int dots = 0;
    Py_ssize_t part = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_UCS4 c = PyUnicode_READ_CHAR(name.ptr(), i);
        if (c == '.') {
            // Because of short-circuit evaluation, ++dots runs only when the preceding part is
            // non-empty.
            if (part == 0 || ++dots > 1)
                return false;
            part = 0;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
            ++part;
        } else {
            return false;
        }
    }
    return part > 0;
}

// Refusals the option table cannot express; each ends with the usage error.
void check_options(nb::handle parser, nb::handle args) {
    // Reads the fresh namespace directly: self.args is not set yet while the command line is being
    // parsed.
    auto value = [&](nb::handle dest) { return cv::attr(args, dest); };
    bool hive = cv::truthy(value(CV_ID("hive_import")));
    // A file import cannot write both formats; a table-store import reads only --as-parquetfile.
    if (!hive && cv::truthy(value(CV_ID("as_avrodatafile"))) && cv::truthy(value(CV_ID("as_parquetfile"))))
        usage_error(parser, CV_ID("argument --as-parquetfile: not allowed with argument --as-avrodatafile"));

    // A query import's schema generator names its schema after ${TABLE}, which
    // only --table can define.
    if (!hive && cv::truthy(value(CV_ID("query"))) && !cv::truthy(value(CV_ID("table"))) &&
        (cv::truthy(value(CV_ID("as_avrodatafile"))) || cv::truthy(value(CV_ID("as_parquetfile")))))
        usage_error(parser, CV_ID("argument --table: required by --query with --as-avrodatafile or --as-parquetfile"));

    // Refused here, so processing_fragment normally never meets an item without "="; the same
    // finder names the bad item, e.g. "a=int,b" reports 'b'.
    nb::object mapping = value(CV_ID("map_column_java"));
    if (cv::truthy(mapping)) {
        nb::object bad = bad_java_mapping_item(mapping);
        if (bad.is_valid())
            usage_error(parser, bad_java_mapping_message(bad));
    }

    // The table-store table name goes into a DROP TABLE statement.
    if (hive) {
        // Same order as hive_table_name: --hive-table first, then --table. The message names the
        // option the value came from, e.g. --table my-table gives "argument --table: invalid table
        // name 'my-table' …".
        const char* option = "--hive-table";
        nb::object name = value(CV_ID("hive_table"));
        if (!cv::truthy(name)) {
            option = "--table";
            name = value(CV_ID("table"));
        }
        // An absent or empty name is not checked; hive_table_name then falls back to its fixed
        // default.
        if (cv::truthy(name) && !table_identifier(name)) {
            // %R inserts the repr, so the name appears quoted and any odd characters are escaped.
            nb::object msg = cv::steal_or_throw(PyUnicode_FromFormat(
                "argument %s: invalid table name %R (letters, digits and _, optionally after one database.)", option,
                name.ptr()));
            usage_error(parser, msg);
        }
    }
}

// Builds a new parser on each call, adds kOptions in table order (which is also the help order),
// parses the process's command line and applies the cross-option checks before returning the
// namespace.
nb::object parse_arguments(const void*, SelfOnly::Args) {
    // argparse was imported into the module at load time, so it is looked up rather than imported
    // again.
    nb::object argparse = mod->lookup(CV_ID("argparse"));
    // The three values below are passed as keyword arguments with these names, in this order.
    nb::handle names = CV_KW("description", "epilog", "formatter_class");
    nb::object parser =
        cv::call(cv::attr(argparse, "ArgumentParser"),
                 {nb::str(kDescription), nb::str(kEpilog), cv::attr(argparse, "RawTextHelpFormatter")}, names);
    for (const Option& o : kOptions)
        add_option(parser, o);
    nb::object args = cv::call_method_kw(parser, CV_ID("parse_args"), {});
    check_options(parser, args);
    return args;
}

// --- Import run ---------------------------------------------------------------

nb::object root_logger() { return cv::call(cv::attr(mod->lookup(CV_ID("logging")), "getLogger"), {}); }

// Order matters: args and builder are stored on self before any stage method runs, because those
// methods read self.args and self.builder. The pipeline is built from the stages, parameters are
// added to the built pipeline, and only then is it uploaded.
nb::object process(const void*, SelfOnly::Args a) {
    nb::handle self = a.self();
    nb::object args = cv::call_method_kw(self, CV_ID("parse_arguments"), {});
    // Must come before any opt() or given() call, since both read self.args.
    cv::set_attr(self, "args", args);
    // The URL is logged only after passing through cv::without_userinfo, not as given.
    cv::log(root_logger(), cv::Level::Info, "Connecting to FRW running on %s",
            cv::without_userinfo(cv::attr(args, "frw_url"), true));

    nb::handle engine_kw = CV_KW("server_url", "username", "password");
    nb::object dc = cv::call(
        cv::attr(mod->lookup(CV_ID("frw")), "Ferrowell"),
        {cv::attr(args, "frw_url"), cv::attr(args, "frw_username"), cv::attr(args, "frw_password")}, engine_kw);
    // Every stage method adds its stages through self.builder, so it has to exist before the
    // origin is read.
    cv::set_attr(self, "builder", cv::call_method_kw(dc, CV_ID("get_pipeline_builder"), {}));

    bool query = cv::truthy(cv::attr(args, "query"));
    // A truthy --query selects the query origin; otherwise the import reads a table.
    nb::object origin = cv::call_method_kw(self, (query ? CV_ID("read_from_query") : CV_ID("read_from_table")), {});
    // Attaches the end-of-data handling to the origin's events before the data path is wired.
    cv::call_method_kw(self, CV_ID("no_more_data"), {origin});
    nb::object middle = cv::call_method_kw(self, CV_ID("processing_fragment"), {});
    // processing_fragment has already chained its stages, so only the two ends are connected here.
    // With a single stage, first and last are the same object.
    if (cv::truthy(middle)) {
        nb::object first = cv::steal_or_throw(PySequence_GetItem(middle.ptr(), 0));
        nb::object last = cv::steal_or_throw(PySequence_GetItem(middle.ptr(), -1));
        // The >> result is discarded; the operator is evaluated only for its effect on the two
        // stages.
        cv::steal_or_throw(PyNumber_Rshift(origin.ptr(), first.ptr()));
        nb::object destination = cv::call_method_kw(self, CV_ID("destination_fragment"), {});
        cv::steal_or_throw(PyNumber_Rshift(last.ptr(), destination.ptr()));
    } else {
        // With no processing stages, the origin feeds the destination fragment's entry stage
        // directly.
        nb::object destination = cv::call_method_kw(self, CV_ID("destination_fragment"), {});
        cv::steal_or_throw(PyNumber_Rshift(origin.ptr(), destination.ptr()));
    }

    // Example: a table import of "orders" is titled Dredge Import of Table "orders"; every query
    // import gets the same fixed title.
    nb::object title =
        query ? nb::object(nb::str("Dredge Query Import"))
              : cv::call(cv::attr(nb::str("Dredge Import of Table \"{}\""), "format"), {cv::attr(args, "table")});
    nb::object pipeline = cv::call_method_kw(cv::attr(self, "builder"), CV_ID("build"), {title});
    // Runs after build because parameters are added to the built pipeline. The stage settings
    // refer to them as ${JDBC_URL}, ${TABLE}, ${CONF_DIR} and so on.
    cv::call_method_kw(self, CV_ID("prepare_parameters"), {pipeline});
    cv::log(root_logger(), cv::Level::Info, "Uploading pipeline to FRW");
    // Runs last, so nothing is uploaded if any earlier step raises.
    cv::call_method_kw(dc, CV_ID("add_pipeline"), {pipeline});
    return nb::none();
}

// The command line is the process's own: `args` is accepted and not read.
using Main = cv::Function<"args=None">;
// Ignores its argument; the importer parses the process's own command line inside process.
nb::object main_(const void*, Main::Args) {
    nb::object importer = cv::call(mod->lookup(CV_ID("DredgeImporter")), {});
    cv::call_method_kw(importer, CV_ID("process"), {});
    return nb::none();
}

}  // namespace
}  // namespace dredge

NB_MODULE(_dredge, m) {
    using namespace dredge;
    // The package's __init__ puts this module in its own place: it takes the
    // package's name, so that its classes, logger and relative imports are the
    // package's.
    {
        // Example: a name like pkg.sub._dredge becomes pkg.sub. A name without the suffix is left
        // as it is.
        std::string text = cv::utf8_of(cv::attr(m, CV_ID("__name__")));
        constexpr std::string_view suffix = "._dredge";
        if (text.ends_with(suffix))
            cv::set_attr(m, CV_ID("__name__"), nb::str(text.data(), text.size() - suffix.size()));
    }
    // The engine façade lives in corvanta.sdk, the parent of this module's
    // package; loaded from anywhere else there is none to import.
    mod = cv::Module::in_package(m, "frw", 2);
    // Replaces the extension's docstring with the description of the whole program.
    mod->set("__doc__", nb::str("Bulk import: turn import options into one Ferrowell pipeline and upload it."));
    // argparse is used by parse_arguments, and getpass by the password prompt for -P.
    mod->import({"argparse", "getpass"});
    // The logging module is kept to configure the root logger below.
    nb::object logging = mod->import("logging");

    // from .. import frw
    std::string parent = mod->package().substr(0, mod->package().rfind('.'));
    // The package name, cut at its last dot, gives the parent, so a package a.b.c imports a.b.frw.
    mod->set("frw", cv::steal_or_throw(PyImport_ImportModule((parent + ".frw").c_str())));

    nb::handle level = CV_KW("level");
    // basicConfig(level=DEBUG) configures the root logger that process logs to. As with the
    // standard library generally, it does nothing if the root logger already has handlers.
    cv::call(cv::attr(logging, "basicConfig"), {cv::attr(logging, "DEBUG")}, level);

    // The properties are read by the stage code through attribute access, and the methods are
    // reached by name through call_method_kw, so an override of a method on a subclass takes part
    // in process.
    cv::ClassBuilder(*mod, "DredgeImporter", {},
                     "Turns bulk-import options into one Ferrowell pipeline and uploads it.")
        .property(cv::fn<is_mapr>("_is_mapr"))
        .property(cv::fn<fs_target_stage>("_fs_target_stage"))
        .property(cv::fn<fs_executor_stage>("_fs_executor_stage"))
        .property(cv::fn<is_compress>("_is_compress"))
        .property(cv::fn<avro_compression_codec>("_avro_compression_codec"))
        .property(cv::fn<delimited_compression_codec>("_delimited_compression_codec"))
        .method(cv::fn<parse_arguments>("parse_arguments", nullptr, "Parse the command line into a namespace."))
        .method(cv::fn<num_of_threads>("num_of_threads"))
        .method(cv::fn<hive_table_name>("hive_table_name"))
        .method(cv::fn<no_more_data>("no_more_data"))
        .method(cv::fn<set_hikary_configs>("set_hikary_configs"))
        .method(cv::fn<read_from_query>("read_from_query"))
        .method(cv::fn<read_from_table>("read_from_table"))
        .method(cv::fn<write_to_hdfs>("write_to_hdfs"))
        .method(cv::fn<write_to_hive>("write_to_hive"))
        .method(cv::fn<calculate_target_dir>("calculate_target_dir"))
        .method(cv::fn<prepare_parameters>("prepare_parameters"))
        .method(cv::fn<processing_fragment>("processing_fragment"))
        .method(cv::fn<destination_fragment>("destination_fragment"))
        .method(cv::fn<process>("process", nullptr, "Build the pipeline from the command line and upload it."))
        .build();

    // Exposed as the module's main function; each call creates a new importer and runs one import.
    mod->def(cv::fn<main_>("main", nullptr, "Run one import from the process's command line."));
}
