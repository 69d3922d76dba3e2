"""A loopback Ferrowell engine for the engine façade and the dredge import tool.

It answers the system information, lists stage definitions in the shape the
façade `corvanta.sdk.frw` reads (every label that dredge uses, in a JDBC, a
basic, two Hadoop and a MapR stage library) and keeps a pipeline store: a PUT
to /rest/v1/pipeline/<title> creates a pipeline, a POST to
/rest/v1/pipeline/<id> stores its definition.

In tests, wrap pytest-httpserver's server: ``FakeFerrowell(httpserver)``.
From a script: ``engine = serve(port=18630)`` ... ``engine.stop()``.
Run as a program it serves until interrupted and prints every stored pipeline:
``python tests/fake_engine.py --port 18630``.
"""
import base64
import json
import re
import uuid

from werkzeug.wrappers import Response

ENGINE_VERSION = "3.0.0.0"

JDBC_LIB = "corvanta-ferrowell-jdbc-lib"
BASIC_LIB = "corvanta-ferrowell-basic-lib"
CDH_LIB = "corvanta-ferrowell-cdh_6_3-lib"
HDP_LIB = "corvanta-ferrowell-hdp_3_1-lib"
MAPR_LIB = "corvanta-ferrowell-mapr_6_1-lib"


def _config(name, label, default=None):
    return {"name": name, "label": label, "defaultValue": default}


def _stage(library, label, type_, configs, **extra):
    name = "com_corvanta_ferrowell_" + re.sub(r"\W", "", label) + "_" + type_.title()
    definition = {"name": name, "label": label, "library": library, "version": 1, "type": type_}
    definition.update(extra)
    definition["configDefinitions"] = configs
    return definition


_HIKARI = [
    _config("hikariConfigBean.connectionString", "JDBC Connection String", ""),
    _config("hikariConfigBean.useCredentials", "Use Credentials", False),
    _config("hikariConfigBean.username", "Username", ""),
    _config("hikariConfigBean.password", "Password", ""),
    _config("hikariConfigBean.maximumPoolSize", "Maximum Pool Size", 1),
    _config("hikariConfigBean.transactionIsolation", "Transaction Isolation", "DEFAULT"),
]
_LOBS = [
    _config("commonSourceConfigBean.maxClobSize", "Max Clob Size (Characters)", 1000),
    _config("commonSourceConfigBean.maxBlobSize", "Max Blob Size (Bytes)", 1000),
]


def _file_system_stages(library, fs, metadata):
    """The stages of one Hadoop-style stage library."""
    return [
        _stage(library, fs, "TARGET", [
            _config("hdfsTargetConfigBean.hdfsConfDir", "Hadoop FS Configuration Directory", ""),
            _config("hdfsTargetConfigBean.dataFormat", "Data Format", "JSON"),
            _config("hdfsTargetConfigBean.dirPathTemplate", "Directory Template", "/tmp/out/${YYYY()}"),
            _config("hdfsTargetConfigBean.dirPathTemplateInHeader", "Directory in Header", False),
            _config("hdfsTargetConfigBean.compression", "Compression Codec", "NONE"),
            _config("hdfsTargetConfigBean.dataGeneratorFormatConfig.avroSchemaSource", "Avro Schema Location",
                    "INLINE"),
            _config("hdfsTargetConfigBean.dataGeneratorFormatConfig.avroCompression", "Avro Compression Codec",
                    "NULL"),
        ], producingEvents=True),
        _stage(library, metadata, "EXECUTOR", [
            _config("connection.hdfsConfDir", "Hadoop FS Configuration Directory", ""),
            _config("actions.filePath", "File Path", ""),
            _config("actions.taskType", "Task", "CHANGE_EXISTING_FILE"),
        ]),
        _stage(library, "MapReduce", "EXECUTOR", [
            _config("jobConfig.jobType", "Job Type", "CUSTOM"),
            _config("jobConfig.avroParquetConfig.outputDirectory", "Output Directory", ""),
        ]),
        _stage(library, "Hive Metadata", "PROCESSOR", [
            _config("hiveConfigBean.hiveJDBCUrl", "JDBC URL", ""),
            _config("dbNameEL", "Database Expression", "default"),
            _config("tableNameEL", "Table Name", ""),
            _config("partitionList", "Partition Configuration", []),
            _config("dataFormat", "Data Format", "AVRO"),
        ], outputStreams=2),
        _stage(library, "Hive Metastore", "TARGET", [
            _config("conf.hiveConfigBean.hiveJDBCUrl", "JDBC URL", ""),
        ]),
        _stage(library, "Hive Query", "EXECUTOR", [
            _config("config.hiveConfigBean.hiveJDBCUrl", "JDBC URL", ""),
            _config("config.queries", "SQL Queries", []),
        ]),
    ]


