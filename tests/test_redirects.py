"""Credentials a client puts on its session stay on its server: a redirect that leaves it goes without them."""
import concurrent.futures
import contextlib
import copy
import gc
import multiprocessing
import pickle
import re
import weakref
from unittest import mock

import pytest
import requests
from pytest_httpserver import HTTPServer
from werkzeug import Response
from werkzeug.datastructures import Headers

from conftest import NXL_TOKEN, nxl_log_in, sent
from corvanta.sdk import frw_api, nxl_api, roster_api, vg_api

TOKEN = "X-CV-User-Auth-Token"
REDIRECTS = [301, 302, 307, 308]


@pytest.fixture(scope="module")
def other_server():
    server = HTTPServer()
    server.start()
    yield server
    server.stop()


@pytest.fixture
def other(other_server):
    """A second loopback server, on a port of its own."""
    yield other_server
    other_server.clear()


def by_address(server, path):
    """A URL of `server` that names it by its address instead of its host name: another host, same port."""
    host, port = server.server.socket.getsockname()[:2]
    assert host != server.host
    return f"http://{'[%s]' % host if ':' in host else host}:{port}{path}"


def redirect(home, status, location):
    home.expect_request(re.compile(r".*/hop$")).respond_with_data("", status=status, headers={"Location": location})


def received(server, suffix):
    return [s for s in sent(server) if s.path.endswith(suffix)]


# Where the redirect goes, which server that is, and whether the token goes along.
TARGETS = {
    "same server": (lambda home, other: home.url_for("/landing"), "home", True),
    "same server, relative": (lambda home, other: "/landing", "home", True),
    "other port": (lambda home, other: other.url_for("/landing"), "other", False),
    "other port, scheme-relative": (lambda home, other: other.url_for("/landing")[len("http:"):], "other", False),
    "other host": (lambda home, other: by_address(home, "/landing"), "home", False),
    "other host and port": (lambda home, other: by_address(other, "/landing"), "other", False),
}


@pytest.mark.parametrize("target", list(TARGETS))
@pytest.mark.parametrize("status", REDIRECTS)
def test_the_log_in_token_follows_redirects_only_within_the_server(nexalon, other, nxl_logged_in, status, target):
    where, landing_server, kept = TARGETS[target]
    servers = {"home": nexalon, "other": other}
    redirect(nexalon, status, where(nexalon, other))
    for server in servers.values():
        server.expect_request("/landing").respond_with_json({"landed": True})
    nexalon.expect_request("/again").respond_with_json({})

    response = nxl_logged_in._get(app=None, endpoint="hop", rest="")

    assert response.json() == {"landed": True}
    assert received(nexalon, "/hop")[0].headers[TOKEN] == NXL_TOKEN
    [landing] = received(servers[landing_server], "/landing")
    assert landing.headers.get(TOKEN) == (NXL_TOKEN if kept else None)
    assert landing.headers["X-Requested-By"] == "plx"
    # Only the redirected request went without it: the session keeps it for the server.
    assert nxl_logged_in.session.headers[TOKEN] == NXL_TOKEN
    nxl_logged_in._get(app=None, endpoint="again", rest="")
    assert received(nexalon, "/again")[0].headers[TOKEN] == NXL_TOKEN


def test_a_rebuild_auth_of_the_session_keeps_running_under_repeated_log_ins(nexalon, other, nxl_client):
    seen = []
    nxl_client.session.rebuild_auth = lambda prepared, response: seen.append(prepared.url)
    for _ in range(2):
        nxl_log_in(nexalon, nxl_client)
    redirect(nexalon, 302, other.url_for("/landing"))
    other.expect_request("/landing").respond_with_json({})

    nxl_client._get(app=None, endpoint="hop", rest="")

    assert seen == [other.url_for("/landing")]
    assert TOKEN not in received(other, "/landing")[0].headers


def hop_and_land(home, other, target):
    """Make home's /hop redirect (302) to the target (a TARGETS key); return the server that lands it and
    whether the token may go there."""
    where, landing_server, kept = TARGETS[target]
    redirect(home, 302, where(home, other))
    landing = {"home": home, "other": other}[landing_server]
    landing.expect_request("/landing").respond_with_json({"landed": True})
    return landing, kept


