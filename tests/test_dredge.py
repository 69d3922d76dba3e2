"""The dredge import tool: command line, stage rules, parameters and whole runs on a loopback engine."""
import argparse
import json
import logging
import os
import subprocess
import sys
import textwrap
import types

import pytest

from corvanta.sdk import frw
from corvanta.sdk.examples import dredge
from fake_engine import BASIC_LIB, CDH_LIB, HDP_LIB, JDBC_LIB, MAPR_LIB, STAGE_DEFINITIONS, FakeFerrowell

BASE = ["--connect", "jdbc:postgresql://db:5432/sales", "--username", "scott"]


@pytest.fixture
def argv(monkeypatch):
    def set_argv(*args):
        monkeypatch.setattr(sys, "argv", ["dredge", *args])

    return set_argv


@pytest.fixture
def importer(argv):
    """An importer with parsed options and an offline builder over the loopback engine's definitions."""

    def make(*args):
        argv(*BASE, *args)
        imp = dredge.DredgeImporter()
        imp.args = imp.parse_arguments()
        imp.builder = frw.PipelineBuilder(STAGE_DEFINITIONS)
        return imp

    return make


def stages_of(imp):
    pipeline = imp.builder.build("t")
    return pipeline.stages, pipeline.start_event_stages, pipeline.stop_event_stages


def labels(stages):
    return [s.label for s in stages]


def config_of(stage):
    return {entry["name"]: entry["value"] for entry in stage._data["configuration"]}


def exact(value):
    """JSON text: tells True from 1 and "1000000" from 1000000."""
    return json.dumps(value)


# --- Module and command line -------------------------------------------------------

# The option table in the parser's order: option strings, destination, kind ("value", "required" or "flag")
# and help text.
OPTION_TABLE = [
    (["--frw-username"], "frw_username", "value", "Username for the Corvanta Ferrowell connection"),
    (["--frw-password"], "frw_password", "value", "Password for the Corvanta Ferrowell connection"),
    (["--frw-url"], "frw_url", "value", "URL of Corvanta Ferrowell where to upload generated pipeline."),
    (["--frw-stagelib"], "frw_stagelib", "value",
     "Stage library name for Hadoop distribution, example: corvanta-ferrowell-cdh_5_12-lib"),
    (["--frw-hive"], "frw_hive", "value", "JDBC URL for your HiveServer2."),
    (["--autoreset-to-one-mapper"], "autoreset_to_one_mapper", "flag", None),
    (["--as-textfile"], "as_textfile", "flag", None),
    (["--as-avrodatafile"], "as_avrodatafile", "flag", None),
    (["--as-parquetfile"], "as_parquetfile", "flag", None),
    (["--connect"], "connect", "required", None),
    (["-z", "--compress"], "compress", "flag", None),
    (["--compression-codec"], "compression_codec", "value", None),
    (["--columns"], "columns", "value", None),
    (["--delete-target-dir"], "delete_target_dir", "flag", None),
    (["-e", "--query"], "query", "value", None),
    (["--fetch-size"], "fetch_size", "value", None),
    (["--hive-database"], "hive_database", "value", None),
    (["--hive-import"], "hive_import", "flag", None),
    (["--hive-overwrite"], "hive_overwrite", "flag", None),
    (["--hive-partition-key"], "hive_partition_key", "value", None),
    (["--hive-partition-value"], "hive_partition_value", "value", None),
    (["--hive-table"], "hive_table", "value", None),
    (["--inline-lob-limit"], "inline_lob_limit", "value", None),
    (["--num-mappers"], "num_mappers", "value", None),
    (["--null-string"], "null_string", "value", None),
    (["--null-non-string"], "null_non_string", "value", None),
    (["-m"], "m", "value", None),
    (["--map-column-java"], "map_column_java", "value", None),
    (["--username"], "username", "required", None),
    (["--password"], "password", "value", None),
    (["--table"], "table", "value", None),
    (["--target-dir"], "target_dir", "value", None),
    (["--split-by"], "split_by", "value", None),
    (["--relaxed-isolation"], "relaxed_isolation", "flag", None),
    (["--warehouse-dir"], "warehouse_dir", "value", None),
    (["--append"], "append", "flag", None),
    (["--boundary-query"], "boundary_query", "value", None),
    (["--connection-manager"], "connection_manager", "value", None),
    (["--direct"], "direct", "flag", None),
    (["--driver"], "driver", "value", None),
    (["--hadoop-mapred-home"], "hadoop_mapred_home", "flag", None),
    (["--hive-home"], "hive_home", "value", None),
    (["--validate"], "validate", "flag", None),
    (["--validate-threshold"], "validate_threshold", "value", None),
    (["--validate-failurehandler"], "validate_failurehandler", "value", None),
    (["--verbose"], "verbose", "flag", None),
    (["--create-hive-table"], "create_hive_table", "value", None),
    (["--password-file"], "password_file", "value", None),
    (["-P"], "P", "flag", None),
]
VALUE_OPTIONS = [(o, dest) for options, dest, kind, _ in OPTION_TABLE if kind != "flag" for o in options]
FLAG_OPTIONS = [(o, dest) for options, dest, kind, _ in OPTION_TABLE if kind == "flag" for o in options]


def parse(argv, *args):
    argv(*args)
    return dredge.DredgeImporter().parse_arguments()


def test_minimal_command_line(argv):
    args = vars(parse(argv, *BASE))
    assert len(args) == 49
    assert args.pop("connect") == BASE[1] and args.pop("username") == BASE[3]
    assert args.pop("frw_url") == "http://localhost:18630"
    flags = {dest for _, dest in FLAG_OPTIONS}
    assert {k: v for k, v in args.items() if k in flags} == dict.fromkeys(flags, False)
    assert {k: v for k, v in args.items() if k not in flags} == dict.fromkeys(set(args) - flags, None)


@pytest.mark.parametrize("option, dest", VALUE_OPTIONS)
def test_value_option(argv, option, dest):
    assert getattr(parse(argv, *BASE, option, "id=7"), dest) == "id=7"


@pytest.mark.parametrize("option, dest", FLAG_OPTIONS)
def test_flag_option_takes_no_value(argv, capsys, option, dest):
    assert getattr(parse(argv, *BASE, option), dest) is True
    with pytest.raises(SystemExit) as raised:
        parse(argv, *BASE, option, "stray")
    assert raised.value.code == 2
    assert "unrecognized arguments: stray" in capsys.readouterr().err


@pytest.mark.parametrize("missing", ["--connect", "--username"])
def test_required_options(argv, capsys, missing):
    args = BASE[2:] if missing == "--connect" else BASE[:2]
    with pytest.raises(SystemExit) as raised:
        parse(argv, *args)
    assert raised.value.code == 2
    assert f"the following arguments are required: {missing}" in capsys.readouterr().err


