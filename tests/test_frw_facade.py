"""The engine façade corvanta.sdk.frw: stage selection, stages, lanes, pipelines and upload."""
import base64
from collections.abc import Mapping

import pytest

from corvanta.sdk import frw
from fake_engine import BASIC_LIB, CDH_LIB, HDP_LIB, MAPR_LIB, STAGE_DEFINITIONS, FakeFerrowell


@pytest.fixture
def builder():
    return frw.PipelineBuilder(STAGE_DEFINITIONS)


@pytest.fixture
def ferrowell(httpserver, fast_waits):
    return FakeFerrowell(httpserver, credentials=("admin", "s3cret"))


def config_of(stage):
    return {entry["name"]: entry["value"] for entry in stage._data["configuration"]}


# --- Stage selection -------------------------------------------------------------


@pytest.mark.parametrize(
    "label, type_, library, expected_library, expected_type",
    [
        ("Hadoop FS", None, None, CDH_LIB, "TARGET"),  # first definition of the label
        ("Hadoop FS", "destination", HDP_LIB, HDP_LIB, "TARGET"),
        ("MapR FS", "destination", MAPR_LIB, MAPR_LIB, "TARGET"),
        ("MapReduce", "executor", MAPR_LIB, MAPR_LIB, "EXECUTOR"),
        ("Hive Metadata", None, HDP_LIB, HDP_LIB, "PROCESSOR"),
        ("Trash", None, None, BASIC_LIB, "TARGET"),
        ("Trash", "", "", BASIC_LIB, "TARGET"),  # empty texts select like absent ones
    ],
)
def test_add_stage_selects_by_label_type_and_library(builder, label, type_, library, expected_library, expected_type):
    stage = builder.add_stage(label, type=type_, library=library)
    assert stage.label == label
    assert stage._data["library"] == expected_library
    assert stage._data["uiInfo"] == {"label": label, "stageType": expected_type}


@pytest.mark.parametrize(
    "label, type_, library, message",
    [
        ("Kafka Producer", None, None, "no stage labelled 'Kafka Producer' among the engine's stage definitions"),
        ("Hadoop FS", "destination", MAPR_LIB,
         f"no stage labelled 'Hadoop FS' of type 'destination' in library '{MAPR_LIB}' among"),
        ("Hadoop FS", "executor", None, "no stage labelled 'Hadoop FS' of type 'executor' among"),
        ("Trash", "sink", None, "unknown stage type 'sink'"),
    ],
)
def test_add_stage_refuses_what_the_engine_does_not_define(builder, label, type_, library, message):
    with pytest.raises(ValueError) as raised:
        builder.add_stage(label, type=type_, library=library)
    assert message in str(raised.value)
    assert builder.build("t").stages == []


def test_builder_wants_a_list_of_definition_mappings():
    with pytest.raises(TypeError):
        frw.PipelineBuilder({"stages": STAGE_DEFINITIONS})
    with pytest.raises(TypeError):
        frw.PipelineBuilder(["Trash"])


def test_instance_names_count_per_label(builder):
    names = [builder.add_stage(label).instance_name for label in ("Trash", "Trash", "Field Remover")]
    assert names == ["Trash_01", "Trash_02", "FieldRemover_01"]


# --- Stages ----------------------------------------------------------------------


def test_named_attributes_and_configuration_are_one_live_view(builder):
    stage = builder.add_stage("Hadoop FS")
    assert isinstance(stage.configuration, Mapping)
    assert stage.data_format == "JSON"  # the definition's default

    stage.data_format = "AVRO"
    assert stage.configuration["hdfsTargetConfigBean.dataFormat"] == "AVRO"
    stage.configuration["hdfsTargetConfigBean.dirPathTemplate"] = "${TARGET_DIR}"
    assert stage.directory_template == "${TARGET_DIR}"
    assert config_of(stage)["hdfsTargetConfigBean.dataFormat"] == "AVRO"
    assert config_of(stage)["hdfsTargetConfigBean.dirPathTemplate"] == "${TARGET_DIR}"
    assert list(stage.configuration)[:2] == ["hdfsTargetConfigBean.hdfsConfDir", "hdfsTargetConfigBean.dataFormat"]


