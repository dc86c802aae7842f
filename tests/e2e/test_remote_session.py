"""The remote session against a server that uses the corners of the protocol.

A scripted server (servers/session_peer.py) sends what OpenSSH rarely or never
does: exit statuses that fill all 32 bits, extended data of types other than
stderr, messages that break the connection while the command runs, channels it
opens itself and requests that wait for an answer. Every run has the default
60-second deadline, so a host that ends "long before" it did not wait for it.
"""

import pytest

from homes import host_pattern, known_hosts_lines
from loopback_servers import start_scripted
from processes import stop_process
from runners import run_one, run_vorn_json

# Far below the 60-second deadline, far above any normal run on a loaded machine.
PROMPT = 30


@pytest.fixture(scope="module")
def peer(bed):
    proc, ports, pub, records = start_scripted(bed / "session-peer", ["peer"],
                                               script="session_peer.py",
                                               what="session peer server")
    yield f"127.0.0.1:{ports['peer']}", pub, records
    stop_process(proc)


@pytest.fixture
def peer_home(make_home, peer, keys):
    addr, pub, _ = peer
    port = int(addr.rsplit(":", 1)[1])
    return make_home(known_hosts_lines([host_pattern("127.0.0.1", port)], [pub]),
                     keys["ed25519"].data)


def run_script(script, home, addr, *flags):
    return run_one(["-d", "-l", "root", *flags, script], home, addr)


def outcome(rec):
    return rec["success"], rec["exit_code"], rec["result"]


# ------------------------------------------------------------- exit status

# The status is unsigned: none may read as one of vorn's own negative codes.
@pytest.mark.parametrize("status", [1, 255, 256, 2147483647, 2147483648, 4294967292,
                                    4294967294, 4294967295])
def test_exit_status_keeps_all_32_bits(peer_home, peer, status):
    addr, _, _ = peer
    r, rec = run_script(f"out:A\\n|exit:{status}", peer_home, addr)
    assert outcome(rec) == (False, status, "A"), str(r)


# ----------------------------------------------------------- extended data

# libssh 0.10 hands extended data of every type to the client as standard error and drops the
# type code on the way, so vorn cannot tell type 2 from type 1: both are kept as standard error.
# These turn green once a libssh that reports the type arrives.
TYPE_UNREPORTED = pytest.mark.xfail(
    reason="libssh delivers extended data of every type as standard error, without its type",
    raises=AssertionError, strict=False)


@TYPE_UNREPORTED
@pytest.mark.parametrize("flags,expected", [([], "A\nC"), (["-S"], "C")])
def test_only_extended_data_of_type_1_is_stderr(peer_home, peer, flags, expected):
    addr, _, _ = peer
    r, rec = run_script("out:A\\n|ext:2:B\\n|err:C\\n|ext:3:D\\n|exit:1", peer_home, addr,
                        *flags)
    assert outcome(rec) == (False, 1, expected), str(r)


# What vorn does with it today: every type is standard error, in order, nothing lost.
@pytest.mark.parametrize("flags,expected", [([], "A\nB\nC\nD"), (["-S"], "B\nC\nD")])
def test_extended_data_of_any_type_is_kept_as_stderr(peer_home, peer, flags, expected):
    addr, _, _ = peer
    r, rec = run_script("out:A\\n|ext:2:B\\n|err:C\\n|ext:3:D\\n|exit:1", peer_home, addr,
                        *flags)
    assert outcome(rec) == (False, 1, expected), str(r)


# Many hosts at once, on every loop, all sending the same bytes: every piece must be typed by its
# own packet. On the even listeners "ext:byname" is standard error, on the odd ones type 2.
@pytest.fixture(scope="module")
def peers(bed):
    names = [f"p{i}" for i in range(12)]
    proc, ports, pub, _ = start_scripted(bed / "session-peers", names, script="session_peer.py",
                                         what="session peer servers")
    yield {f"127.0.0.1:{ports[n]}": int(n[1:]) % 2 == 0 for n in names}, pub
    stop_process(proc)


@TYPE_UNREPORTED
def test_each_connection_types_its_own_extended_data(peers, make_home, keys):
    stderr_at, pub = peers
    home = make_home(known_hosts_lines(
        [host_pattern("127.0.0.1", int(a.rsplit(":", 1)[1])) for a in stderr_at], [pub]),
        keys["ed25519"].data)
    step = "ext:byname:S\\n|sleep:0.01|err:T\\n|sleep:0.01|"
    r, records = run_vorn_json(["-d", "-l", "root", "-H", " ".join(stderr_at),
                                step * 20 + "exit:1"], home)
    assert set(records) == set(stderr_at), str(r)
    for addr, is_stderr in stderr_at.items():
        expected = ("S\n" if is_stderr else "") + "T"
        expected = "\n".join([expected] * 20)
        assert outcome(records[addr]) == (False, 1, expected), (addr, str(r))


# ------------------------------------------- a connection broken while running

# Each leaves libssh "connected" but unable to go on.
BREAKS = {
    "unexpected-userauth-success": "unexpected:52",
    "unexpected-service-request": "unexpected:5",
    "oversized-packet": "ignore:400000",
}


@pytest.mark.parametrize("step", BREAKS.values(), ids=BREAKS.keys())
def test_fatal_error_ends_the_host_like_a_dropped_connection(peer_home, peer, step):
    addr, _, _ = peer
    r, rec = run_script(f"out:before\\n|sleep:0.3|{step}|sleep:50|out:after\\n", peer_home,
                        addr)
    # No exit status arrived: a failure without a status, with the output so far.
    assert outcome(rec) == (False, 0, "before"), str(r)
    assert r.elapsed < PROMPT, str(r)


# ------------------------------------------- what the server asks of the client

OPENS = ["x11", "forwarded-tcpip", "auth-agent@openssh.com", "direct-tcpip", "session",
         "vorn-probe@example.com"]
GLOBALS = ["tcpip-forward", "cancel-tcpip-forward", "keepalive@openssh.com",
           "no-more-sessions@openssh.com", "vorn-probe@example.com"]
# libssh keeps "exit-status", "exit-signal" and "signal" to itself and has no way to answer
# them; a server has no reason to want a reply to those.
REQUESTS = ["keepalive@openssh.com", "x11-req", "auth-agent-req@openssh.com", "env", "pty-req",
            "window-change", "shell", "exec", "subsystem", "xon-xoff", "break",
            "eow@openssh.com", "vorn-probe@example.com"]


def test_server_channels_and_requests_are_refused(peer_home, peer):
    addr, _, records = peer
    script = "|".join([*(f"open:{t}" for t in OPENS), *(f"global:{g}" for g in GLOBALS),
                       *(f"request:{q}" for q in REQUESTS), "out:done\\n"])
    mark = records.mark()
    r, rec = run_script(script, peer_home, addr)
    # The server waited for every answer in turn: the host ends normally, and promptly.
    assert outcome(rec) == (True, 0, "done"), str(r)
    assert r.elapsed < PROMPT, str(r)

    opens = records.since(mark, event="open-answer")
    assert [o["type"] for o in opens] == OPENS
    # libssh names the reason of a refusal itself; what counts is that none is accepted.
    assert all(o["accepted"] is False for o in opens), opens
    answers = records.since(mark, event="global-answer")
    assert [(a["name"], a["reply"]) for a in answers] == [(g, "failure") for g in GLOBALS]
    answers = records.since(mark, event="request-answer")
    assert [(a["name"], a["reply"]) for a in answers] == [(q, "failure") for q in REQUESTS]