def test_short_and_long_forms_and_separate_mapper_options(argv):
    args = parse(argv, *BASE, "-z", "-e", "select 1", "-m", "8", "--num-mappers", "2")
    assert (args.compress, args.query, args.m, args.num_mappers) == (True, "select 1", "8", "2")


def test_help(argv, capsys):
    with pytest.raises(SystemExit) as raised:
        parse(argv, "--help")
    assert raised.value.code == 0
    out = capsys.readouterr().out
    assert "Dredge Import Tool (Technical Preview)" in out
    assert "\nFeedback is welcome, contact us at https://" in out


def test_parser_settings_and_option_table(monkeypatch, argv):
    made = []

    class Recording(argparse.ArgumentParser):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            made.append(self)

    monkeypatch.setattr(dredge, "argparse", types.SimpleNamespace(
        ArgumentParser=Recording, RawTextHelpFormatter=argparse.RawTextHelpFormatter))
    parse(argv, *BASE)
    (parser,) = made
    assert parser.description == "Dredge Import Tool (Technical Preview)"
    assert parser.epilog.startswith("Feedback is welcome, contact us at ") and "\n" not in parser.epilog
    assert parser.formatter_class is argparse.RawTextHelpFormatter
    assert type(parser._actions[0]) is argparse._HelpAction

    def kind(action):
        if type(action) is argparse._StoreTrueAction:
            return "flag" if not action.required and action.default is False else "odd flag"
        assert type(action) is argparse._StoreAction and action.nargs is None and action.const is None
        return "required" if action.required else "value"

    options = parser._actions[1:]
    assert [(a.option_strings, a.dest, kind(a), a.help) for a in options] == OPTION_TABLE
    assert [(a.dest, a.default) for a in options if a.default not in (None, False)] == [
        ("frw_url", "http://localhost:18630")]
    assert {(a.type, a.choices, a.metavar) for a in options} == {(None, None, None)}


def test_importer_class():
    members = [name for name in vars(dredge.DredgeImporter) if not name.startswith("__")]
    assert members == [
        "_is_mapr", "_fs_target_stage", "_fs_executor_stage", "_is_compress", "_avro_compression_codec",
        "_delimited_compression_codec", "parse_arguments", "num_of_threads", "hive_table_name", "no_more_data",
        "set_hikary_configs", "read_from_query", "read_from_table", "write_to_hdfs", "write_to_hive",
        "calculate_target_dir", "prepare_parameters", "processing_fragment", "destination_fragment", "process",
    ]
    assert dredge.DredgeImporter.__bases__ == (object,)
    assert vars(dredge.DredgeImporter()) == {}
    assert dredge.frw is frw


def run_python(*args, **kwargs):
    return subprocess.run([sys.executable, *args], capture_output=True, text=True, timeout=60, **kwargs)


def test_loading_sets_the_root_logger_to_debug():
    done = run_python("-c", "import logging; from corvanta.sdk.examples import dredge; "
                            "print(logging.getLogger().level, len(logging.getLogger().handlers))")
    assert done.stdout.split() == ["10", "1"]


@pytest.mark.parametrize("entry", [["-m", "corvanta.sdk.examples.dredge"], ["-c", "from importlib.metadata import "
                                   "entry_points; entry_points(group='console_scripts')['dredge'].load()()"]])
def test_program_entries(entry):
    done = run_python(*entry, "--help")
    assert done.returncode == 0
    assert "Dredge Import Tool (Technical Preview)" in done.stdout


# --- Origins -------------------------------------------------------------------------


@pytest.mark.parametrize(
    "options, threads",
    [([], 4), (["-m", "3", "--num-mappers", "7"], 3), (["--num-mappers", "7"], 7), (["-m", "0"], 0),
     (["-m", "", "--num-mappers", "2"], 2), (["-m", "-2"], -2)],
)
def test_thread_count(importer, options, threads):
    imp = importer("--table", "orders", *options)
    assert imp.num_of_threads() == threads
    origin = imp.read_from_table()
    config = config_of(origin)
    assert exact(config["hikariConfigBean.maximumPoolSize"]) == exact(threads)
    assert exact(config["tableJdbcConfigBean.numberOfThreads"]) == exact(threads)
    assert exact(origin.table_configs[0]["maxNumActivePartitions"]) == exact(threads)


def test_thread_count_that_is_no_integer(importer):
    imp = importer("--table", "orders", "-m", "x")
    with pytest.raises(ValueError):
        imp.num_of_threads()


def test_query_origin(importer):
    imp = importer("-e", "SELECT * FROM a WHERE $CONDITIONS AND $CONDITIONS OR $conditions",
                   "--inline-lob-limit", "500")
    origin = imp.read_from_query()
    config = config_of(origin)
    assert origin.label == "JDBC Query Consumer" and origin._data["library"] == JDBC_LIB
    assert config["query"] == "SELECT * FROM a WHERE (1=1) AND (1=1) OR $conditions"
    assert exact(config["isIncrementalMode"]) == "false"
    assert exact(config["commonSourceConfigBean.maxClobSize"]) == "500"
    assert exact(config["commonSourceConfigBean.maxBlobSize"]) == "500"
    assert {k: config[k] for k in config if k.startswith("hikari")} == {
        "hikariConfigBean.connectionString": "${JDBC_URL}", "hikariConfigBean.useCredentials": True,
        "hikariConfigBean.username": "${USERNAME}", "hikariConfigBean.password": "${PASSWORD}",
        "hikariConfigBean.maximumPoolSize": 4, "hikariConfigBean.transactionIsolation": "DEFAULT",
    }


@pytest.mark.parametrize(
    "options, expected",
    [
        ([], {"partitioningMode": "REQUIRED", "overrideDefaultOffsetColumns": False, "offsetColumns": []}),
        (["--autoreset-to-one-mapper", "--split-by", "id"],
         {"partitioningMode": "BEST_EFFORT", "overrideDefaultOffsetColumns": True, "offsetColumns": ["id"]}),
        (["--split-by", ""], {"partitioningMode": "REQUIRED", "overrideDefaultOffsetColumns": True,
                              "offsetColumns": [""]}),
    ],
)
def test_table_configuration(importer, options, expected):
    origin = importer("--table", "orders", *options).read_from_table()
    (table,) = origin.table_configs
    assert list(table) == ["tablePattern", "partitioningMode", "maxNumActivePartitions",
                           "overrideDefaultOffsetColumns", "offsetColumns", "partitionSize"]
    assert exact(table) == exact({"tablePattern": "${TABLE}", "partitioningMode": expected["partitioningMode"],
                                  "maxNumActivePartitions": 4, **expected, "partitionSize": "1000000"})