STAGE_DEFINITIONS = [
    _stage(JDBC_LIB, "JDBC Query Consumer", "SOURCE", _HIKARI + [
        _config("isIncrementalMode", "Incremental Mode", True),
        _config("query", "SQL Query", ""),
    ] + _LOBS, producingEvents=True),
    _stage(JDBC_LIB, "JDBC Multitable Consumer", "SOURCE", _HIKARI + [
        _config("tableJdbcConfigBean.tableConfigs", "Table Configs", []),
        _config("tableJdbcConfigBean.quoteChar", "Object Name Enclosure", "NONE"),
        _config("tableJdbcConfigBean.numberOfThreads", "Number of Threads", 1),
        _config("tableJdbcConfigBean.fetchSize", "Fetch Size", 1000),
    ] + _LOBS, producingEvents=True),
    _stage(BASIC_LIB, "Stream Selector", "PROCESSOR", [
        _config("lanePredicates", "Condition", []),
    ], variableOutputStreams=True),
    _stage(BASIC_LIB, "Pipeline Finisher Executor", "EXECUTOR", [
        _config("resetOrigin", "Reset Origin", False),
    ]),
    _stage(BASIC_LIB, "Trash", "TARGET", []),
    _stage(BASIC_LIB, "Field Remover", "PROCESSOR", [
        _config("fields", "Fields", []),
        _config("filterOperation", "Action", "REMOVE"),
    ]),
    _stage(BASIC_LIB, "Value Replacer", "PROCESSOR", [
        _config("conf.nullReplacerConditionalConfigs", "Replace Null Values", []),
    ]),
    _stage(BASIC_LIB, "Field Type Converter", "PROCESSOR", [
        _config("convertBy", "Conversion Method", "BY_FIELD"),
        _config("fieldTypeConverterConfigs", "Field Type Converter Configs", []),
    ]),
    _stage(BASIC_LIB, "Schema Generator", "PROCESSOR", [
        _config("config.schemaName", "Schema Name", ""),
        _config("config.enableCache", "Enable Cache", False),
        _config("config.cacheKeyExpression", "Cache Key Expression", ""),
    ]),
    *_file_system_stages(CDH_LIB, "Hadoop FS", "HDFS File Metadata"),
    *_file_system_stages(HDP_LIB, "Hadoop FS", "HDFS File Metadata"),
    *_file_system_stages(MAPR_LIB, "MapR FS", "MapR FS File Metadata"),
]

_PIPELINE_PATH = re.compile(r"^/rest/v1/pipeline/(?P<name>[^/]+)$")


class FakeFerrowell:
    """Serves a Ferrowell engine on `server` (a pytest-httpserver HTTPServer).

    `pipelines` maps each pipeline id to its definition as last stored, and
    `stored` lists the definitions of every store request in order;
    `credentials`, a (user, password) pair, makes every request need them.
    """

    def __init__(self, server, definitions=None, version=ENGINE_VERSION, credentials=None):
        self.server = server
        self.definitions = STAGE_DEFINITIONS if definitions is None else definitions
        self.version = version
        self.credentials = credentials
        self.pipelines = {}
        self.stored = []
        server.expect_request("/rest/v1/system/info", method="GET").respond_with_handler(self._info)
        server.expect_request("/rest/v1/definitions", method="GET").respond_with_handler(self._definitions)
        server.expect_request(_PIPELINE_PATH, method="PUT").respond_with_handler(self._create)
        server.expect_request(_PIPELINE_PATH, method="POST").respond_with_handler(self._store)

    @property
    def url(self):
        return self.server.url_for("")

    @property
    def pipeline(self):
        """The one stored pipeline definition."""
        assert len(self.pipelines) == 1, f"{len(self.pipelines)} pipelines stored"
        return next(iter(self.pipelines.values()))

    def stop(self):
        self.server.stop()

    def _json(self, value, status=200):
        return Response(json.dumps(value), status=status, content_type="application/json")

    def _refused(self, request):
        if self.credentials is None:
            return None
        expected = "Basic " + base64.b64encode(":".join(self.credentials).encode()).decode()
        if request.headers.get("Authorization") != expected:
            return Response("Unauthorized", status=401)
        return None

    def _info(self, request):
        return self._refused(request) or self._json({"version": self.version})

    def _definitions(self, request):
        return self._refused(request) or self._json(self.definitions)

    def _create(self, request):
        refused = self._refused(request)
        if refused:
            return refused
        title = _PIPELINE_PATH.match(request.path).group("name")
        pipeline_id = title
        if request.args.get("auto_generate_pipeline_id") == "True":
            pipeline_id = "".join(title.split()) + str(uuid.uuid4())
        if pipeline_id in self.pipelines:
            return self._json({"message": f"pipeline {pipeline_id} exists"}, status=400)
        definition = {
            "pipelineId": pipeline_id,
            "title": title,
            "uuid": str(uuid.uuid4()),
            "description": request.args.get("description", ""),
            "configuration": [
                {"name": "executionMode", "value": "STANDALONE"},
                {"name": "constants", "value": []},
            ],
            "stages": [],
            "startEventStages": [],
            "stopEventStages": [],
            "info": {"pipelineId": pipeline_id, "title": title},
        }
        self.pipelines[pipeline_id] = definition
        return self._json(definition, status=201)

    def _store(self, request):
        refused = self._refused(request)
        if refused:
            return refused
        pipeline_id = _PIPELINE_PATH.match(request.path).group("name")
        if pipeline_id not in self.pipelines:
            return self._json({"message": f"no pipeline {pipeline_id}"}, status=404)
        definition = json.loads(request.get_data())
        self.pipelines[pipeline_id] = definition
        self.stored.append(definition)
        return self._json(definition)


def serve(host="127.0.0.1", port=0, **options):
    """Start a loopback engine in a background thread; `stop()` it when done."""
    from pytest_httpserver import HTTPServer

    server = HTTPServer(host=host, port=port)
    server.start()
    return FakeFerrowell(server, **options)


def _main():
    import argparse
    import time

    parser = argparse.ArgumentParser(description="Serve a loopback Ferrowell engine.")
    parser.add_argument("--port", type=int, default=18630)
    port = parser.parse_args().port
    engine = serve(port=port)
    print(f"Ferrowell engine on {engine.url}; Ctrl-C to stop", flush=True)
    shown = 0
    try:
        while True:
            time.sleep(0.5)
            for definition in engine.stored[shown:]:
                shown += 1
                print(json.dumps(definition, indent=2), flush=True)
    except KeyboardInterrupt:
        pass
    finally:
        engine.stop()


if __name__ == "__main__":
    _main()
