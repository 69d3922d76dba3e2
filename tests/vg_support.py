"""Fixtures and helpers of the Vortigan client tests (import the fixtures into a test module to use them)."""
import datetime as real_datetime
import types

import pytest

from conftest import PASSWORD, USERNAME
from engine_support import install_clock

LOGGER = "corvanta.sdk.vg_api"


@pytest.fixture
def vg_client(engine, fast_waits):
    """A Vortigan client of the loopback engine, form authentication with USERNAME and PASSWORD."""
    from corvanta.sdk import vg_api

    return vg_api.ApiClient(engine.url_for(""), username=USERNAME, password=PASSWORD)


@pytest.fixture
def vg_clock(monkeypatch):
    """The fake wall clock and sleep of vg_api's waits."""
    from corvanta.sdk import vg_api

    return install_clock(monkeypatch, vg_api)


def freeze_now(monkeypatch, when):
    """vg_api's `datetime` module, with now() fixed at `when`."""
    from corvanta.sdk import vg_api

    class Frozen(real_datetime.datetime):
        @classmethod
        def now(cls, tz=None):
            return when

    monkeypatch.setattr(vg_api, "datetime", types.SimpleNamespace(datetime=Frozen))