def get_hop(client):
    """What a client (or a copy of it in a worker process) sends to be redirected."""
    return client._get(app=None, endpoint="hop", rest="").json()


def copied(how, thing):
    if how == "copy":
        return copy.copy(thing)
    if how == "deepcopy":
        return copy.deepcopy(thing)
    return pickle.loads(pickle.dumps(thing, protocol=int(how.split()[1])))


COPIES = ["copy", "deepcopy"] + [f"pickle {protocol}" for protocol in range(pickle.HIGHEST_PROTOCOL + 1)]
# What is copied, and how the copy sends the request that home redirects.
COPIED = {
    "client": (lambda client: client, lambda client, home: get_hop(client)),
    "session": (lambda client: client.session, lambda session, home: session.get(home.url_for("/hop")).json()),
}


@pytest.mark.parametrize("target", ["same server", "other port", "other host and port"])
@pytest.mark.parametrize("what", list(COPIED))
@pytest.mark.parametrize("how", COPIES)
def test_copies_and_pickles_keep_the_token_on_the_server(nexalon, other, nxl_logged_in, how, what, target):
    landing, kept = hop_and_land(nexalon, other, target)
    part, send = COPIED[what]

    assert send(copied(how, part(nxl_logged_in)), nexalon) == {"landed": True}

    assert received(nexalon, "/hop")[0].headers[TOKEN] == NXL_TOKEN
    assert received(landing, "/landing")[0].headers.get(TOKEN) == (NXL_TOKEN if kept else None)


def test_a_spawned_worker_given_the_client_keeps_the_token_on_the_server(nexalon, other, nxl_logged_in):
    landing, _ = hop_and_land(nexalon, other, "other port")
    with concurrent.futures.ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn")) as pool:
        assert pool.submit(get_hop, nxl_logged_in).result() == {"landed": True}

    assert received(nexalon, "/hop")[0].headers[TOKEN] == NXL_TOKEN
    assert TOKEN not in received(landing, "/landing")[0].headers


# --- Other ways the redirect is reached --------------------------------------------------------------------


def challenge_then_redirect(location):
    """A handler that asks for digest authentication, then redirects the request that brings it."""
    def handle(request):
        if "Authorization" not in request.headers:
            return Response("", 401, {"WWW-Authenticate": 'Digest realm="r", nonce="n0", qop="auth"'})
        return Response("", 302, {"Location": location})
    return handle


def resending_hook(response, **kwargs):
    """A caller's hook that sends a 401-answered request again and keeps the first answer in the history, as
    requests' own digest authentication does."""
    if response.status_code != 401:
        return None
    again = response.request.copy()
    again.headers["Authorization"] = "Retry"
    resent = response.connection.send(again, **kwargs)
    resent.history.append(response)
    resent.request = again
    return resent


def with_digest_auth(session):
    session.auth = requests.auth.HTTPDigestAuth("u", "p")


def with_a_resending_hook(session):
    session.hooks["response"] = [resending_hook]


def follow_response_next(session, url):
    first = session.get(url, allow_redirects=False)
    return session.send(first.next)


# What the session has before the log-in, how the redirect is followed, and whether home asks for
# authentication first.
FOLLOWED = {
    "by the caller from response.next": (None, follow_response_next, False),
    "after digest auth sent it again": (with_digest_auth, requests.Session.get, True),
    "after a hook of the caller sent it again": (with_a_resending_hook, requests.Session.get, True),
}


@pytest.mark.parametrize("target", ["same server", "other port"])
@pytest.mark.parametrize("followed", list(FOLLOWED))
def test_the_token_stays_on_the_server_however_the_redirect_is_reached(nexalon, other, nxl_client, followed,
                                                                       target):
    before_log_in, follow, challenged = FOLLOWED[followed]
    if before_log_in:
        before_log_in(nxl_client.session)
    nxl_log_in(nexalon, nxl_client)
    where, landing_server, kept = TARGETS[target]
    location = where(nexalon, other)
    if challenged:
        nexalon.expect_request("/hop").respond_with_handler(challenge_then_redirect(location))
    else:
        redirect(nexalon, 302, location)
    landing = {"home": nexalon, "other": other}[landing_server]
    landing.expect_request("/landing").respond_with_json({"landed": True})

    assert follow(nxl_client.session, nexalon.url_for("/hop")).json() == {"landed": True}

    assert all(hop.headers[TOKEN] == NXL_TOKEN for hop in received(nexalon, "/hop"))
    assert received(landing, "/landing")[0].headers.get(TOKEN) == (NXL_TOKEN if kept else None)


