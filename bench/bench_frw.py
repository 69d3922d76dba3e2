"""Ferrowell client benchmarks, each measured side by side in one run.

(a) one endpoint call through the client against the same request sent with a bare
    requests.Session, both on a loopback engine;            target <= 1.03
(b) the client's own cost per call with the network taken out (a session whose verbs
    return a ready response) against the same method written in plain Python;   target <= 0.3
(c) `import corvanta.sdk.frw_api` against `import requests`; target <= 1.2

Run: python bench/bench_frw.py
"""
import http.server
import json
import statistics
import subprocess
import sys
import threading
import time

import requests

from corvanta.sdk import frw_api


class Engine(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # one round trip per call, no delayed-ACK stalls

    def do_GET(self):
        if self.path.startswith("/rest/v1/system/info"):
            body = json.dumps({"version": "3.0.0.0"}).encode()
        else:
            body = json.dumps({"pipelineId": "p1", "status": "RUNNING"}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def start_engine():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Engine)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_port}"


def best_of(fn, repeat, number):
    """Median per-call time over `repeat` rounds of `number` calls."""
    rounds = []
    for _ in range(repeat):
        start = time.perf_counter()
        for _ in range(number):
            fn()
        rounds.append((time.perf_counter() - start) / number)
    return statistics.median(rounds)


def side_by_side(a, b, repeat, number):
    """Interleave the two so that drift of the machine hits both alike."""
    ta, tb = [], []
    for _ in range(repeat):
        ta.append(best_of(a, 1, number))
        tb.append(best_of(b, 1, number))
    return statistics.median(ta), statistics.median(tb)


# --- (b): the same method in plain Python ------------------------------------


def py_get_params(parameters, exclusions):
    if isinstance(exclusions, str):
        exclusions = (exclusions,)
    return {k: v for k, v in parameters.items() if k not in exclusions}


def py_join_url_parts(*parts):
    parts = [p for p in parts if p]
    out = parts[0].rstrip("/")
    for p in parts[1:]:
        out += "/" + p.strip("/")
    return out


class PyCommand:
    def __init__(self, api_client, response):
        self.api_client = api_client
        self.response = response


class PyClient:
    def __init__(self, session):
        self.server_url = "http://engine"
        self.api_version = 1
        self.session = session

    def get_pipeline_status(self, pipeline_id, rev=0, only_if_exists=None):
        params = py_get_params(parameters=locals(), exclusions=("self", "pipeline_id"))
        response = self._get(endpoint="/v{}/pipeline/{}/status".format(self.api_version, pipeline_id), params=params)
        return PyCommand(self, response)

    def _get(self, endpoint, params=None, absolute_endpoint=False):
        url = endpoint if absolute_endpoint else py_join_url_parts(self.server_url, "/rest", endpoint)
        response = self.session.get(url, params=params or {})
        self._handle_http_error(response)
        return response

    def _handle_http_error(self, response):
        if response.status_code == 500:
            raise RuntimeError
        if response.status_code == 400:
            raise RuntimeError
        response.raise_for_status()


class ReadySession:
    def __init__(self):
        self.response = requests.Response()
        self.response.status_code = 200
        self.response._content = b"{}"

    def get(self, url, params=None):
        return self.response


def endpoint_call(client):
    if hasattr(client, "get_pipeline_status"):
        return lambda: client.get_pipeline_status("p1")
    return lambda: client._get(endpoint="/v1/pipeline/p1/status", params={"rev": 0})


def import_time(module):
    code = f"import time; t = time.perf_counter(); import {module}; print(time.perf_counter() - t)"
    return float(subprocess.check_output([sys.executable, "-c", code]))


def measure():
    """(a) and (b), each a pair (client, reference) of seconds per call."""
    server, url = start_engine()
    try:
        client = frw_api.ApiClient(url)
        bare = requests.Session()
        bare.headers.update(frw_api.REQUIRED_HEADERS)
        status_url = url + "/rest/v1/pipeline/p1/status"
        a = side_by_side(endpoint_call(client), lambda: bare.get(status_url, params={"rev": 0}), 15, 200)
    finally:
        server.shutdown()

    client.session = ReadySession()
    py_client = PyClient(ReadySession())
    b = side_by_side(endpoint_call(client), lambda: py_client.get_pipeline_status("p1"), 15, 20000)
    return a, b


def main():
    (ours, theirs), (cost, py_cost) = measure()
    print(f"(a) loopback endpoint call: client {ours * 1e6:.1f} us, bare session {theirs * 1e6:.1f} us, "
          f"ratio {ours / theirs:.3f} (target <= 1.03)")

    print(f"(b) client cost without network: C++ {cost * 1e9:.0f} ns, plain Python {py_cost * 1e9:.0f} ns, "
          f"ratio {cost / py_cost:.3f} (target <= 0.3)")

    ours = statistics.median(import_time("corvanta.sdk.frw_api") for _ in range(7))
    theirs = statistics.median(import_time("requests") for _ in range(7))
    print(f"(c) import: corvanta.sdk.frw_api {ours * 1e3:.1f} ms, requests {theirs * 1e3:.1f} ms, "
          f"ratio {ours / theirs:.3f} (target <= 1.2)")


if __name__ == "__main__":
    main()