def test_unknown_attribute_or_key_is_refused(builder):
    stage = builder.add_stage("Hadoop FS")
    with pytest.raises(AttributeError, match="stage 'Hadoop FS' has no attribute 'data_fromat'"):
        stage.data_fromat = "AVRO"
    with pytest.raises(AttributeError):
        stage.data_fromat
    with pytest.raises(KeyError, match="no configuration 'dataFormat'"):
        stage.configuration["dataFormat"] = "AVRO"
    with pytest.raises(KeyError):
        stage.configuration["dataFormat"]
    with pytest.raises(AttributeError):
        stage.configuration = {}
    assert "dataFormat" not in config_of(stage)


def test_stages_do_not_share_mutable_defaults(builder):
    first, second = builder.add_stage("Field Remover"), builder.add_stage("Field Remover")
    first.fields.append("/id")
    assert second.fields == []
    remover = next(d for d in STAGE_DEFINITIONS if d["label"] == "Field Remover")
    assert remover["configDefinitions"][0]["defaultValue"] == []


def test_first_label_keeps_a_clashing_attribute_name():
    definitions = [{
        "name": "x", "label": "X", "library": "lib", "type": "PROCESSOR",
        "configDefinitions": [
            {"name": "a.format", "label": "Data Format", "defaultValue": 1},
            {"name": "b.format", "label": "Data-Format", "defaultValue": 2},
        ],
    }]
    stage = frw.PipelineBuilder(definitions).add_stage("X")
    stage.data_format = 3
    assert config_of(stage) == {"a.format": 3, "b.format": 2}


# --- Lanes -----------------------------------------------------------------------


def test_single_output_feeds_every_stage_it_is_connected_to(builder):
    origin, first, second = (builder.add_stage(label) for label in ("JDBC Query Consumer", "Trash", "Field Remover"))
    assert origin >> first is first
    origin >> second
    assert origin._data["outputLanes"] == ["JDBCQueryConsumer_01OutputLane1"]
    assert first._data["inputLanes"] == second._data["inputLanes"] == origin._data["outputLanes"]


def test_selector_opens_one_lane_per_connection_in_order(builder):
    selector, finisher, trash = (builder.add_stage(label)
                                 for label in ("Stream Selector", "Pipeline Finisher Executor", "Trash"))
    selector >> finisher
    selector >> trash
    lanes = selector._data["outputLanes"]
    assert len(lanes) == 2 and lanes[0] != lanes[1]
    assert finisher._data["inputLanes"] == [lanes[0]]
    assert trash._data["inputLanes"] == [lanes[1]]


def test_fixed_outputs_are_used_in_order(builder):
    metadata = builder.add_stage("Hive Metadata")
    targets = [builder.add_stage(label) for label in ("Hadoop FS", "Hive Metastore", "Trash")]
    for target in targets:
        metadata >> target
    lanes = metadata._data["outputLanes"]
    assert [t._data["inputLanes"] for t in targets] == [[lanes[0]], [lanes[1]], [lanes[1]]]


def test_event_lane(builder):
    origin, selector = builder.add_stage("JDBC Multitable Consumer"), builder.add_stage("Stream Selector")
    assert (origin >= selector) is selector
    assert selector._data["inputLanes"] == origin._data["eventLanes"] == ["JDBCMultitableConsumer_01_EventLane"]
    assert origin._data["outputLanes"] == ["JDBCMultitableConsumer_01OutputLane1"]


def test_lane_errors(builder):
    trash, remover = builder.add_stage("Trash"), builder.add_stage("Field Remover")
    with pytest.raises(ValueError, match="stage 'Trash' has no output lane"):
        trash >> remover
    with pytest.raises(ValueError, match="stage 'Field Remover' produces no events"):
        remover >= trash
    with pytest.raises(TypeError):
        remover >> 5
    assert trash._data["inputLanes"] == []


# --- Pipelines -------------------------------------------------------------------


def test_event_stages_are_kept_apart(builder):
    origin = builder.add_stage("JDBC Query Consumer")
    start = builder.add_start_event_stage("HDFS File Metadata", library=HDP_LIB)
    stop = builder.add_stop_event_stage("Hive Query")
    pipeline = builder.build("Imports")
    assert pipeline.title == "Imports"
    assert pipeline.stages == [origin]
    assert pipeline.start_event_stages == [start] and pipeline.stop_event_stages == [stop]
    assert start._data["library"] == HDP_LIB
    with pytest.raises(ValueError, match="of type 'executor'"):
        builder.add_stop_event_stage("Trash")


