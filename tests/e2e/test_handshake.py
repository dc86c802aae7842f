"""The SSH handshake: algorithms offered, servers that end it early or break the protocol."""

import re

import pytest

from homes import host_pattern, known_hosts_lines
from loopback_servers import start_scripted
from processes import stop_process
from reports import check_times
from runners import run_one, run_vorn_json

HANDSHAKE_FAILED = "ssh: handshake failed: "

LISTENERS = ["kexinit", "refusal", "wrong-service", "partial-fin", "partial-reset",
             "oversized", "kex-group14-sha1", "mac-sha1", "mac-sha1-etm", "zlib-only",
             "unexpected"]


class Servers:
    def __init__(self, proc, ports, pub, records):
        self.proc, self.ports, self.pub, self.records = proc, ports, pub, records

    def addr(self, name):
        return f"127.0.0.1:{self.ports[name]}"

    def known_hosts(self):
        return known_hosts_lines([host_pattern("127.0.0.1", p) for p in self.ports.values()],
                                 [self.pub])


@pytest.fixture(scope="module")
def servers(bed):
    """servers/handshake.py with every listener."""
    proc, ports, pub, records = start_scripted(bed / "handshake", LISTENERS,
                                               script="handshake.py",
                                               what="handshake servers")
    yield Servers(proc, ports, pub, records)
    stop_process(proc)


@pytest.fixture
def hs_home(make_home, servers, sshd, keys):
    return make_home(servers.known_hosts() + sshd.known_hosts(), keys["ed25519"].data)


# ------------------------------------------------------------ algorithms offered

# The lists of the client's first KEXINIT: stronger algorithms first, so that a server that
# has any of the stronger ones negotiates it; the SHA-1 forms last.
OFFERED_KEX = ["curve25519-sha256", "curve25519-sha256@libssh.org", "ecdh-sha2-nistp256",
               "ecdh-sha2-nistp384", "ecdh-sha2-nistp521", "diffie-hellman-group18-sha512",
               "diffie-hellman-group16-sha512", "diffie-hellman-group-exchange-sha256",
               "diffie-hellman-group14-sha256", "diffie-hellman-group14-sha1",
               "ext-info-c", "kex-strict-c-v00@openssh.com"]
OFFERED_HOST_KEYS = ["ssh-ed25519", "ecdsa-sha2-nistp521", "ecdsa-sha2-nistp384",
                     "ecdsa-sha2-nistp256", "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"]
OFFERED_CIPHERS = ["aes128-gcm@openssh.com", "aes256-gcm@openssh.com",
                   "chacha20-poly1305@openssh.com", "aes256-ctr", "aes192-ctr", "aes128-ctr"]
OFFERED_MACS = ["hmac-sha2-256-etm@openssh.com", "hmac-sha2-512-etm@openssh.com",
                "hmac-sha2-256", "hmac-sha2-512", "hmac-sha1-etm@openssh.com", "hmac-sha1"]


def test_algorithms_offered(hs_home, servers, make_home, keys):
    # The known_hosts key type goes first among the host-key algorithms; without an entry
    # for the host, the list is the same, in its own order.
    cases = [(hs_home, ["ssh-ed25519"] + [a for a in OFFERED_HOST_KEYS if a != "ssh-ed25519"]),
             (make_home([], keys["ed25519"].data), OFFERED_HOST_KEYS)]
    for home, host_keys in cases:
        mark = servers.records.mark()
        _, rec = run_one(["-d", "-l", "root", "true"], home, servers.addr("kexinit"))
        assert rec["exit_code"] == -2, rec
        seen = servers.records.wait_for(mark, listener="kexinit", event="kexinit")
        assert len(seen) == 1, seen
        lists = seen[0]
        assert lists["kex"] == OFFERED_KEX, lists
        assert lists["host_key"] == host_keys, lists
        for direction in ("cs", "sc"):
            assert lists[f"cipher_{direction}"] == OFFERED_CIPHERS, lists
            assert lists[f"mac_{direction}"] == OFFERED_MACS, lists
            assert lists[f"compression_{direction}"] == ["none"], lists
            assert lists[f"language_{direction}"] == [], lists