@pytest.mark.parametrize(
    "connect, options, expected",
    [
        ("jdbc:postgresql://db/sales", [], {"tableJdbcConfigBean.quoteChar": "DOUBLE_QUOTES"}),
        ("jdbc:mysql://db/sales", [], {"tableJdbcConfigBean.quoteChar": "BACKTICK"}),
        ("JDBC:MYSQL://db/sales", [], {"tableJdbcConfigBean.quoteChar": "DOUBLE_QUOTES"}),
        ("jdbc:x", ["--fetch-size", "250", "--relaxed-isolation", "--inline-lob-limit", "9"],
         {"tableJdbcConfigBean.fetchSize": 250, "hikariConfigBean.transactionIsolation": "TRANSACTION_READ_UNCOMMITTED",
          "commonSourceConfigBean.maxClobSize": 9, "commonSourceConfigBean.maxBlobSize": 9}),
        ("jdbc:x", [], {"tableJdbcConfigBean.fetchSize": 1000, "hikariConfigBean.transactionIsolation": "DEFAULT",
                        "commonSourceConfigBean.maxClobSize": 1000}),
    ],
)
def test_table_origin_settings(argv, connect, options, expected):
    argv("--connect", connect, "--username", "scott", "--table", "orders", *options)
    imp = dredge.DredgeImporter()
    imp.args = imp.parse_arguments()
    imp.builder = frw.PipelineBuilder(STAGE_DEFINITIONS)
    config = config_of(imp.read_from_table())
    assert "isIncrementalMode" not in config
    assert {k: exact(config[k]) for k in expected} == {k: exact(v) for k, v in expected.items()}


@pytest.mark.parametrize("table", [None, ""])
def test_table_origin_needs_a_table(importer, table):
    imp = importer(*([] if table is None else ["--table", table]))
    with pytest.raises(AssertionError) as raised:
        imp.read_from_table()
    assert raised.value.args == ()
    assert stages_of(imp) == ([], [], [])


def test_no_more_data(importer):
    imp = importer("--table", "orders")
    with pytest.raises(AssertionError):
        imp.no_more_data(None)
    assert stages_of(imp) == ([], [], [])
    origin = imp.read_from_table()
    assert imp.no_more_data(origin=origin) is None
    stages, _, _ = stages_of(imp)
    selector, finisher, trash = stages[1:]
    assert labels(stages[1:]) == ["Stream Selector", "Pipeline Finisher Executor", "Trash"]
    lanes = selector._data["outputLanes"]
    assert selector._data["inputLanes"] == origin._data["eventLanes"]
    assert finisher._data["inputLanes"] == [lanes[0]] and trash._data["inputLanes"] == [lanes[1]]
    assert selector.condition == [
        {"predicate": '${record:eventType() == "no-more-data"}', "outputLane": lanes[0]},
        {"predicate": "default", "outputLane": lanes[1]},
    ]
    assert origin._data["outputLanes"] and not any(
        origin._data["outputLanes"][0] in s._data["inputLanes"] for s in stages)


# --- Processing fragment -----------------------------------------------------------------

RULE = {"treatInputFieldAsDate": False, "dataLocale": "en,US", "scale": -1,
        "decimalScaleRoundingStrategy": "ROUND_UNNECESSARY", "dateFormat": "YYYY_MM_DD", "encoding": "UTF-8"}


def test_no_processors(importer):
    imp = importer("--table", "t", "--null-non-string", "x")
    assert imp.processing_fragment() == []
    assert stages_of(imp) == ([], [], [])


def test_all_processors_in_fixed_order(importer):
    imp = importer("--table", "t", "--map-column-java", "id=Integer,price=decimal,a=b=c", "--null-string", r"\N",
                   "--null-non-string", r"\N", "--columns", "id, name,")
    remover, replacer, converter = imp.processing_fragment()
    assert labels([remover, replacer, converter]) == ["Field Remover", "Value Replacer", "Field Type Converter"]
    assert remover.fields == ["/id", "/ name", "/"] and remover.action == "KEEP"
    assert replacer.replace_null_values == [{"fields": ["/*"], "newValue": r"\N"}]
    assert converter.conversion_method == "BY_FIELD"
    rules = converter.field_type_converter_configs
    assert exact(rules) == exact([{"fields": ["/id"], "targetType": "INTEGER", **RULE},
                                  {"fields": ["/price"], "targetType": "DECIMAL", **RULE},
                                  {"fields": ["/a"], "targetType": "B", **RULE}])
    assert replacer._data["inputLanes"] == remover._data["outputLanes"]
    assert converter._data["inputLanes"] == replacer._data["outputLanes"]


def test_remover_and_converter_only(importer):
    imp = importer("--table", "t", "--map-column-java", "id=long", "--columns", "id")
    remover, converter = imp.processing_fragment()
    assert converter._data["inputLanes"] == remover._data["outputLanes"]


@pytest.mark.parametrize("non_string", [None, "NULL"])
def test_null_texts_must_agree(importer, non_string):
    extra = [] if non_string is None else ["--null-non-string", non_string]
    imp = importer("--table", "t", "--columns", "id", "--null-string", r"\N", *extra)
    with pytest.raises(AssertionError):
        imp.processing_fragment()
    assert labels(stages_of(imp)[0]) == ["Field Remover"]


@pytest.mark.parametrize("text, item", [("id", "id"), ("id=int,,name=string", ""), ("id=int,", ""),
                                        ("id=int,price", "price")])
def test_map_column_java_item_without_type_is_a_usage_error(argv, capsys, text, item):
    with pytest.raises(SystemExit) as raised:
        parse(argv, *BASE, "--table", "t", "--map-column-java", text)
    assert raised.value.code == 2
    err = capsys.readouterr().err
    assert err.startswith("usage: ")
    assert f"argument --map-column-java: invalid item {item!r} (expected column=type)" in err


def test_map_column_java_item_without_type_in_set_options(importer):
    imp = importer("--table", "t")
    imp.args.map_column_java = "id=int,price"
    with pytest.raises(IndexError, match="invalid item 'price'"):
        imp.processing_fragment()
    assert stages_of(imp) == ([], [], [])


# --- Destination fragments ------------------------------------------------------------------


@pytest.mark.parametrize(
    "stagelib, mapr, target, executor",
    [(None, None, "Hadoop FS", "HDFS File Metadata"), ("", None, "Hadoop FS", "HDFS File Metadata"),
     (MAPR_LIB, True, "MapR FS", "MapR FS File Metadata"), ("x-MAPR-lib", False, "Hadoop FS", "HDFS File Metadata")],
)
def test_file_system_labels(importer, stagelib, mapr, target, executor):
    imp = importer("--table", "t", *([] if stagelib is None else ["--frw-stagelib", stagelib]))
    assert imp._is_mapr is mapr
    assert (imp._fs_target_stage, imp._fs_executor_stage) == (target, executor)


