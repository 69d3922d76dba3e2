"""One Nexalon endpoint call through nxl_api against the same request on a bare requests.Session.

Both send GET /provisioning/rest/v1/deployment/d-1 with the same headers to a keep-alive
HTTP server on loopback; the ratio is the best round of each, measured side by side.

    python bench/bench_nxl.py [calls-per-round] [rounds]
"""
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import requests

from corvanta.sdk import nxl_api

BODY = b'{"deploymentId": "d-1", "currentDeploymentStatus": {"status": "ACTIVE"}}'


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # One send per answer, no Nagle: otherwise delayed ACKs dominate the timing.
    wbufsize = 1 << 16
    disable_nagle_algorithm = True

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)

    def log_message(self, *args):
        pass


def per_call(fn, calls):
    start = time.perf_counter()
    for _ in range(calls):
        fn()
    return (time.perf_counter() - start) / calls


def main(calls=1000, rounds=5):
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d" % server.server_address[1]
    try:
        client = nxl_api.ApiClient(base, "user", "password")
        session = requests.Session()
        session.headers.update(nxl_api.REQUIRED_HEADERS)
        url = base + "/provisioning/rest/v1/deployment/d-1"

        def through_client():
            client.get_deployment("d-1")

        def bare():
            session.get(url, params={}).raise_for_status()

        through_client(), bare()  # open the connections
        client_time = bare_time = float("inf")
        for _ in range(rounds):  # interleaved so that drift hits both alike
            client_time = min(client_time, per_call(through_client, calls))
            bare_time = min(bare_time, per_call(bare, calls))
    finally:
        server.shutdown()
        server.server_close()
    print(f"nxl_api get_deployment: {client_time * 1e6:8.1f} us/call")
    print(f"bare requests.Session:  {bare_time * 1e6:8.1f} us/call")
    print(f"ratio client/bare: {client_time / bare_time:.3f}")


if __name__ == "__main__":
    main(*(int(a) for a in sys.argv[1:3]))