def test_servers_of_older_distributions(hs_home, servers):
    # Each listener allows one algorithm only where the client's defaults have none.
    expected = {
        "kex-group14-sha1": "cipher=aes128-gcm@openssh.com mac=aes128-gcm@openssh.com "
                            "compression=none",
        "mac-sha1": "cipher=aes128-ctr mac=hmac-sha1 compression=none",
        "mac-sha1-etm": "cipher=aes128-ctr mac=hmac-sha1-etm@openssh.com compression=none",
    }
    hosts = [servers.addr(name) for name in expected]
    r, recs = run_vorn_json(["-d", "-l", "root", "-H", " ".join(hosts), "true"], hs_home)
    for name, out in expected.items():
        rec = recs[servers.addr(name)]
        assert (rec["success"], rec["exit_code"], rec["result"]) == (True, 0, out), (name, rec)


def test_compression_is_never_offered(hs_home, servers):
    _, rec = run_one(["-d", "-l", "root", "true"], hs_home, servers.addr("zlib-only"))
    assert (rec["success"], rec["exit_code"]) == (False, -2), rec
    assert rec["result"] == (
        HANDSHAKE_FAILED + "ssh: no common algorithm for client to server compression; "
        "client offered: [none], server offered: [zlib@openssh.com]"), rec


def test_a_modern_server_negotiates_the_strongest(hs_home, sshd):
    mark = sshd.log_mark()
    _, rec = run_one(["-d", "-l", "root", "true"], hs_home, sshd.addr)
    assert (rec["success"], rec["exit_code"]) == (True, 0), rec
    log = sshd.log_since(mark)
    chosen = [m.group(1) for m in re.finditer(r"debug1: kex: (.*?)(?: \[preauth\])?\r?\n", log)]
    assert chosen == [
        "algorithm: curve25519-sha256",
        "host key algorithm: ssh-ed25519",
        "client->server cipher: aes128-gcm@openssh.com MAC: <implicit> compression: none",
        "server->client cipher: aes128-gcm@openssh.com MAC: <implicit> compression: none",
    ], log


# ------------------------------------------------ servers that end the handshake


def test_close_or_reset_while_the_banner_is_awaited(hs_home, servers):
    # A refusal line, another service's greeting, or part of an identification line, then a
    # close or a reset: each host ends at once with EOF, long before its 60-second deadline.
    names = ["refusal", "wrong-service", "partial-fin", "partial-reset"]
    hosts = [servers.addr(n) for n in names]
    r, recs = run_vorn_json(["-d", "-t", "60", "-l", "root", "-H", " ".join(hosts), "true"],
                            hs_home)
    for name in names:
        rec = recs[servers.addr(name)]
        assert (rec["success"], rec["exit_code"], rec["result"]) == \
            (False, -2, HANDSHAKE_FAILED + "EOF"), (name, rec)
        assert check_times(rec) < 30, (name, rec)
    assert r.elapsed < 30, str(r)


def test_protocol_errors_during_the_handshake(hs_home, servers):
    # A packet over libssh's size limit during key exchange, and a message its packet filter
    # rejects during authentication: the host fails at once with libssh's reason.
    expected = {
        "oversized": HANDSHAKE_FAILED + "read_packet(): Packet len too high",
        "unexpected": HANDSHAKE_FAILED + "Packet filter: rejected packet (type 60)",
    }
    hosts = [servers.addr(n) for n in expected]
    r, recs = run_vorn_json(["-d", "-t", "60", "-l", "root", "-H", " ".join(hosts), "true"],
                            hs_home)
    for name, prefix in expected.items():
        rec = recs[servers.addr(name)]
        assert (rec["success"], rec["exit_code"]) == (False, -2), (name, rec)
        assert rec["result"].startswith(prefix), (name, rec)
        assert check_times(rec) < 30, (name, rec)
    assert r.elapsed < 30, str(r)
    assert r.err == b"", str(r)
