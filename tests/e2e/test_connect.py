"""Reaching a host: TCP failures (-1), broken handshakes (-2), the default port."""

import os
import re
import socket
import subprocess

from bed import bed_unavailable
from conftest import SSHD, UNANSWERED_ADDR
from loopback_servers import free_port
from reports import check_times
from runners import run_one, run_vorn_json

HANDSHAKE_FAILED = "ssh: handshake failed: "


def assert_failed(rec, code, text=None, prefix=None):
    assert (rec["success"], rec["exit_code"]) == (False, code), rec
    if text is not None:
        assert rec["result"] == text, rec
    if prefix is not None:
        assert rec["result"].startswith(prefix), rec
    # The attempt's end is both the connect time and the end time.
    assert rec["end_time"] == rec["connect_time"], rec
    check_times(rec)


# ------------------------------------------------------------------ TCP (-1)


def test_refused_ports_ipv4_ipv6_and_by_name(home):
    port = free_port(socket.AF_INET, socket.AF_INET6)
    hosts = [f"127.0.0.1:{port}", f"[::1]:{port}", f"localhost:{port}"]
    r, recs = run_vorn_json(["-d", "-l", "root", "-H", " ".join(hosts), "true"], home)
    assert sorted(recs) == sorted(hosts), str(r)
    assert_failed(recs[hosts[0]], -1,
                  f"dial tcp 127.0.0.1:{port}: connect: connection refused")
    assert_failed(recs[hosts[1]], -1, f"dial tcp [::1]:{port}: connect: connection refused")
    # A name is reported with the address that refused.
    assert_failed(recs[hosts[2]], -1)
    assert re.fullmatch(rf"dial tcp (127\.0\.0\.1|\[::1\]):{port}: connect: connection refused",
                        recs[hosts[2]]["result"]), recs[hosts[2]]


def test_unresolvable_name(home, netns):
    # In a namespace with nothing but loopback, the resolver fails at once and no
    # query leaves the machine.
    name = "no-such-host.invalid"
    hosts = [name, f"{name}:2222"]
    r, recs = run_vorn_json(["-d", "-l", "root", "-H", " ".join(hosts), "true"], home,
                            netns=netns["loopback"])
    assert sorted(recs) == sorted(hosts), str(r)
    for h in hosts:
        assert_failed(recs[h], -1, prefix=f"dial tcp: lookup {name}")
        # The resolver's answer, not the 8-second dial limit running out on the lookup.
        assert not recs[h]["result"].endswith("i/o timeout"), recs[h]
    assert r.elapsed < 30, str(r)  # long before the 60 s deadline


def test_connect_timeout_before_the_deadline(home, netns):
    # Nothing answers the SYN: the 8-second dial limit ends the attempt, long
    # before the 60-second deadline. The address has no port: ":22" is dialled.
    r, rec = run_one(["-d", "-l", "root", "true"], home, UNANSWERED_ADDR,
                     netns=netns["blackhole"])
    assert_failed(rec, -1, f"dial tcp {UNANSWERED_ADDR}:22: i/o timeout")
    took = check_times(rec)
    # -1 says the dial limit ended it; the bound only says: long before the deadline.
    assert 7.5 <= took < 30, rec
    assert r.elapsed < 40, str(r)


def test_default_port_22(home, make_home, sshd, keys, netns):
    """An entry without a port is dialled on 22 and reported as listed."""
    # Port 22 is free only inside a namespace of our own: start a second sshd there.
    cfg = sshd.dir / "sshd22_config"
    pidfile = sshd.dir / "sshd22.pid"
    cfg.write_text(sshd.config(22, pidfile, listen=("127.0.0.1",)))
    # sshd detaches before it binds its port and writes its pid file after: wait for the file,
    # or a loaded machine lets vorn dial before anybody listens.
    setup = (f"ip link set lo up && {SSHD} -f {cfg} -E {sshd.dir}/sshd22.log && i=0 && "
             f"while [ ! -s {pidfile} ] && [ $i -lt 300 ]; do sleep 0.05; i=$((i+1)); done")
    teardown = f'kill "$(cat {pidfile})"'
    h = make_home(sshd.known_hosts(hosts=("127.0.0.1",), port=22), keys["ed25519"].data)
    hosts = ["127.0.0.1", "127.0.0.1:22"]
    r, recs = run_vorn_json(["-d", "-l", "root", "-H", " ".join(hosts), "echo $SSH_CONNECTION"],
                            h, netns=(setup, teardown))
    assert sorted(recs) == sorted(hosts), str(r)
    for addr in hosts:
        rec = recs[addr]
        assert (rec["success"], rec["exit_code"]) == (True, 0), rec
        assert rec["result"].endswith(" 127.0.0.1 22"), rec