# Plain requests strips Authorization in rebuild_auth, whatever else the caller does; the log-in token should
# hold up as well. Each of these is a way around a guard that lives in session.hooks: the session logged in has
# a rebuild_auth guard of its own as well, but its copies and pickles carry the hook alone.
HOOK_ONLY = "a copy keeps only the guard in session.hooks: requests lets a request's own hooks replace the " \
            "session's, a later hook may answer with another response, and requests judges the redirect by the " \
            "session's own get_redirect_target"
LOGGED_IN = [
    pytest.param(False, id="the session"),
    pytest.param(True, id="a copy", marks=pytest.mark.xfail(strict=True, reason=HOOK_ONLY)),
]


def session_of(client, a_copy):
    """The client's session, or a copy of it, which requests makes from Session.__attrs__ as pickles do."""
    return copy.copy(client.session) if a_copy else client.session


@pytest.mark.parametrize("a_copy", LOGGED_IN)
def test_a_requests_own_response_hooks_keep_the_token_on_the_server(nexalon, other, nxl_logged_in, a_copy):
    landing, _ = hop_and_land(nexalon, other, "other port")

    response = session_of(nxl_logged_in, a_copy).get(nexalon.url_for("/hop"), hooks={"response": [callers_hook]})

    assert response.json() == {"landed": True}
    assert TOKEN not in received(landing, "/landing")[0].headers


@pytest.mark.parametrize("a_copy", LOGGED_IN)
def test_a_redirect_target_of_the_sessions_own_is_the_one_judged(nexalon, other, nxl_client, a_copy):
    class Gateway(requests.Session):
        """Sends every redirect on through the other server."""

        def get_redirect_target(self, response):
            target = super().get_redirect_target(response)
            return target and other.url_for(target)

    nxl_client.session = Gateway()
    nxl_log_in(nexalon, nxl_client)
    nxl_client.session = session_of(nxl_client, a_copy)
    redirect(nexalon, 302, "/landing")
    other.expect_request("/landing").respond_with_json({"landed": True})

    assert get_hop(nxl_client) == {"landed": True}
    assert TOKEN not in received(other, "/landing")[0].headers


def resending_hook_without_history(response, **kwargs):
    """resending_hook as a plain retry writes it: the first answer is dropped."""
    resent = resending_hook(response, **kwargs)
    if resent is not None:
        resent.history.remove(response)
    return resent


@pytest.mark.parametrize("a_copy", LOGGED_IN)
@pytest.mark.parametrize("hook, after_log_in", [
    pytest.param(resending_hook, True, id="added after the log-in"),
    pytest.param(resending_hook_without_history, False, id="keeping no history"),
])
def test_a_callers_hook_that_answers_anew_keeps_the_token_on_the_server(nexalon, other, nxl_client, hook,
                                                                        after_log_in, a_copy):
    if not after_log_in:
        nxl_client.session.hooks["response"] = [hook]
    nxl_log_in(nexalon, nxl_client)
    session = session_of(nxl_client, a_copy)
    if after_log_in:
        session.hooks["response"].append(hook)
    nexalon.expect_request("/hop").respond_with_handler(challenge_then_redirect(other.url_for("/landing")))
    other.expect_request("/landing").respond_with_json({"landed": True})

    assert session.get(nexalon.url_for("/hop")).json() == {"landed": True}

    assert TOKEN not in received(other, "/landing")[0].headers


@pytest.mark.xfail(strict=True, reason="the hook drops the token from the request that was sent, which requests "
                                       "copies for the next hop: for session.send(prepared) that is the caller's own")
@pytest.mark.parametrize("allow_redirects", [True, False])
def test_the_callers_prepared_request_keeps_the_token_after_a_redirect_that_leaves(nexalon, other, nxl_logged_in,
                                                                                   allow_redirects):
    landing, _ = hop_and_land(nexalon, other, "other port")
    session = nxl_logged_in.session
    prepared = session.prepare_request(requests.Request("GET", nexalon.url_for("/hop")))

    # Sent twice, as a caller's retry sends it again.
    for _ in range(2):
        session.send(prepared, allow_redirects=allow_redirects)

    assert [hop.headers.get(TOKEN) for hop in received(nexalon, "/hop")] == [NXL_TOKEN] * 2
    assert all(TOKEN not in hop.headers for hop in received(landing, "/landing"))


