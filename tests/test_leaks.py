"""Reference counts and memory stay flat over many calls of representative methods."""
import gc
import sys
import tracemalloc

import pytest
import requests

from corvanta.sdk import utils


def ready_response(status=200, body=b'{"version": "3.0.0.0"}'):
    response = requests.Response()
    response.status_code = status
    response._content = body
    response.url = "http://engine/rest"
    response.reason = "OK"
    return response


class ReadySession:
    """A session whose verbs hand back a prepared response without any network."""

    def __init__(self, response):
        self.response = response

    def get(self, url, params=None):
        return self.response

    def post(self, url, params=None, data=None, files=None, headers=None):
        return self.response

    def put(self, url, params=None, data=None):
        return self.response

    def delete(self, url, params=None):
        return self.response


def exercise(client, endpoint, params, data, bad_client):
    client._get(endpoint=endpoint, params=params)
    client._post(endpoint=endpoint, params=params, data=data)
    client._put(endpoint=endpoint, data=data)
    client._delete(endpoint=endpoint, params=params)
    client.get_frw_info()
    utils.get_params(parameters={"self": client, "rev": 0}, exclusions=("self",))
    utils.join_url_parts("http://h", None, "/rest", endpoint)
    try:
        bad_client._get(endpoint=endpoint, params=params)
    except requests.exceptions.HTTPError:
        pass
    try:
        client._get()
    except TypeError:
        pass


def test_refcounts_and_memory_stay_flat(frw_client):
    client = frw_client
    client.session = ReadySession(ready_response())
    bad_client = type(client).__new__(type(client))
    bad_client.__dict__.update(client.__dict__)
    bad_client.session = ReadySession(ready_response(500, b"boom"))
    endpoint, params, data = "/v1/pipeline/p1", {"rev": 0}, {"title": "t"}
    tracked = [client, endpoint, params, data, bad_client, client.session.response]

    for _ in range(200):
        exercise(client, endpoint, params, data, bad_client)
    gc.collect()
    before = [sys.getrefcount(o) for o in tracked]
    tracemalloc.start()
    start, _ = tracemalloc.get_traced_memory()
    for _ in range(3000):
        exercise(client, endpoint, params, data, bad_client)
    gc.collect()
    end, _ = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    assert [sys.getrefcount(o) for o in tracked] == before
    assert end - start < 64 * 1024, f"memory grew by {end - start} bytes"


class AnySession:
    """Ready answers for any verb and keywords, as a Nexalon, Roster or Vortigan client calls them."""

    def __init__(self, response):
        self.response = response
        self.headers = {}

    def get(self, url, **kwargs):
        return self.response

    post = put = delete = get


def bare(cls, **fields):
    client = cls.__new__(cls)
    client.__dict__.update(fields)
    return client


def nexalon_calls():
    from corvanta.sdk import exceptions, nxl_api

    ok = ready_response(200, b'{"jobId": "j1"}')
    issues = ready_response(400, b'{"ISSUES": [{"code": "JOBRUNNER_1", "message": "m"}]}')
    client = nxl_api.ApiClient("http://nexalon", "user", "password")
    client.session = AnySession(ok)
    failing = nxl_api.ApiClient("http://nexalon", "user", "password")
    failing.session = AnySession(issues)

    def calls():
        client.login()
        client.get_pipeline_commits("p1", len_=10)
        client.start_job("j1")
        client.create_job({"name": "job"})
        client.delete_job("j1")
        try:
            failing.start_job("j1")
        except exceptions.JobRunnerError:
            pass

    return calls, [client, failing, ok]


def roster_calls():
    from corvanta.sdk import roster_api

    ok = ready_response(200, b"{}")
    client = roster_api.ApiClient("http://roster", "token")
    client._session = AnySession(ok)

    def calls():
        client.get_current_user()
        client.get_event_log("app", 0, 10)
        client.return_all_releases()

    return calls, [client, ok]


def vortigan_calls():
    from corvanta.sdk import vg_api

    ok = ready_response(200, b'{"pipelineId": "p1", "status": "RUNNING"}')
    client = bare(vg_api.ApiClient, server_url="http://vg", api_version=1, session=AnySession(ok),
                  dump_log_on_error=False, version="3.0.0")

    def calls():
        client.get_pipeline_status("p1")
        client.start_pipeline("p1", runtime_parameters={"a": 1})
        client.get_pipeline_configuration("p1")

    return calls, [client, ok]


def refused_calls():
    """Calls that the runtime refuses or that take its generic paths: errors must release what they hold."""
    import types

    from corvanta.sdk import nxl_api

    ok = ready_response(200, b"{}")
    client = nxl_api.ApiClient("http://nexalon", "user", "password")
    client.session = AnySession(ok)
    version, identifier = "2/x", "j 1"
    proxy = types.MappingProxyType({"self": client, "a": identifier})

    class Interrupting:
        def __format__(self, format_spec):
            raise KeyboardInterrupt

    interrupting = Interrupting()

    def calls():
        client.delete_job(identifier, api_version=version)
        utils.get_params(parameters=proxy, exclusions="self")
        for bad in ("", "..", interrupting):
            try:
                client.delete_job(bad)
            except (ValueError, KeyboardInterrupt):
                pass
        try:
            utils.get_params(parameters={"a": identifier}, exclusions=5)
        except TypeError:
            pass

    return calls, [client, ok, version, identifier, proxy, interrupting]


@pytest.mark.parametrize("make", [nexalon_calls, roster_calls, vortigan_calls, refused_calls],
                         ids=["nexalon", "roster", "vortigan", "refused"])
def test_other_clients_stay_flat(make):
    calls, tracked = make()
    for _ in range(200):
        calls()
    gc.collect()
    before = [sys.getrefcount(o) for o in tracked]
    tracemalloc.start()
    start, _ = tracemalloc.get_traced_memory()
    for _ in range(2000):
        calls()
    gc.collect()
    end, _ = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    assert [sys.getrefcount(o) for o in tracked] == before
    assert end - start < 64 * 1024, f"memory grew by {end - start} bytes"