def test_name_whose_first_address_is_silent(make_home, sshd, keys, bed):
    """The next address joins the dial's race: a silent first address does not spend the
    whole dial limit."""
    probe = subprocess.run(["unshare", "-n", "-m", "true"], capture_output=True, text=True)
    if probe.returncode:
        bed_unavailable(f"cannot make a network and mount namespace: {probe.stderr.strip()}")
    # Inside the namespace the sshd listens on an address of its own; the routes swallow
    # every packet to the silent ones. /etc/hosts lists the silent address first, and its
    # lookup keeps that order (both addresses are of one kind: no sorting rule tells them
    # apart). A loopback address would be sorted first, so the server is not on 127.0.0.1.
    served, silent, silent2 = "10.0.0.2", UNANSWERED_ADDR, "10.255.255.2"
    d = bed / "first_address_silent"
    d.mkdir()
    os.chmod(d, 0o755)
    hosts = d / "hosts"
    hosts.write_text(f"127.0.0.1 localhost\n{silent} two.vorn.test\n{served} two.vorn.test\n"
                     f"{silent} dead.vorn.test\n{silent2} dead.vorn.test\n")
    os.chmod(hosts, 0o644)
    cfg, pidfile = d / "sshd_config", d / "sshd.pid"
    cfg.write_text(sshd.config(22, pidfile, listen=(served,)))
    setup = (f"ip link set lo up && ip addr add {served}/32 dev lo && "
             f"ip route add {silent}/32 dev lo && ip route add {silent2}/32 dev lo && "
             f"{SSHD} -f {cfg} -E {d}/sshd.log && i=0 && "
             f"while [ ! -s {pidfile} ] && [ $i -lt 300 ]; do sleep 0.05; i=$((i+1)); done")
    teardown = f'kill "$(cat {pidfile})"'
    h = make_home(sshd.known_hosts(hosts=("two.vorn.test",), port=22), keys["ed25519"].data)
    names = ["two.vorn.test", "dead.vorn.test"]
    r, recs = run_vorn_json(["-d", "-l", "root", "-H", " ".join(names), "echo $SSH_CONNECTION"],
                            h, netns=(setup, teardown), mounts={"/etc/hosts": hosts})
    assert sorted(recs) == sorted(names), str(r)
    rec = recs["two.vorn.test"]
    assert (rec["success"], rec["exit_code"]) == (True, 0), rec
    assert rec["result"].endswith(f" {served} 22"), rec
    # Every address silent: the dial limit ends the race with the text one attempt gave.
    rec = recs["dead.vorn.test"]
    assert_failed(rec, -1, f"dial tcp {silent}:22: i/o timeout")
    assert 7.5 <= check_times(rec) < 30, rec


# ------------------------------------------------------------ handshake (-2)


def test_server_closes_at_once(home, scripted):
    _, rec = run_one(["-d", "-l", "root", "true"], home, scripted.addr("close"))
    assert_failed(rec, -2, HANDSHAKE_FAILED + "EOF")


def test_server_closes_after_its_banner(home, scripted):
    mark = scripted.records.mark()
    _, rec = run_one(["-d", "-l", "root", "true"], home, scripted.addr("close-after-banner"))
    assert_failed(rec, -2, HANDSHAKE_FAILED + "EOF")
    # The client's identification line: "SSH-2.0-" and a version, no comment.
    seen = scripted.records.wait_for(mark, listener="close-after-banner",
                                     event="client-banner")
    assert len(seen) == 1
    assert re.fullmatch(r"SSH-2\.0-[!-~]+\r\n", seen[0]["line"]), seen


def test_garbage_instead_of_a_banner(home, scripted):
    # At most 255 bytes are read before the identification line must have ended;
    # the short deadline only bounds the wait when that limit is missing.
    r, rec = run_one(["-d", "-t", "10", "-l", "root", "true"], home, scripted.addr("garbage"))
    assert_failed(rec, -2, prefix=HANDSHAKE_FAILED)
    assert rec["result"] != HANDSHAKE_FAILED + "EOF", rec
    # -2, not the deadline's -3: the byte limit ended the wait, before the deadline.
    assert r.elapsed < 10 + 20, str(r)


def test_lines_before_the_banner_are_skipped(home, scripted):
    _, rec = run_one(["-d", "-l", "root", "true"], home, scripted.addr("prelude"))
    assert (rec["success"], rec["exit_code"], rec["result"]) == (True, 0, "none-ok"), rec