class AsWritten(Response):
    """A response whose Location goes out as written, where werkzeug would refuse it."""

    def get_wsgi_headers(self, environ):
        return Headers(self.headers)


# How the redirected request is sent: through the client, or with hooks of its own, which leave the session's
# rebuild_auth guard to judge the location alone.
SENT = {
    "by the client": lambda client, home: get_hop(client),
    "with its own hooks": lambda client, home: client.session.get(home.url_for("/hop"),
                                                                  hooks={"response": [callers_hook]}),
}


@pytest.mark.parametrize("send", list(SENT))
@pytest.mark.parametrize("location", ["http://[::1/landing", "http://{host}:99999/landing", "http://{host}:x/landing"])
def test_a_location_that_cannot_be_read_fails_as_without_a_log_in(nexalon, nxl_client, location, send):
    location = location.format(host=nexalon.host)
    nexalon.expect_request("/hop").respond_with_response(AsWritten("", 302, {"Location": location}))
    raised = []
    for log_in in (False, True):
        if log_in:
            nxl_log_in(nexalon, nxl_client)
        with pytest.raises(Exception) as error:
            SENT[send](nxl_client, nexalon)
        raised.append((type(error.value), str(error.value)))

    assert raised[0] == raised[1]
    assert issubclass(raised[0][0], ValueError)


# --- The session's own rebuild_auth ------------------------------------------------------------------------


class Recorder:
    """A callable that is no descriptor: found on the class, it is called without the session."""

    def __init__(self, calls):
        self.calls = calls

    def __call__(self, *args):
        self.calls.append(args)


def subclass_with(kind, calls):
    def record(*args):
        calls.append(args)

    class Session(requests.Session):
        rebuild_auth = kind(record)

    return Session()


def instance_attribute(calls):
    session = requests.Session()
    session.rebuild_auth = lambda *args: calls.append(args)
    return session


def patched_class(calls, stack):
    stack.enter_context(mock.patch.object(requests.Session, "rebuild_auth", side_effect=lambda *a: calls.append(a)))
    return requests.Session()


# How the session has its rebuild_auth, and what each call of it receives.
REBUILD_AUTHS = {
    "function of a subclass": (lambda calls, stack: subclass_with(lambda f: f, calls),
                               ["session", "prepared", "response"]),
    "staticmethod": (lambda calls, stack: subclass_with(staticmethod, calls), ["prepared", "response"]),
    "classmethod": (lambda calls, stack: subclass_with(classmethod, calls), ["class", "prepared", "response"]),
    "callable class attribute": (lambda calls, stack: subclass_with(lambda f: Recorder(calls), calls),
                                 ["prepared", "response"]),
    "property": (lambda calls, stack: subclass_with(lambda f: property(lambda self: f), calls),
                 ["prepared", "response"]),
    "instance attribute": (lambda calls, stack: instance_attribute(calls), ["prepared", "response"]),
    "mock.patch.object": (patched_class, ["prepared", "response"]),
}


def described(session, args):
    def one(arg):
        if arg is session:
            return "session"
        if arg is type(session):
            return "class"
        if isinstance(arg, requests.PreparedRequest):
            return "prepared"
        if isinstance(arg, requests.Response):
            return "response"
        return repr(arg)

    return [one(arg) for arg in args]


@pytest.mark.parametrize("kind", list(REBUILD_AUTHS))
def test_the_sessions_own_rebuild_auth_is_called_as_without_a_log_in(nexalon, other, kind):
    make, expected = REBUILD_AUTHS[kind]
    landing, _ = hop_and_land(nexalon, other, "other port")
    seen = {}
    for logged_in in (False, True):
        calls = []
        with contextlib.ExitStack() as stack:
            client = nxl_api.ApiClient(nexalon.url_for(""), "admin", "s3cret")
            client.session = make(calls, stack)
            if logged_in:
                nxl_log_in(nexalon, client)
            assert get_hop(client) == {"landed": True}
        seen[logged_in] = [described(client.session, args) for args in calls]
        assert [args[-2].url for args in calls] == [other.url_for("/landing")]

    assert seen[True] == seen[False] == [expected]
    assert [hop.headers.get(TOKEN) for hop in received(landing, "/landing")] == [None, None]