@pytest.mark.parametrize(
    "options, compress, avro, delimited",
    [([], False, "DEFLATE", "GZIP"), (["-z"], True, "DEFLATE", "GZIP"),
     (["--compression-codec", "gzip"], True, "DEFLATE", "GZIP"),
     (["--compression-codec", "snappy"], True, "SNAPPY", "SNAPPY"),
     (["-z", "--compression-codec", "bzip2"], True, "BZIP2", "BZIP2")],
)
def test_codecs(importer, options, compress, avro, delimited):
    imp = importer("--table", "t", *options)
    assert imp._is_compress is compress
    assert (imp._avro_compression_codec, imp._delimited_compression_codec) == (avro, delimited)


@pytest.mark.parametrize("options", [[], ["--as-avrodatafile"], ["--hive-import"]])
def test_unknown_codec(importer, options):
    imp = importer("--table", "t", "--compression-codec", "GZIP", *options)
    with pytest.raises(RuntimeError, match="^Unknown file format: GZIP$"):
        imp.destination_fragment()
    assert stages_of(imp)[0]  # stages added before the codec was read stay


@pytest.mark.parametrize("options", [["--as-parquetfile"], ["--as-parquetfile", "--hive-import"]])
def test_parquet_never_reads_the_codec(importer, options):
    imp = importer("--table", "t", "--compression-codec", "GZIP", *options)
    imp.destination_fragment()


def test_plain_file_fragment(importer):
    imp = importer("--table", "t")
    destination = imp.destination_fragment()
    stages, start, stop = stages_of(imp)
    assert stages == [destination] and start == []
    assert labels(stop) == ["HDFS File Metadata"]
    assert (destination.data_format, destination.directory_template) == ("DELIMITED", "${TARGET_DIR}")
    assert destination._data["library"] == CDH_LIB
    assert (stop[0].task, stop[0].file_path) == ("CREATE_EMPTY_FILE", "${TARGET_DIR}/_SUCCESS")
    assert stop[0].configuration["connection.hdfsConfDir"] == "${CONF_DIR}"


def test_avro_file_fragment(importer):
    imp = importer("--table", "t", "--as-avrodatafile", "--delete-target-dir", "--frw-stagelib", HDP_LIB)
    generator = imp.write_to_hdfs()
    (_, destination), start, stop = stages_of(imp)
    assert generator.label == "Schema Generator" and generator._data["library"] == BASIC_LIB
    assert exact([generator.schema_name, generator.enable_cache, generator.cache_key_expression]) == \
        exact(["${TABLE}", True, "${TABLE}"])
    assert destination._data["inputLanes"] == generator._data["outputLanes"]
    assert destination.directory_template == "${TARGET_DIR}"
    assert destination.avro_schema_location == "HEADER"
    assert labels(start) == labels(stop) == ["HDFS File Metadata"]
    assert (start[0].task, start[0].file_path) == ("REMOVE_FILE", "${TARGET_DIR}")
    assert {s._data["library"] for s in [destination, *start, *stop]} == {HDP_LIB}


def test_parquet_file_fragment(importer):
    imp = importer("--table", "t", "--as-parquetfile", "-z")
    imp.write_to_hdfs()
    (generator, destination, job), _, _ = stages_of(imp)
    assert destination.directory_template == "${TARGET_DIR}/.avro"
    assert destination.avro_compression_codec == "NULL" and destination.compression_codec == "NONE"
    assert job.label == "MapReduce" and job.job_type == "AVRO_PARQUET"
    assert job.output_directory == "${file:parentPath(file:parentPath(record:value('/filepath')))}"
    assert job._data["inputLanes"] == destination._data["eventLanes"]


def test_avro_and_parquet_together_is_a_usage_error_in_a_file_import(argv, capsys):
    with pytest.raises(SystemExit):
        parse(argv, *BASE, "--table", "t", "--as-avrodatafile", "--as-parquetfile")
    assert "argument --as-parquetfile: not allowed with argument --as-avrodatafile" in capsys.readouterr().err


def test_table_store_import_reads_only_the_parquet_flag(importer):
    imp = importer("--table", "t", "--hive-import", "--as-avrodatafile", "--as-parquetfile")
    metadata = imp.destination_fragment()
    (_, destination, _, job), _, _ = stages_of(imp)
    assert (metadata.data_format, destination.data_format) == ("PARQUET", "AVRO")
    assert job._data["inputLanes"] == destination._data["eventLanes"]


@pytest.mark.parametrize("options, partitions", [
    ([], []),
    (["--hive-partition-key", "day"], [{"name": "day", "valueType": "STRING", "valueEL": None}]),
    (["--hive-partition-value", "x"], []),
])
def test_table_store_partitions(importer, options, partitions):
    imp = importer("--table", "t", "--hive-import", *options)
    metadata = imp.destination_fragment()
    assert metadata.label == "Hive Metadata"
    assert metadata.configuration["partitionList"] == partitions
    _, start, stop = stages_of(imp)
    assert start == stop == []


# --- Pipeline parameters ------------------------------------------------------------------------


class RecordingPipeline:
    def __init__(self):
        self.calls = []

    def add_parameters(self, **parameters):
        self.calls.append(list(parameters.items()))


@pytest.mark.parametrize(
    "options, calls",
    [
        (["--table", "orders"],
         [[("JDBC_URL", BASE[1]), ("USERNAME", "scott"), ("PASSWORD", "")], [("TABLE", "orders")],
          [("CONF_DIR", "hadoop-conf"), ("TARGET_DIR", "/user/${pipeline:user()}/orders")]]),
        (["-e", "select 1", "--table", "orders", "--password", "pw", "--warehouse-dir", "/data/"],
         [[("JDBC_URL", BASE[1]), ("USERNAME", "scott"), ("PASSWORD", "pw")],
          [("CONF_DIR", "hadoop-conf"), ("TARGET_DIR", "/data//orders")]]),
        (["-e", "select 1", "--hive-import", "--table", "orders"],
         [[("JDBC_URL", BASE[1]), ("USERNAME", "scott"), ("PASSWORD", "")],
          [("HIVE_URL", "jdbc:hive2://localhost:10000/default"), ("HIVE_TABLE", "orders"),
           ("HIVE_DATABASE", "default"), ("CONF_DIR", "hadoop-conf")]]),
        (["--table", "orders", "--hive-import", "--hive-table", "sales.orders_copy", "--hive-database", "sales",
          "--frw-hive", "jdbc:hive2://hive:10000/sales", "--target-dir", "/ignored"],
         [[("JDBC_URL", BASE[1]), ("USERNAME", "scott"), ("PASSWORD", "")], [("TABLE", "orders")],
          [("HIVE_URL", "jdbc:hive2://hive:10000/sales"), ("HIVE_TABLE", "sales.orders_copy"),
           ("HIVE_DATABASE", "sales"), ("CONF_DIR", "hadoop-conf")]]),
    ],
)
def test_prepare_parameters(importer, options, calls):
    imp, pipeline = importer(*options), RecordingPipeline()
    assert imp.prepare_parameters(pipeline=pipeline) is None
    assert pipeline.calls == calls


