// The pipeline's fragments: origins and end-of-data stages, processors,
// destinations, and the pipeline parameters their settings refer to.
#include "dredge/dredge.hpp"

#include <string>

namespace dredge {
namespace {

// self.builder is set by process; a stage method called before that has no builder to read.
nb::object self_builder(nb::handle self) { return cv::attr(self, CV_ID("builder")); }

// Adds a stage by label alone.
nb::object add_stage(nb::handle builder, nb::handle label) {
    return cv::call_method_kw(builder, CV_ID("add_stage"), {label});
}

// Adds a stage with type and library passed as keywords, for stages whose label needs a library.
nb::object add_stage(nb::handle builder, nb::handle label, nb::handle type, nb::handle library) {
    nb::handle names = CV_KW("type", "library");
    return cv::call_method_kw(builder, CV_ID("add_stage"), {label, type, library}, names);
}

// builder.<method>(label, library=library): add_stage without a type, or an event stage.
nb::object add_with_library(nb::handle builder, nb::handle method, nb::handle label, nb::handle library) {
    // method is the builder method's name, e.g. add_start_event_stage, so the same helper serves
    // ordinary and event stages.
    nb::handle names = CV_KW("library");
    return cv::call_method_kw(builder, method, {label, library}, names);
}

// Writes stage.configuration[key] = value, for raw configuration keys; named settings go through
// set_attr instead.
void configure(nb::handle stage, nb::handle key, nb::handle value) {
    nb::object configuration = cv::attr(stage, CV_ID("configuration"));
    cv::setitem(configuration, key, value);
}

// Python's `assert`, kept under -O as well.
void require(bool ok) {
    // Raises a bare AssertionError with no message, whatever Python's -O flag is.
    if (!ok) {
        PyErr_SetNone(PyExc_AssertionError);
        throw nb::python_error();
    }
}

// The >> result is dropped; the expression is evaluated only for its effect on the two stages.
void data_lane(nb::handle from, nb::handle to) { cv::steal_or_throw(PyNumber_Rshift(from.ptr(), to.ptr())); }

void event_lane(nb::handle from, nb::handle to) {
    // Evaluates from >= to only for its effect on the stages; the comparison's result is dropped.
    cv::steal_or_throw(PyObject_RichCompare(from.ptr(), to.ptr(), Py_GE));
}

// Same as int(text): "12" → 12, while "1.5" or "abc" raise ValueError.
nb::object as_int(nb::handle text) { return cv::steal_or_throw(PyNumber_Long(text.ptr())); }

// Both operands must be str; PyUnicode_Concat fails otherwise.
nb::object concat(nb::handle a, nb::handle b) { return cv::steal_or_throw(PyUnicode_Concat(a.ptr(), b.ptr())); }

// Each value is passed as the keyword named at the same position in names.
nb::object add_parameters(nb::handle pipeline, std::initializer_list<nb::handle> values, nb::handle names) {
    return cv::call_method_kw(pipeline, CV_ID("add_parameters"), values, names);
}

// --- Codecs -------------------------------------------------------------------

struct Codec {
    // The option spelling accepted after --compression-codec; matching is exact and
    // case-sensitive.
    const char* option;
    const char* avro;
    const char* delimited;
};

// The first is the default.
const Codec kCodecs[] = {{"gzip", "DEFLATE", "GZIP"}, {"snappy", "SNAPPY", "SNAPPY"}, {"bzip2", "BZIP2", "BZIP2"}};

// With no codec given, the first row is used: gzip → DEFLATE for Avro and GZIP for delimited
// output. "snappy" → SNAPPY in both columns. "GZIP", or any non-str value, matches nothing and
// raises RuntimeError("Unknown file format: GZIP").
nb::object codec(nb::handle self, const char* Codec::* column) {
    nb::object text = opt(self, CV_ID("compression_codec"));
    if (!cv::truthy(text))
        return nb::str(kCodecs[0].*column);
    for (const Codec& c : kCodecs)
        if (PyUnicode_Check(text.ptr()) && PyUnicode_CompareWithASCIIString(text.ptr(), c.option) == 0)
            return nb::str(c.*column);
    cv::raise(PyExc_RuntimeError, cv::call(cv::attr(CV_ID("Unknown file format: {}"), "format"), {text}));
}

// The Avro-to-Parquet conversion job that runs on each file the destination closes.
nb::object add_parquet_job(nb::handle builder, nb::handle library) {
    // Added without any lane; the caller attaches it to the destination's events.
    nb::object job = add_stage(builder, CV_ID("MapReduce"), CV_ID("executor"), library);
    cv::set_attr(job, "job_type", CV_ID("AVRO_PARQUET"));
    // Takes the parent of the parent of the closed file's path, so Avro written under
    // ${TARGET_DIR}/.avro gets its Parquet output in ${TARGET_DIR}.
    cv::set_attr(job, "output_directory", CV_ID("${file:parentPath(file:parentPath(record:value('/filepath')))}"));
    return job;
}

// The file-system destination, writing with the configuration in CONF_DIR.
nb::object add_fs_destination(nb::handle self, nb::handle builder, nb::handle library) {
    // The label comes from _fs_target_stage, which depends on the stage library name. ${CONF_DIR}
    // is set to "hadoop-conf" by prepare_parameters.
    nb::object destination =
        add_stage(builder, cv::attr(self, CV_ID("_fs_target_stage")), CV_ID("destination"), library);
    configure(destination, CV_ID("hdfsTargetConfigBean.hdfsConfDir"), CV_ID("${CONF_DIR}"));
    return destination;
}

// A file-system task run when the pipeline starts or stops (`when` names the builder method).
void add_fs_task(nb::handle self, nb::handle builder, nb::handle when, nb::handle library, nb::handle task,
                 nb::handle path) {
    // when names the builder method, add_start_event_stage or add_stop_event_stage, and that
    // method decides when the task runs.
    nb::object stage = add_with_library(builder, when, cv::attr(self, CV_ID("_fs_executor_stage")), library);
    cv::set_attr(stage, "task", task);
    cv::set_attr(stage, "file_path", path);
    configure(stage, CV_ID("connection.hdfsConfDir"), CV_ID("${CONF_DIR}"));
}

// When given, one integer limit is set for both CLOB and BLOB sizes; a non-numeric value raises
// ValueError.
void set_lob_limits(nb::handle self, nb::handle origin) {
    if (!given(self, CV_ID("inline_lob_limit")))
        return;
    nb::object limit = as_int(opt(self, CV_ID("inline_lob_limit")));
    configure(origin, CV_ID("commonSourceConfigBean.maxClobSize"), limit);
    configure(origin, CV_ID("commonSourceConfigBean.maxBlobSize"), limit);
}

// Builds a Python dict from C string keys, in order; a repeated key keeps its last value.
nb::object dict(std::initializer_list<std::pair<const char*, nb::handle>> items) {
    nb::dict d;
    for (auto& [k, v] : items)
        d[k] = v;
    return d;
}

// Builds a Python list in the given order.
nb::object list(std::initializer_list<nb::handle> items) {
    nb::list l;
    for (nb::handle v : items)
        l.append(v);
    return l;
}

// The password: --password, else the first line of --password-file, else a
// prompt on the terminal with -P, else empty.
nb::object password(nb::handle self) {
    // An empty --password counts as not given and falls through to the file, then to -P.
    if (given(self, CV_ID("password")))
        return opt(self, CV_ID("password"));
    if (given(self, CV_ID("password_file"))) {
        nb::handle names = CV_KW("encoding");
        // Opened as UTF-8 text whatever the locale's encoding.
        nb::object file =
            cv::call(mod->lookup(CV_ID("open")), {opt(self, CV_ID("password_file")), CV_ID("utf-8")}, names);
        nb::object line, error;
        try {
            // Only the first line is read, so a file holding "pw\nrest" yields "pw".
            line = cv::call_method_kw(file, CV_ID("readline"), {});
        } catch (nb::python_error& e) {
            error = cv::take_error(e);
        }
        if (error.is_valid()) {
            // As `with` closes it: a failing close() has the read's error as its context.
            cv::Handling handling(error);
            cv::call_method_kw(file, CV_ID("close"), {});
            cv::rethrow(error);
        }
        cv::call_method_kw(file, CV_ID("close"), {});
        // removesuffix drops only one trailing "\n": "pw\r\n" becomes "pw\r", and an empty file
        // gives "".
        return cv::call_method_kw(line, CV_ID("removesuffix"), {CV_ID("\n")});
    }
    if (given(self, CV_ID("P")))
        return cv::call(cv::attr(mod->lookup(CV_ID("getpass")), "getpass"), {});
    return nb::borrow(CV_ID(""));
}

}  // namespace

// --- Properties ---------------------------------------------------------------

nb::object is_mapr(const void*, SelfOnly::Args a) {
    // None when no stage library is given, so the properties below treat it as false.
    if (!given(a.self(), CV_ID("frw_stagelib")))
        return nb::none();
    // Same as "mapr" in stagelib: a case-sensitive substring test, with a negative result meaning
    // an error is set.
    int r = PySequence_Contains(opt(a.self(), CV_ID("frw_stagelib")).ptr(), CV_ID("mapr").ptr());
    if (r < 0)
        throw nb::python_error();
    return nb::bool_(r != 0);
}

nb::object fs_target_stage(const void*, SelfOnly::Args a) {
    bool mapr = cv::truthy(cv::attr(a.self(), CV_ID("_is_mapr")));
    // The file-system destination label depends on whether _is_mapr is truthy.
    return nb::borrow(mapr ? CV_ID("MapR FS") : CV_ID("Hadoop FS"));
}

nb::object fs_executor_stage(const void*, SelfOnly::Args a) {
    bool mapr = cv::truthy(cv::attr(a.self(), CV_ID("_is_mapr")));
    // The file-metadata executor label used by add_fs_task, chosen the same way.
    return nb::borrow(mapr ? CV_ID("MapR FS File Metadata") : CV_ID("HDFS File Metadata"));
}

nb::object is_compress(const void*, SelfOnly::Args a) {
    // A codec alone turns compression on: --compression-codec snappy without -z still compresses.
    return nb::bool_(given(a.self(), CV_ID("compress")) || given(a.self(), CV_ID("compression_codec")));
}

nb::object avro_compression_codec(const void*, SelfOnly::Args a) { return codec(a.self(), &Codec::avro); }

nb::object delimited_compression_codec(const void*, SelfOnly::Args a) { return codec(a.self(), &Codec::delimited); }

// --- Origins --------------------------------------------------------------------

nb::object num_of_threads(const void*, SelfOnly::Args a) {
    // -m wins over --num-mappers; without either the default is 4. "8" → 8, while a non-integer
    // text raises ValueError.
    if (given(a.self(), CV_ID("m")))
        return as_int(opt(a.self(), CV_ID("m")));
    if (given(a.self(), CV_ID("num_mappers")))
        return as_int(opt(a.self(), CV_ID("num_mappers")));
    return nb::int_(4);
}

// Sends the origin's events to a selector with two output lanes. No-more-data events go to a
// finisher that stops the pipeline, and every other event goes to Trash.
nb::object no_more_data(const void*, WithOrigin::Args a) {
    nb::handle self = a.self(), origin = a.get<"origin">();
    // Raises AssertionError for a falsy origin.
    require(cv::truthy(origin));
    nb::object builder = self_builder(self);
    nb::object selector = add_stage(builder, CV_ID("Stream Selector"));
    nb::object finisher = add_stage(builder, CV_ID("Pipeline Finisher Executor"));
    nb::object trash = add_stage(builder, CV_ID("Trash"));
    event_lane(origin, selector);
    data_lane(selector, finisher);
    data_lane(selector, trash);
    // The lanes are read after both connections exist. The condition pairs the first listed lane
    // with the no-more-data predicate and the second with default.
    nb::object lanes = cv::getitem(cv::attr(selector, "_data"), CV_ID("outputLanes"));
    nb::object lane0 = cv::steal_or_throw(PySequence_GetItem(lanes.ptr(), 0));
    nb::object lane1 = cv::steal_or_throw(PySequence_GetItem(lanes.ptr(), 1));
    cv::set_attr(selector, "condition",
                 list({dict({{"predicate", CV_ID("${record:eventType() == \"no-more-data\"}")}, {"outputLane", lane0}}),
                       dict({{"predicate", CV_ID("default")}, {"outputLane", lane1}})}));
    return nb::none();
}

nb::object set_hikary_configs(const void*, WithOrigin::Args a) {
    nb::handle self = a.self(), origin = a.get<"origin">();
    // The connection settings refer to parameters that prepare_parameters adds under these names.
    configure(origin, CV_ID("hikariConfigBean.useCredentials"), Py_True);
    configure(origin, CV_ID("hikariConfigBean.connectionString"), CV_ID("${JDBC_URL}"));
    configure(origin, CV_ID("hikariConfigBean.username"), CV_ID("${USERNAME}"));
    configure(origin, CV_ID("hikariConfigBean.password"), CV_ID("${PASSWORD}"));
    // The connection pool size equals num_of_threads, so each reading thread can hold its own
    // connection.
    nb::object threads = cv::call_method_kw(self, CV_ID("num_of_threads"), {});
    configure(origin, CV_ID("hikariConfigBean.maximumPoolSize"), threads);
    // Set only with --relaxed-isolation; otherwise the stage keeps its own isolation setting.
    if (given(self, CV_ID("relaxed_isolation")))
        configure(origin, CV_ID("hikariConfigBean.transactionIsolation"), CV_ID("TRANSACTION_READ_UNCOMMITTED"));
    return nb::none();
}

nb::object read_from_query(const void*, SelfOnly::Args a) {
    nb::handle self = a.self();
    nb::object query = opt(self, CV_ID("query"));
    // process calls this only for a truthy --query; a direct call without one raises
    // AssertionError.
    require(!query.is_none());
    nb::object origin = add_stage(self_builder(self), CV_ID("JDBC Query Consumer"));
    cv::call_method_kw(self, CV_ID("set_hikary_configs"), {origin});
    configure(origin, CV_ID("isIncrementalMode"), Py_False);
    // Every $CONDITIONS is replaced by an always-true test: "SELECT * FROM t WHERE $CONDITIONS"
    // becomes "SELECT * FROM t WHERE (1=1)".
    configure(origin, CV_ID("query"),
              cv::call_method_kw(query, CV_ID("replace"), {CV_ID("$CONDITIONS"), CV_ID("(1=1)")}));
    set_lob_limits(self, origin);
    return origin;
}

nb::object read_from_table(const void*, SelfOnly::Args a) {
    nb::handle self = a.self();
    // An empty table name is no table: it would turn the target directory into
    // the user's home or the warehouse itself.
    require(given(self, CV_ID("table")));
    // argparse already requires --connect and --username; these checks cover a namespace built by
    // other code.
    require(!opt(self, CV_ID("connect")).is_none());
    require(!opt(self, CV_ID("username")).is_none());

    // With --split-by id, offsetColumns is ["id"] and the default offset columns are overridden;
    // without it the list is empty.
    nb::object split_by = opt(self, CV_ID("split_by"));
    bool split = !split_by.is_none();
    nb::object table_config = dict(
        {{"tablePattern", CV_ID("${TABLE}")},
         {"partitioningMode", given(self, CV_ID("autoreset_to_one_mapper")) ? CV_ID("BEST_EFFORT") : CV_ID("REQUIRED")},
         {"maxNumActivePartitions", cv::call_method_kw(self, CV_ID("num_of_threads"), {})},
         {"overrideDefaultOffsetColumns", split ? Py_True : Py_False},
         {"offsetColumns", split ? list({split_by}) : nb::object(nb::list())},
         {"partitionSize", CV_ID("1000000")}});

    nb::object origin = add_stage(self_builder(self), CV_ID("JDBC Multitable Consumer"));
    cv::call_method_kw(self, CV_ID("set_hikary_configs"), {origin});
    cv::set_attr(origin, "table_configs", list({table_config}));
    // DOUBLE_QUOTES is the default, and it is overwritten below when the connect string contains
    // the mysql JDBC prefix anywhere.
    configure(origin, CV_ID("tableJdbcConfigBean.quoteChar"), CV_ID("DOUBLE_QUOTES"));
    nb::object threads = cv::call_method_kw(self, CV_ID("num_of_threads"), {});
    configure(origin, CV_ID("tableJdbcConfigBean.numberOfThreads"), threads);
    int mysql = PySequence_Contains(opt(self, CV_ID("connect")).ptr(), CV_ID("jdbc:mysql://").ptr());
    if (mysql < 0)
        throw nb::python_error();
    if (mysql)
        configure(origin, CV_ID("tableJdbcConfigBean.quoteChar"), CV_ID("BACKTICK"));
    // --fetch-size is converted with int(); "0" counts as given and is set as 0.
    if (given(self, CV_ID("fetch_size")))
        configure(origin, CV_ID("tableJdbcConfigBean.fetchSize"), as_int(opt(self, CV_ID("fetch_size"))));
    set_lob_limits(self, origin);
    return origin;
}

// --- Processors -------------------------------------------------------------------

nb::object bad_java_mapping_item(nb::handle text) {
    // Example: "a=int,b" → 'b'; "a=int,,b=long" → '' because an empty item has no "=". When every
    // item has "=", the result is an invalid object, which check_options tests with is_valid().
    nb::object items = cv::call_method_kw(text, CV_ID("split"), {CV_ID(",")});
    for (nb::handle item : items) {
        int has = PySequence_Contains(item.ptr(), CV_ID("=").ptr());
        if (has < 0)
            throw nb::python_error();
        if (!has)
            return nb::borrow(item);
    }
    return nb::object();
}

// %R quotes the item, so an empty item shows as ''.
nb::object bad_java_mapping_message(nb::handle item) {
    return cv::steal_or_throw(
        PyUnicode_FromFormat("argument --map-column-java: invalid item %R (expected column=type)", item.ptr()));
}

// Returns the processing stages in data order, already connected to each other, or an empty list
// when none apply. process wires the origin and destination to its ends.
nb::object processing_fragment(const void*, SelfOnly::Args a) {
    nb::handle self = a.self();
    nb::list stages;
    // Connects each new stage after the current last one, then appends it.
    auto chain = [&](nb::handle stage) {
        Py_ssize_t n = PyList_GET_SIZE(stages.ptr());
        if (n) {
            nb::object previous = nb::borrow(PyList_GET_ITEM(stages.ptr(), n - 1));
            data_lane(previous, stage);
        }
        stages.append(stage);
    };
    if (given(self, CV_ID("columns"))) {
        nb::object remover = add_stage(self_builder(self), CV_ID("Field Remover"));
        nb::list paths;
        // Example: --columns id,name gives fields ["/id", "/name"], and KEEP makes those the only
        // fields left.
        for (nb::handle column : cv::call_method_kw(opt(self, CV_ID("columns")), CV_ID("split"), {CV_ID(",")}))
            paths.append(concat(CV_ID("/"), column));
        cv::set_attr(remover, "fields", paths);
        cv::set_attr(remover, "action", CV_ID("KEEP"));
        // Appended directly because it is always first and has no predecessor.
        stages.append(remover);
    }
    if (given(self, CV_ID("null_string"))) {
        nb::object null_string = opt(self, CV_ID("null_string"));
        // --null-string must equal --null-non-string; given alone, it is compared with None and
        // raises AssertionError.
        require(cv::equals(null_string, opt(self, CV_ID("null_non_string"))));
        nb::object replacer = add_stage(self_builder(self), CV_ID("Value Replacer"));
        cv::set_attr(replacer, "replace_null_values",
                     list({dict({{"fields", list({CV_ID("/*")})}, {"newValue", null_string}})}));
        chain(replacer);
    }
    if (given(self, CV_ID("map_column_java"))) {
        nb::list rules;
        for (nb::handle item : cv::call_method_kw(opt(self, CV_ID("map_column_java")), CV_ID("split"), {CV_ID(",")})) {
            // Example: "price=double" gives field "/price" with target type "DOUBLE"; for "a=b=c"
            // only "b" is used as the type.
            nb::object pieces = cv::call_method_kw(item, CV_ID("split"), {CV_ID("=")});
            // An item without "=" has no type; the command line refuses it, options set by hand get here.
            if (nb::len(pieces) < 2)
                cv::raise(PyExc_IndexError, bad_java_mapping_message(item));
            nb::object column = cv::steal_or_throw(PySequence_GetItem(pieces.ptr(), 0));
            nb::object type = cv::steal_or_throw(PySequence_GetItem(pieces.ptr(), 1));
            rules.append(dict({{"fields", list({concat(CV_ID("/"), column)})},
                               {"targetType", cv::call_method_kw(type, CV_ID("upper"), {})},
                               {"treatInputFieldAsDate", Py_False},
                               {"dataLocale", CV_ID("en,US")},
                               {"scale", nb::int_(-1)},
                               {"decimalScaleRoundingStrategy", CV_ID("ROUND_UNNECESSARY")},
                               {"dateFormat", CV_ID("YYYY_MM_DD")},
                               {"encoding", CV_ID("UTF-8")}}));
        }
        // Added after all rules are built, so a bad item raises before any converter stage is
        // added.
        nb::object converter = add_stage(self_builder(self), CV_ID("Field Type Converter"));
        cv::set_attr(converter, "conversion_method", CV_ID("BY_FIELD"));
        cv::set_attr(converter, "field_type_converter_configs", rules);
        chain(converter);
    }
    return stages;
}

// --- Destinations -----------------------------------------------------------------

nb::object write_to_hdfs(const void*, SelfOnly::Args a) {
    // Returns the fragment's entry stage: the destination itself for delimited output, or the
    // schema generator for Avro or Parquet.
    nb::handle self = a.self();
    nb::object builder = self_builder(self);
    nb::object library = opt(self, CV_ID("frw_stagelib"));
    bool avro = given(self, CV_ID("as_avrodatafile")), parquet = given(self, CV_ID("as_parquetfile"));

    nb::object generator;
    // The schema is named after ${TABLE} and cached per table, which is why a file import needs a
    // TABLE parameter.
    if (avro || parquet) {
        generator = add_stage(builder, CV_ID("Schema Generator"));
        cv::set_attr(generator, "schema_name", CV_ID("${TABLE}"));
        cv::set_attr(generator, "enable_cache", Py_True);
        cv::set_attr(generator, "cache_key_expression", CV_ID("${TABLE}"));
    }
    nb::object destination = add_fs_destination(self, builder, library);
    if (avro || parquet) {
        cv::set_attr(destination, "data_format", CV_ID("AVRO"));
        configure(destination, CV_ID("hdfsTargetConfigBean.dataGeneratorFormatConfig.avroSchemaSource"),
                  CV_ID("HEADER"));
        // Parquet output is first written as Avro under a .avro subdirectory of the target, which
        // the conversion job then reads.
        cv::set_attr(destination, "directory_template", (avro ? CV_ID("${TARGET_DIR}") : CV_ID("${TARGET_DIR}/.avro")));
        // Compression applies only to plain Avro output here; the Avro written for Parquet
        // conversion is not compressed.
        if (avro && cv::truthy(cv::attr(self, CV_ID("_is_compress"))))
            configure(destination, CV_ID("hdfsTargetConfigBean.dataGeneratorFormatConfig.avroCompression"),
                      cv::attr(self, CV_ID("_avro_compression_codec")));
    } else {
        cv::set_attr(destination, "data_format", CV_ID("DELIMITED"));
        cv::set_attr(destination, "directory_template", CV_ID("${TARGET_DIR}"));
        // Delimited output uses the codec's delimited column, e.g. gzip → GZIP.
        if (cv::truthy(cv::attr(self, CV_ID("_is_compress"))))
            configure(destination, CV_ID("hdfsTargetConfigBean.compression"),
                      cv::attr(self, CV_ID("_delimited_compression_codec")));
    }
    nb::object job;
    if (parquet)
        job = add_parquet_job(builder, library);

    // When the pipeline stops, a _SUCCESS marker file is created in the target directory.
    add_fs_task(self, builder, CV_ID("add_stop_event_stage"), library, CV_ID("CREATE_EMPTY_FILE"),
                CV_ID("${TARGET_DIR}/_SUCCESS"));
    // With --delete-target-dir, the whole target directory is removed when the pipeline starts.
    if (given(self, CV_ID("delete_target_dir")))
        add_fs_task(self, builder, CV_ID("add_start_event_stage"), library, CV_ID("REMOVE_FILE"),
                    CV_ID("${TARGET_DIR}"));

    if (!avro && !parquet)
        return destination;
    data_lane(generator, destination);
    // Here avro is false but a schema generator exists, so this is the Parquet case and the job
    // exists; the job runs on the destination's events.
    if (!avro)
        event_lane(destination, job);
    return generator;
}

// The metadata stage is the entry point, and it feeds both the file destination and the metastore
// destination.
nb::object write_to_hive(const void*, SelfOnly::Args a) {
    nb::handle self = a.self();
    nb::object builder = self_builder(self);
    nb::object library = opt(self, CV_ID("frw_stagelib"));
    bool parquet = given(self, CV_ID("as_parquetfile"));

    nb::object metadata = add_with_library(builder, CV_ID("add_stage"), CV_ID("Hive Metadata"), library);
    // Parquet only when --as-parquetfile is given; any other hive import uses Avro.
    cv::set_attr(metadata, "data_format", (parquet ? CV_ID("PARQUET") : CV_ID("AVRO")));
    cv::set_attr(metadata, "database_expression", CV_ID("${HIVE_DATABASE}"));
    cv::set_attr(metadata, "table_name", CV_ID("${HIVE_TABLE}"));
    configure(metadata, CV_ID("hiveConfigBean.hiveJDBCUrl"), CV_ID("${HIVE_URL}"));
    // The partition value may be None when --hive-partition-value is absent; it is passed as
    // given.
    if (given(self, CV_ID("hive_partition_key")))
        configure(metadata, CV_ID("partitionList"),
                  list({dict({{"name", opt(self, CV_ID("hive_partition_key"))},
                              {"valueType", CV_ID("STRING")},
                              {"valueEL", opt(self, CV_ID("hive_partition_value"))}})}));
    else
        configure(metadata, CV_ID("partitionList"), nb::list());

    nb::object destination = add_fs_destination(self, builder, library);
    cv::set_attr(destination, "data_format", CV_ID("AVRO"));
    cv::set_attr(destination, "avro_schema_location", CV_ID("HEADER"));
    cv::set_attr(destination, "directory_in_header", Py_True);

    nb::object metastore = add_stage(builder, CV_ID("Hive Metastore"), CV_ID("destination"), library);
    configure(metastore, CV_ID("conf.hiveConfigBean.hiveJDBCUrl"), CV_ID("${HIVE_URL}"));
    data_lane(metadata, destination);
    data_lane(metadata, metastore);

    // Parquet adds the conversion job on the destination's events; otherwise Avro compression
    // follows -z or --compression-codec.
    if (parquet)
        event_lane(destination, add_parquet_job(builder, library));
    else if (cv::truthy(cv::attr(self, CV_ID("_is_compress"))))
        configure(destination, CV_ID("hdfsTargetConfigBean.dataGeneratorFormatConfig.avroCompression"),
                  cv::attr(self, CV_ID("_avro_compression_codec")));

    // With --hive-overwrite, the table is dropped when the pipeline starts; check_options limits
    // the name that fills ${HIVE_TABLE}.
    if (given(self, CV_ID("hive_overwrite"))) {
        nb::object query = add_with_library(builder, CV_ID("add_start_event_stage"), CV_ID("Hive Query"), library);
        configure(query, CV_ID("config.hiveConfigBean.hiveJDBCUrl"), CV_ID("${HIVE_URL}"));
        configure(query, CV_ID("config.queries"), list({CV_ID("DROP TABLE IF EXISTS ${HIVE_TABLE}")}));
    }
    return metadata;
}

nb::object destination_fragment(const void*, SelfOnly::Args a) {
    nb::handle self = a.self();
    // --hive-import selects the table-store fragment; without it the fragment writes files.
    return cv::call_method_kw(self, given(self, CV_ID("hive_import")) ? CV_ID("write_to_hive") : CV_ID("write_to_hdfs"),
                              {});
}

// --- Parameters ---------------------------------------------------------------------

nb::object hive_table_name(const void*, SelfOnly::Args a) {
    // --hive-table wins, then --table; without either the name is the fixed text "hive_table".
    if (given(a.self(), CV_ID("hive_table")))
        return opt(a.self(), CV_ID("hive_table"));
    if (given(a.self(), CV_ID("table")))
        return opt(a.self(), CV_ID("table"));
    return nb::borrow(CV_ID("hive_table"));
}

// --target-dir wins. Otherwise --warehouse-dir /w --table t gives "/w/t", and --table t alone
// gives "/user/${pipeline:user()}/t".
nb::object calculate_target_dir(const void*, SelfOnly::Args a) {
    nb::handle self = a.self();
    if (given(self, CV_ID("target_dir")))
        return opt(self, CV_ID("target_dir"));
    if (!given(self, CV_ID("table")))
        cv::raise_type_error("the target directory needs --target-dir or --table");
    nb::object table = opt(self, CV_ID("table"));
    if (given(self, CV_ID("warehouse_dir")))
        return concat(concat(opt(self, CV_ID("warehouse_dir")), CV_ID("/")), table);
    return concat(CV_ID("/user/${pipeline:user()}/"), table);
}

nb::object prepare_parameters(const void*, WithPipeline::Args a) {
    nb::handle self = a.self(), pipeline = a.get<"pipeline">();
    // Resolved once here, so with -P the prompt appears while parameters are added, after the
    // pipeline is built.
    nb::object secret = password(self);
    nb::handle credentials = CV_KW("JDBC_URL", "USERNAME", "PASSWORD");
    add_parameters(pipeline, {opt(self, CV_ID("connect")), opt(self, CV_ID("username")), secret}, credentials);
    bool hive = given(self, CV_ID("hive_import"));
    // A query import defines TABLE only for the schema generator of a file import.
    bool schema = !hive && (given(self, CV_ID("as_avrodatafile")) || given(self, CV_ID("as_parquetfile")));
    // A table import always defines TABLE. A query import defines it only for an Avro or Parquet
    // file import with --table: --query --as-avrodatafile --table t gives TABLE=t, while --query
    // alone defines none.
    if (!given(self, CV_ID("query")) || (schema && given(self, CV_ID("table")))) {
        nb::handle table = CV_KW("TABLE");
        add_parameters(pipeline, {opt(self, CV_ID("table"))}, table);
    }
    if (hive) {
        // Without --frw-hive, the table store is reached at the fixed localhost URL.
        nb::object url = given(self, CV_ID("frw_hive")) ? opt(self, CV_ID("frw_hive"))
                                                        : nb::borrow(CV_ID("jdbc:hive2://localhost:10000/default"));
        nb::object table = cv::call_method_kw(self, CV_ID("hive_table_name"), {});
        nb::object database =
            given(self, CV_ID("hive_database")) ? opt(self, CV_ID("hive_database")) : nb::borrow(CV_ID("default"));
        nb::handle names = CV_KW("HIVE_URL", "HIVE_TABLE", "HIVE_DATABASE", "CONF_DIR");
        // CONF_DIR is always "hadoop-conf", the value the file-system stages read through
        // ${CONF_DIR}.
        add_parameters(pipeline, {url, table, database, CV_ID("hadoop-conf")}, names);
    } else {
        nb::handle names = CV_KW("CONF_DIR", "TARGET_DIR");
        // Only a file import needs TARGET_DIR; a table-store import takes its directory from the
        // metadata stage instead.
        nb::object target = cv::call_method_kw(self, CV_ID("calculate_target_dir"), {});
        add_parameters(pipeline, {CV_ID("hadoop-conf"), target}, names);
    }
    return nb::none();
}

}  // namespace dredge