# --- Log-ins and the session's hooks -----------------------------------------------------------------------


def callers_hook(response, **kwargs):
    response.headers["X-Seen-By-Caller"] = "yes"


def set_response_hooks(value):
    def set_(session):
        session.hooks["response"] = value
    return set_


def drop_response_hooks(session):
    del session.hooks["response"]


def no_hooks(session):
    session.hooks = None


# The session's hooks before the log-in, in the forms requests takes, and the caller's response hooks among them.
EARLIER_HOOKS = {
    "as made": (lambda session: None, []),
    "a list": (set_response_hooks([callers_hook]), [callers_hook]),
    "a single callable": (set_response_hooks(callers_hook), [callers_hook]),
    "a tuple": (set_response_hooks((callers_hook,)), [callers_hook]),
    "no response key": (drop_response_hooks, []),
    "None for hooks": (no_hooks, []),
}


@pytest.mark.parametrize("earlier", list(EARLIER_HOOKS))
def test_repeated_log_ins_add_the_hook_once_after_the_callers(nexalon, other, nxl_client, earlier):
    set_up, callers = EARLIER_HOOKS[earlier]
    set_up(nxl_client.session)
    for _ in range(2):
        nxl_log_in(nexalon, nxl_client)
    # A copy names the same function: logging the copy in again adds nothing either.
    client = pickle.loads(pickle.dumps(nxl_client))
    nxl_log_in(nexalon, client)
    landing, _ = hop_and_land(nexalon, other, "other port")

    assert client.session.hooks["response"] == callers + [nxl_api._keep_token_on_server]
    assert client._get(app=None, endpoint="hop", rest="").headers.get("X-Seen-By-Caller") == \
        ("yes" if callers else None)
    assert TOKEN not in received(landing, "/landing")[0].headers


def test_a_logged_in_session_is_freed_without_the_collector(nexalon, nxl_logged_in):
    nxl_log_in(nexalon, nxl_logged_in)
    freed = weakref.ref(nxl_logged_in.session)
    gc.disable()
    try:
        nxl_logged_in.session = None
        assert freed() is None
    finally:
        gc.enable()


# --- Authorization, which requests itself strips -----------------------------------------------------------


def engine(module, **sign_in):
    def make(home):
        return module.ApiClient(home.url_for(""), **sign_in), lambda client: client._get(endpoint="/hop")
    return make


def roster(home):
    client = roster_api.ApiClient(home.url_for(""), "roster-token")
    client.login()
    return client, lambda client: client._get("app", "hop")


def admin(home):
    client = nxl_api.AdminToolApiClient(home.url_for(""), "root", "pa:ss")
    client.login()
    return client, lambda client: client._get(app=None, endpoint="hop", rest="")


OSKIN = {"authentication_method": "OSKIN", "roster_authentication_token": "t0ken", "roster_server_url": "http://r"}
FORM = {"authentication_method": "FORM", "username": "u", "password": "p"}
SIGN_INS = {
    "frw bearer": engine(frw_api, **OSKIN),
    "vg bearer": engine(vg_api, **OSKIN),
    "frw basic": engine(frw_api, **FORM),
    "vg basic": engine(vg_api, **FORM),
    "roster bearer": roster,
    "admin basic": admin,
}


@pytest.mark.parametrize("sign_in", list(SIGN_INS))
@pytest.mark.parametrize("status", [302, 307])
def test_authorization_of_every_sign_in_stays_on_the_server(httpserver, other, fast_waits, status, sign_in):
    httpserver.expect_request("/rest/v1/system/info").respond_with_json({"version": "3.0.0.0"})
    redirect(httpserver, status, other.url_for("/landing"))
    httpserver.expect_request(re.compile(".*")).respond_with_json([])
    other.expect_request("/landing").respond_with_json({})
    client, get_hop = SIGN_INS[sign_in](httpserver)

    get_hop(client)

    assert received(httpserver, "/hop")[0].headers["Authorization"]
    assert "Authorization" not in received(other, "/landing")[0].headers