@pytest.mark.parametrize(
    "options, directory",
    [(["--table", "orders", "--target-dir", "/in", "--warehouse-dir", "/data"], "/in"),
     (["--table", "orders", "--warehouse-dir", "/data"], "/data/orders"),
     (["--table", "orders"], "/user/${pipeline:user()}/orders"),
     (["-e", "q", "--target-dir", "/in"], "/in")],
)
def test_target_dir(importer, options, directory):
    assert importer(*options).calculate_target_dir() == directory


@pytest.mark.parametrize("options", [["-e", "q"], ["-e", "q", "--table", ""], ["-e", "q", "--table", "",
                                                                             "--warehouse-dir", "/data"]])
def test_target_dir_needs_a_table_name(importer, options):
    # An empty table name would make it the user's home or the warehouse itself.
    with pytest.raises(TypeError, match="needs --target-dir or --table"):
        importer(*options).calculate_target_dir()


@pytest.mark.parametrize("options, name", [
    (["--hive-table", "h", "--table", "t"], "h"), (["--table", "t"], "t"), (["-e", "q"], "hive_table"),
    (["-e", "q", "--hive-table", "", "--table", ""], "hive_table"),
])
def test_hive_table_name(importer, options, name):
    assert importer(*options).hive_table_name() == name


@pytest.mark.parametrize("options, name", [
    (["--hive-table", "orders; DROP TABLE users"], "orders; DROP TABLE users"),
    (["--hive-table", "a.b.c"], "a.b.c"), (["--hive-table", ".orders"], ".orders"),
    (["--hive-table", "sales."], "sales."), (["--hive-table", "order-lines"], "order-lines"),
    (["--table", "orders`x"], "orders`x"), (["--hive-table", "ord\u00e9rs"], "ord\u00e9rs"),
])
def test_table_store_name_must_be_an_identifier(argv, capsys, options, name):
    with pytest.raises(SystemExit) as raised:
        parse(argv, *BASE, "--hive-import", "--table", "t", *options)
    assert raised.value.code == 2
    option = "--hive-table" if "--hive-table" in options else "--table"
    assert f"argument {option}: invalid table name {name!r}" in capsys.readouterr().err


@pytest.mark.parametrize("options", [["--hive-import", "--table", "Sales_2024"],
                                     ["--hive-import", "--hive-table", "sales.orders", "--table", "x y"],
                                     ["--table", "public.order lines%"]])
def test_identifier_check_applies_only_to_the_name_in_use(argv, options):
    parse(argv, *BASE, *options)


@pytest.mark.parametrize(
    "options, content, prompt, password",
    [
        (["--password-file", "{file}"], "s3cret\nsecond line\n", None, "s3cret"),
        (["--password-file", "{file}"], "s3cret\r\n", None, "s3cret"),
        (["--password-file", "{file}"], "no line break", None, "no line break"),
        (["--password-file", "{file}"], "", None, ""),
        (["-P"], None, "typed", "typed"),
        (["-P", "--password", "given"], None, "typed", "given"),
        (["--password-file", "{file}", "-P"], "from file\n", "typed", "from file"),
    ],
)
def test_password_sources(importer, monkeypatch, tmp_path, options, content, prompt, password):
    file = tmp_path / "password"
    if content is not None:
        file.write_bytes(content.encode())
    asked = []
    monkeypatch.setattr(dredge.getpass, "getpass", lambda *a, **k: asked.append(a) or prompt)
    imp, pipeline = importer("--table", "t", *[o.format(file=file) for o in options]), RecordingPipeline()
    imp.prepare_parameters(pipeline)
    assert pipeline.calls[0][2] == ("PASSWORD", password)
    assert len(asked) == (password == "typed")


def test_missing_password_file_ends_the_run(importer, tmp_path):
    imp = importer("--table", "t", "--password-file", str(tmp_path / "absent"))
    with pytest.raises(FileNotFoundError):
        imp.prepare_parameters(RecordingPipeline())


@pytest.mark.parametrize("close_error", [None, OSError("close failed")])
def test_unreadable_password_file_is_closed_as_with_closes_it(importer, monkeypatch, tmp_path, close_error):
    # Not UTF-8: the read fails, the file is closed all the same, and an error of the close has the
    # read's error as its context.
    path = tmp_path / "password"
    path.write_bytes(b"\xff\xfe not utf-8\n")
    opened = []

    class PasswordFile:
        def __init__(self, name, encoding):
            self.file = open(name, encoding=encoding)
            opened.append(self)

        def readline(self):
            return self.file.readline()

        def close(self):
            self.file.close()
            if close_error:
                raise close_error

    monkeypatch.setattr(dredge, "open", PasswordFile, raising=False)
    imp, pipeline = importer("--table", "t", "--password-file", str(path)), RecordingPipeline()
    with pytest.raises(Exception) as raised:
        imp.prepare_parameters(pipeline)
    error = raised.value
    if close_error:
        assert error is close_error
        error = error.__context__
    assert isinstance(error, UnicodeDecodeError)
    assert [f.file.closed for f in opened] == [True]
    assert pipeline.calls == []


def test_checks_hold_under_optimisation():
    script = textwrap.dedent("""
        import sys
        from corvanta.sdk import frw
        from corvanta.sdk.examples import dredge
        from fake_engine import STAGE_DEFINITIONS
        assert False, "optimisation is off"
        for argv, step in [(["--table", ""], "read_from_table"),
                           (["--table", "t", "--null-string", "a", "--null-non-string", "b"], "processing_fragment")]:
            sys.argv = ["dredge", "--connect", "c", "--username", "u", *argv]
            imp = dredge.DredgeImporter()
            imp.args = imp.parse_arguments()
            imp.builder = frw.PipelineBuilder(STAGE_DEFINITIONS)
            try:
                getattr(imp, step)()
            except AssertionError:
                print("checked", step)
    """)
    done = run_python("-O", "-c", script, cwd=os.path.dirname(__file__))
    assert done.stdout.split("\n")[:2] == ["checked read_from_table", "checked processing_fragment"], done.stderr


# --- Whole runs on the loopback engine -------------------------------------------------------------


class Stored:
    """A pipeline as the engine stored it."""

    def __init__(self, definition):
        self.definition = definition
        self.stages = definition["stages"]
        self.start = definition["startEventStages"]
        self.stop = definition["stopEventStages"]
        (constants,) = [c["value"] for c in definition["configuration"] if c["name"] == "constants"]
        self.parameters = [(c["key"], c["value"]) for c in constants]

    @staticmethod
    def labels(stages):
        return [s["uiInfo"]["label"] for s in stages]

    def stage(self, label):
        (found,) = [s for s in self.stages + self.start + self.stop if s["uiInfo"]["label"] == label]
        return found

    def config(self, label):
        return {entry["name"]: entry["value"] for entry in self.stage(label)["configuration"]}

    def edges(self):
        everything = self.stages + self.start + self.stop
        found = set()
        for stage in everything:
            for kind, lanes in (("data", stage["outputLanes"]), ("event", stage["eventLanes"])):
                for lane in lanes:
                    for target in everything:
                        if lane in target["inputLanes"]:
                            found.add((stage["uiInfo"]["label"], kind, target["uiInfo"]["label"]))
        return found