def test_add_parameters_accumulates(builder):
    pipeline = builder.build("p")
    pipeline.add_parameters(JDBC_URL="jdbc:x", USERNAME="u")
    pipeline.add_parameters(TABLE="t")
    pipeline.add_parameters(USERNAME="v")
    assert list(pipeline.parameters.items()) == [("JDBC_URL", "jdbc:x"), ("USERNAME", "v"), ("TABLE", "t")]


# --- The engine ------------------------------------------------------------------


def test_engine_signs_in_and_reads_definitions_once(ferrowell, wire):
    engine = frw.Ferrowell(server_url=ferrowell.url, username="admin", password="s3cret")
    engine.get_pipeline_builder()
    second = engine.get_pipeline_builder()
    assert second.add_stage("Trash").label == "Trash"
    paths = [s.path for s in wire.sent(ferrowell.server)]
    assert paths == ["/rest/v1/system/info", "/rest/v1/definitions"]
    basic = "Basic " + base64.b64encode(b"admin:s3cret").decode()
    assert all(s.headers["Authorization"] == basic for s in wire.sent(ferrowell.server))


def test_engine_without_credentials_sends_none(httpserver, fast_waits, wire):
    engine = FakeFerrowell(httpserver)
    frw.Ferrowell(server_url=engine.url, username=None, password=None).get_pipeline_builder()
    assert all("Authorization" not in s.headers for s in wire.sent(httpserver))


@pytest.mark.parametrize("username, password", [("admin", None), (None, "s3cret")])
def test_half_credentials_are_refused(httpserver, username, password):
    with pytest.raises(ValueError, match="username and password are mandatory parameters"):
        frw.Ferrowell(server_url=httpserver.url_for(""), username=username, password=password)
    assert httpserver.log == []


def test_add_pipeline_creates_then_stores_the_whole_definition(ferrowell, wire):
    engine = frw.Ferrowell(server_url=ferrowell.url, username="admin", password="s3cret")
    builder = engine.get_pipeline_builder()
    origin = builder.add_stage("JDBC Query Consumer")
    origin.sql_query = "SELECT 1"
    target = builder.add_stage("Trash")
    origin >> target
    finish = builder.add_stop_event_stage("HDFS File Metadata")
    pipeline = builder.build("Nightly orders")
    pipeline.add_parameters(JDBC_URL="jdbc:x")
    pipeline.add_parameters(TABLE="orders")

    stored = engine.add_pipeline(pipeline)

    create, store = wire.sent(ferrowell.server)[2:]
    assert (create.method, create.path) == ("PUT", "/rest/v1/pipeline/Nightly orders")
    assert create.query == {"auto_generate_pipeline_id": "True", "pipeline_type": "FERROWELL"}
    assert create.json == {}
    pipeline_id = store.path.rsplit("/", 1)[1]
    assert store.method == "POST" and pipeline_id.startswith("Nightlyorders")
    assert store.query == {"rev": "0"}
    body = store.json
    assert body["title"] == "Nightly orders" and body["pipelineId"] == pipeline_id
    assert body["stages"] == [origin._data, target._data]
    assert body["stages"][1]["inputLanes"] == origin._data["outputLanes"]
    assert body["startEventStages"] == [] and body["stopEventStages"] == [finish._data]
    assert {"name": "query", "value": "SELECT 1"} in body["stages"][0]["configuration"]
    assert body["configuration"] == [
        {"name": "executionMode", "value": "STANDALONE"},
        {"name": "constants", "value": [{"key": "JDBC_URL", "value": "jdbc:x"}, {"key": "TABLE", "value": "orders"}]},
    ]
    assert stored == body == ferrowell.pipelines[pipeline_id]


def test_add_pipeline_twice_makes_two_pipelines(ferrowell):
    engine = frw.Ferrowell(server_url=ferrowell.url, username="admin", password="s3cret")
    pipeline = engine.get_pipeline_builder().build("Same title")
    first, second = engine.add_pipeline(pipeline), engine.add_pipeline(pipeline)
    assert first["pipelineId"] != second["pipelineId"]
    assert len(ferrowell.pipelines) == 2


def test_engine_error_propagates_and_nothing_is_stored(ferrowell):
    engine = frw.Ferrowell(server_url=ferrowell.url, username="admin", password="s3cret")
    builder = engine.get_pipeline_builder()
    pipeline = builder.build("p")
    ferrowell.credentials = ("admin", "changed")
    with pytest.raises(Exception) as raised:
        engine.add_pipeline(pipeline)
    assert raised.value.response.status_code == 401
    assert ferrowell.pipelines == {}
