"""The Vortigan models: Preview and the engine Log."""
import pytest

from corvanta.sdk import vg_models

ENTRIES = [
    {"timestamp": "2024-05-01 11:59:59,999", "severity": "INFO", "category": "Runner", "message": "one"},
    {"timestamp": "2024-05-01 12:00:00.5", "severity": "WARN", "message": "two"},
    {"timestamp": "2024-05-01 12:00:01", "message": "three"},
    {"severity": "INFO", "message": "no time"},
]


def test_preview_is_built_by_keyword():
    preview = vg_models.Preview(pipeline_id="p1", previewer_id="pv1", preview={"batches": []})
    assert (preview.pipeline_id, preview.previewer_id, preview.preview) == ("p1", "pv1", {"batches": []})
    assert repr(preview) == "<Preview pv1 of pipeline p1>"


@pytest.mark.parametrize("reply, entries", [([], []), ({}, []), (None, []), (ENTRIES, ENTRIES),
                                            (tuple(ENTRIES[:1]), ENTRIES[:1])])
def test_log_is_built_from_the_decoded_reply(reply, entries):
    log = vg_models.Log(reply)
    assert log.entries == entries and len(log) == len(entries) and bool(log) == bool(entries)


@pytest.mark.parametrize("reply", [{"entries": []}, "text", 3])
def test_log_refuses_a_reply_that_is_no_list_of_entries(reply):
    with pytest.raises(TypeError):
        vg_models.Log(reply)


@pytest.mark.parametrize("stamp, messages", [
    ("2024-05-01 11:59:59,998999", ["one", "two", "three"]),
    ("2024-05-01 11:59:59,999000", ["two", "three"]),
    ("2024-05-01 12:00:00,499999", ["two", "three"]),
    ("2024-05-01 12:00:00,500000", ["three"]),
    ("2024-05-01 12:00:01,000000", []),
    ("2024-05-01 12:00:00", ["two", "three"]),
])
def test_after_time_keeps_the_entries_written_after_the_stamp(stamp, messages):
    later = vg_models.Log(ENTRIES).after_time(stamp)
    assert type(later) is vg_models.Log
    assert [entry["message"] for entry in later.entries] == messages
    assert bool(later) == bool(messages)


@pytest.mark.parametrize("stamp", ["yesterday", None])
def test_after_time_needs_a_time_stamp(stamp):
    with pytest.raises(ValueError):
        vg_models.Log(ENTRIES).after_time(stamp)


def test_text_form_is_one_line_an_entry():
    assert str(vg_models.Log(ENTRIES + ["a bare line"])) == "\n".join([
        "2024-05-01 11:59:59,999 [INFO] Runner: one",
        "2024-05-01 12:00:00.5 [WARN] two",
        "2024-05-01 12:00:01 three",
        "[INFO] no time",
        "a bare line",
    ])
    assert str(vg_models.Log([])) == "" and repr(vg_models.Log(ENTRIES)) == "<Log of 4 entries>"