@pytest.fixture
def ferrowell(httpserver, fast_waits):
    return FakeFerrowell(httpserver, credentials=("admin", "s3cret"))


@pytest.fixture
def run(ferrowell, argv):
    def run_import(*options):
        argv("--frw-url", ferrowell.url, "--frw-username", "admin", "--frw-password", "s3cret", *BASE, *options)
        dredge.main()
        return Stored(ferrowell.pipeline)

    return run_import


def end_of_data(origin):
    return {(origin, "event", "Stream Selector"), ("Stream Selector", "data", "Pipeline Finisher Executor"),
            ("Stream Selector", "data", "Trash")}


TABLE, QUERY = "JDBC Multitable Consumer", "JDBC Query Consumer"
EOD = ["Stream Selector", "Pipeline Finisher Executor", "Trash"]
CREDENTIALS = [("JDBC_URL", BASE[1]), ("USERNAME", "scott"), ("PASSWORD", "")]

RUNS = {
    "table, delimited": dict(
        options=["--table", "orders"],
        title='Dredge Import of Table "orders"',
        stages=[TABLE, *EOD, "Hadoop FS"], start=[], stop=["HDFS File Metadata"],
        edges=end_of_data(TABLE) | {(TABLE, "data", "Hadoop FS")},
        parameters=CREDENTIALS + [("TABLE", "orders"), ("CONF_DIR", "hadoop-conf"),
                                  ("TARGET_DIR", "/user/${pipeline:user()}/orders")],
        libraries={TABLE: JDBC_LIB, "Trash": BASIC_LIB, "Hadoop FS": CDH_LIB, "HDFS File Metadata": CDH_LIB},
        config={"Hadoop FS": {"hdfsTargetConfigBean.dataFormat": "DELIMITED",
                              "hdfsTargetConfigBean.dirPathTemplate": "${TARGET_DIR}",
                              "hdfsTargetConfigBean.compression": "NONE",
                              "hdfsTargetConfigBean.hdfsConfDir": "${CONF_DIR}"}},
    ),
    "query, avro, snappy": dict(
        # The schema generator names its schema after ${TABLE}: a query import with it needs --table.
        options=["-e", "SELECT * FROM t WHERE $CONDITIONS", "--as-avrodatafile", "--compression-codec", "snappy",
                 "--target-dir", "/data/t", "--password", "tiger", "-m", "2", "--table", "t"],
        title="Dredge Query Import",
        stages=[QUERY, *EOD, "Schema Generator", "Hadoop FS"], start=[], stop=["HDFS File Metadata"],
        edges=end_of_data(QUERY) | {(QUERY, "data", "Schema Generator"), ("Schema Generator", "data", "Hadoop FS")},
        parameters=[("JDBC_URL", BASE[1]), ("USERNAME", "scott"), ("PASSWORD", "tiger"), ("TABLE", "t"),
                    ("CONF_DIR", "hadoop-conf"), ("TARGET_DIR", "/data/t")],
        libraries={"Schema Generator": BASIC_LIB, "Hadoop FS": CDH_LIB},
        config={QUERY: {"query": "SELECT * FROM t WHERE (1=1)", "isIncrementalMode": False,
                        "hikariConfigBean.maximumPoolSize": 2},
                "Hadoop FS": {"hdfsTargetConfigBean.dataFormat": "AVRO",
                              "hdfsTargetConfigBean.dataGeneratorFormatConfig.avroSchemaSource": "HEADER",
                              "hdfsTargetConfigBean.dataGeneratorFormatConfig.avroCompression": "SNAPPY",
                              "hdfsTargetConfigBean.compression": "NONE"}},
    ),
    "table, parquet, stage library": dict(
        options=["--table", "orders", "--as-parquetfile", "-z", "--delete-target-dir", "--frw-stagelib", HDP_LIB,
                 "--warehouse-dir", "/wh"],
        title='Dredge Import of Table "orders"',
        stages=[TABLE, *EOD, "Schema Generator", "Hadoop FS", "MapReduce"],
        start=["HDFS File Metadata"], stop=["HDFS File Metadata"],
        edges=end_of_data(TABLE) | {(TABLE, "data", "Schema Generator"), ("Schema Generator", "data", "Hadoop FS"),
                                    ("Hadoop FS", "event", "MapReduce")},
        parameters=CREDENTIALS + [("TABLE", "orders"), ("CONF_DIR", "hadoop-conf"), ("TARGET_DIR", "/wh/orders")],
        libraries={"Hadoop FS": HDP_LIB, "MapReduce": HDP_LIB, "Schema Generator": BASIC_LIB},
        config={"Hadoop FS": {"hdfsTargetConfigBean.dirPathTemplate": "${TARGET_DIR}/.avro",
                              "hdfsTargetConfigBean.dataGeneratorFormatConfig.avroCompression": "NULL",
                              "hdfsTargetConfigBean.compression": "NONE"},
                "MapReduce": {"jobConfig.jobType": "AVRO_PARQUET"}},
    ),
    "table store, parquet, MapR": dict(
        options=["--table", "orders", "--hive-import", "--hive-overwrite", "--as-parquetfile", "--frw-stagelib",
                 MAPR_LIB, "--hive-partition-key", "day", "--hive-partition-value", "${YYYY()}",
                 "--hive-table", "sales.orders", "--hive-database", "sales", "--frw-hive", "jdbc:hive2://h:1/sales"],
        title='Dredge Import of Table "orders"',
        stages=[TABLE, *EOD, "Hive Metadata", "MapR FS", "Hive Metastore", "MapReduce"],
        start=["Hive Query"], stop=[],
        edges=end_of_data(TABLE) | {(TABLE, "data", "Hive Metadata"), ("Hive Metadata", "data", "MapR FS"),
                                    ("Hive Metadata", "data", "Hive Metastore"), ("MapR FS", "event", "MapReduce")},
        parameters=CREDENTIALS + [("TABLE", "orders"), ("HIVE_URL", "jdbc:hive2://h:1/sales"),
                                  ("HIVE_TABLE", "sales.orders"), ("HIVE_DATABASE", "sales"),
                                  ("CONF_DIR", "hadoop-conf")],
        libraries={"Hive Metadata": MAPR_LIB, "MapR FS": MAPR_LIB, "Hive Metastore": MAPR_LIB,
                   "MapReduce": MAPR_LIB, "Hive Query": MAPR_LIB},
        config={"Hive Metadata": {"dataFormat": "PARQUET", "dbNameEL": "${HIVE_DATABASE}",
                                  "tableNameEL": "${HIVE_TABLE}", "hiveConfigBean.hiveJDBCUrl": "${HIVE_URL}",
                                  "partitionList": [{"name": "day", "valueType": "STRING", "valueEL": "${YYYY()}"}]},
                "MapR FS": {"hdfsTargetConfigBean.dataFormat": "AVRO",
                            "hdfsTargetConfigBean.dataGeneratorFormatConfig.avroSchemaSource": "HEADER",
                            "hdfsTargetConfigBean.dirPathTemplateInHeader": True,
                            "hdfsTargetConfigBean.hdfsConfDir": "${CONF_DIR}"},
                "Hive Metastore": {"conf.hiveConfigBean.hiveJDBCUrl": "${HIVE_URL}"},
                "Hive Query": {"config.hiveConfigBean.hiveJDBCUrl": "${HIVE_URL}",
                               "config.queries": ["DROP TABLE IF EXISTS ${HIVE_TABLE}"]}},
    ),
    "table store from a query, bzip2": dict(
        options=["-e", "select 1", "--hive-import", "--compression-codec", "bzip2"],
        title="Dredge Query Import",
        stages=[QUERY, *EOD, "Hive Metadata", "Hadoop FS", "Hive Metastore"], start=[], stop=[],
        edges=end_of_data(QUERY) | {(QUERY, "data", "Hive Metadata"), ("Hive Metadata", "data", "Hadoop FS"),
                                    ("Hive Metadata", "data", "Hive Metastore")},
        parameters=CREDENTIALS + [("HIVE_URL", "jdbc:hive2://localhost:10000/default"), ("HIVE_TABLE", "hive_table"),
                                  ("HIVE_DATABASE", "default"), ("CONF_DIR", "hadoop-conf")],
        libraries={"Hive Metadata": CDH_LIB, "Hadoop FS": CDH_LIB},
        config={"Hive Metadata": {"dataFormat": "AVRO", "partitionList": []},
                "Hadoop FS": {"hdfsTargetConfigBean.dataGeneratorFormatConfig.avroCompression": "BZIP2"}},
    ),
    "processors, gzip": dict(
        options=["--table", "orders", "--columns", "id,price", "--null-string", "NA", "--null-non-string", "NA",
                 "--map-column-java", "price=Double", "-z", "--connect", "jdbc:mysql://db/sales"],
        title='Dredge Import of Table "orders"',
        stages=[TABLE, *EOD, "Field Remover", "Value Replacer", "Field Type Converter", "Hadoop FS"],
        start=[], stop=["HDFS File Metadata"],
        edges=end_of_data(TABLE) | {(TABLE, "data", "Field Remover"), ("Field Remover", "data", "Value Replacer"),
                                    ("Value Replacer", "data", "Field Type Converter"),
                                    ("Field Type Converter", "data", "Hadoop FS")},
        parameters=[("JDBC_URL", "jdbc:mysql://db/sales"), ("USERNAME", "scott"), ("PASSWORD", ""),
                    ("TABLE", "orders"), ("CONF_DIR", "hadoop-conf"),
                    ("TARGET_DIR", "/user/${pipeline:user()}/orders")],
        libraries={"Field Remover": BASIC_LIB},
        config={TABLE: {"tableJdbcConfigBean.quoteChar": "BACKTICK"},
                "Field Remover": {"fields": ["/id", "/price"], "filterOperation": "KEEP"},
                "Value Replacer": {"conf.nullReplacerConditionalConfigs": [{"fields": ["/*"], "newValue": "NA"}]},
                "Field Type Converter": {"convertBy": "BY_FIELD", "fieldTypeConverterConfigs": [
                    {"fields": ["/price"], "targetType": "DOUBLE", **RULE}]},
                "Hadoop FS": {"hdfsTargetConfigBean.compression": "GZIP"}},
    ),
}


@pytest.mark.parametrize("case", RUNS.values(), ids=RUNS.keys())
def test_uploaded_pipeline(run, case):
    stored = run(*case["options"])
    assert stored.definition["title"] == case["title"]
    assert Stored.labels(stored.stages) == case["stages"]
    assert Stored.labels(stored.start) == case["start"]
    assert Stored.labels(stored.stop) == case["stop"]
    assert stored.edges() == case["edges"]
    assert stored.parameters == case["parameters"]
    assert {label: stored.stage(label)["library"] for label in case["libraries"]} == case["libraries"]
    for label, expected in case["config"].items():
        config = stored.config(label)
        assert {k: exact(config[k]) for k in expected} == {k: exact(v) for k, v in expected.items()}, label


def test_selector_lanes_survive_the_upload(run):
    stored = run("--table", "orders")
    selector = stored.stage("Stream Selector")
    predicates = selector["configuration"][0]["value"]
    assert [p["outputLane"] for p in predicates] == selector["outputLanes"]
    assert predicates[0]["outputLane"] in stored.stage("Pipeline Finisher Executor")["inputLanes"]


def test_run_logs_and_sends_in_order(run, ferrowell, caplog, wire):
    caplog.set_level(logging.DEBUG)
    run("--table", "orders")
    root = [r.getMessage() for r in caplog.records if r.name == "root"]
    assert root == [f"Connecting to FRW running on {ferrowell.url}", "Uploading pipeline to FRW"]
    assert [(s.method, s.path.rsplit("/", 1)[0]) for s in wire.sent(ferrowell.server)] == [
        ("GET", "/rest/v1/system"), ("GET", "/rest/v1"), ("PUT", "/rest/v1/pipeline"), ("POST", "/rest/v1/pipeline")]


def test_url_credentials_stay_out_of_the_log(ferrowell, argv, caplog):
    caplog.set_level(logging.DEBUG)
    url = ferrowell.url.replace("http://", "http://admin:s3cret@")
    argv("--frw-url", url, *BASE, "--table", "orders")
    dredge.main()
    assert ferrowell.pipeline
    messages = [r.getMessage() for r in caplog.records]
    assert f"Connecting to FRW running on {ferrowell.url}" in messages
    assert not any("s3cret" in m for m in messages)


@pytest.mark.parametrize("url, logged", [
    ("http://u:p@host:1/x?y=1", "http://host:1/x?y=1"), ("https://u@host", "https://host"),
    ("http://host/a@b", "http://host/a@b"), ("http://a:b@c@host:1", "http://host:1"), ("u:p@host", "host"),
])
def test_logged_url_forms(argv, caplog, monkeypatch, url, logged):
    class Refused(Exception):
        pass

    def refuse(**kwargs):
        raise Refused

    monkeypatch.setattr(dredge.frw, "Ferrowell", refuse)
    caplog.set_level(logging.INFO)
    argv("--frw-url", url, *BASE, "--table", "t")
    with pytest.raises(Refused):
        dredge.main()
    assert f"Connecting to FRW running on {logged}" in caplog.messages


STEPS = ["parse_arguments", "read_from_query", "read_from_table", "no_more_data", "processing_fragment",
         "destination_fragment", "prepare_parameters"]


@pytest.mark.parametrize("options, origin", [(["--table", "orders"], "read_from_table"),
                                             (["-e", "q", "--table", "orders", "--columns", "id"], "read_from_query")])
def test_process_runs_each_step_once_in_order(run, monkeypatch, options, origin):
    calls = []

    def recorded(name):
        step = getattr(dredge.DredgeImporter, name)
        return lambda self, *args: calls.append(name) or step(self, *args)

    monkeypatch.setattr(dredge, "DredgeImporter",
                        type("Recorded", (dredge.DredgeImporter,), {name: recorded(name) for name in STEPS}))
    run(*options)
    assert calls == ["parse_arguments", origin, "no_more_data", "processing_fragment", "destination_fragment",
                     "prepare_parameters"]


def test_main_ignores_its_argument(ferrowell, argv):
    argv("--frw-url", ferrowell.url, "--frw-username", "admin", "--frw-password", "s3cret", *BASE, "-e", "q", "--target-dir", "/in")
    assert dredge.main(["--table", "other"]) is None
    assert ferrowell.pipeline["title"] == "Dredge Query Import"


@pytest.mark.parametrize(
    "options, error",
    [(["--table", "orders", "-m", "x"], ValueError), ([], AssertionError), (["--table", ""], AssertionError),
     (["-e", "q"], TypeError), (["--table", "t", "--compression-codec", "lz4"], RuntimeError)],
)
def test_failed_run_uploads_nothing(ferrowell, argv, caplog, wire, options, error):
    caplog.set_level(logging.INFO)
    argv("--frw-url", ferrowell.url, "--frw-username", "admin", "--frw-password", "s3cret", *BASE, *options)
    with pytest.raises(error):
        dredge.main()
    assert ferrowell.pipelines == {}
    assert [s.path for s in wire.sent(ferrowell.server)] == ["/rest/v1/system/info", "/rest/v1/definitions"]
    assert "Connecting to FRW running on" in caplog.text and "Uploading" not in caplog.text


@pytest.mark.parametrize("options", [["--hive-import", "--table", "t; DROP DATABASE x"],
                                     ["--table", "t", "--map-column-java", "id"],
                                     ["--unknown"]])
def test_usage_errors_end_the_run_before_connecting(ferrowell, argv, caplog, options):
    caplog.set_level(logging.INFO)
    argv("--frw-url", ferrowell.url, *BASE, *options)
    with pytest.raises(SystemExit):
        dredge.main()
    assert ferrowell.server.log == []
    assert "Connecting" not in caplog.text


def test_program_run_end_to_end(ferrowell, tmp_path):
    (tmp_path / "pw").write_text("tiger\n")
    done = run_python("-m", "corvanta.sdk.examples.dredge", "--frw-url", ferrowell.url, "--frw-username", "admin",
                      "--frw-password", "s3cret", *BASE, "--table", "orders", "--password-file", str(tmp_path / "pw"))
    assert done.returncode == 0, done.stderr
    assert "INFO:root:Uploading pipeline to FRW" in done.stderr
    stored = Stored(ferrowell.pipeline)
    assert ("PASSWORD", "tiger") in stored.parameters
    assert Stored.labels(stored.stages)[0] == TABLE


# --- Hardening: passwords in the logged URL, TABLE of query imports, the demo ----------------------

@pytest.mark.parametrize("url, logged", [
    ("http://user:pa#ss@host:1/x", "http://host:1/x"), ("http://user:pa?ss@host/x?y=1", "http://host/x?y=1"),
    ("http://user:pa/ss@host/x", "http://host/x"), ("//user:pass@host:1", "//host:1"), ("//user:p#w@host", "//host"),
    ("https://user:p@ss#w/rd@host", "https://host"), ("http://user:p\udcffw@host", "http://host"),
    ("http://host:18630/a@b", "http://host:18630/a@b"),
])
def test_logged_url_drops_the_password_in_every_shape(argv, caplog, monkeypatch, url, logged):
    monkeypatch.setattr(dredge.frw, "Ferrowell", lambda **kwargs: (_ for _ in ()).throw(LookupError))
    caplog.set_level(logging.INFO)
    argv("--frw-url", url, *BASE, "--table", "t")
    with pytest.raises(LookupError):
        dredge.main()
    (message,) = [m for m in caplog.messages if m.startswith("Connecting")]
    assert message == f"Connecting to FRW running on {logged}"


@pytest.mark.parametrize("options", [["-e", "q", "--as-avrodatafile"], ["-e", "q", "--as-parquetfile"],
                                     ["--query", "q", "--as-parquetfile", "--table", ""]])
def test_query_import_with_a_schema_generator_needs_a_table(ferrowell, argv, caplog, capsys, options):
    caplog.set_level(logging.INFO)
    argv("--frw-url", ferrowell.url, *BASE, *options)
    with pytest.raises(SystemExit) as raised:
        dredge.main()
    assert raised.value.code == 2
    err = capsys.readouterr().err
    assert err.startswith("usage: ") and "error: argument --table: " in err
    assert ferrowell.server.log == [] and "Connecting" not in caplog.text


@pytest.mark.parametrize("options, table", [
    (["-e", "q", "--as-avrodatafile", "--table", "orders"], [("TABLE", "orders")]),
    (["-e", "q", "--as-parquetfile", "--table", "orders"], [("TABLE", "orders")]),
    (["-e", "q", "--table", "orders"], []),
    (["-e", "q", "--target-dir", "/in"], []),
    (["-e", "q", "--hive-import", "--as-parquetfile"], []),
    (["--table", "orders", "--as-avrodatafile"], [("TABLE", "orders")]),
])
def test_table_parameter_is_defined_wherever_a_stage_reads_it(run, options, table):
    stored = run(*options)
    assert [p for p in stored.parameters if p[0] == "TABLE"] == table
    reads_table = any("${TABLE}" in json.dumps(s) for s in stored.stages)
    assert reads_table == bool(table)


def test_demo_masks_the_password():
    demo = os.path.join(os.path.dirname(__file__), os.pardir, "examples", "dredge_demo.py")
    done = run_python(demo)
    assert done.returncode == 0, done.stderr
    (line,) = [line for line in done.stdout.splitlines() if line.startswith("  parameters: ")]
    parameters = json.loads(line.split(": ", 1)[1])
    assert parameters["PASSWORD"] == "********" and parameters["USERNAME"] == "reader"
    assert "reader-password" not in done.stdout + done.stderr


@pytest.mark.parametrize("name", ["t\udcff", "\udcff.orders", "sales.\ud800"])
def test_table_name_with_a_lone_surrogate_is_a_usage_error(argv, capsys, name):
    with pytest.raises(SystemExit) as raised:
        parse(argv, *BASE, "--hive-import", "--table", name)
    assert raised.value.code == 2
    assert "argument --table: invalid table name" in capsys.readouterr().err
