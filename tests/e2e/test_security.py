"""What vorn must never do: read ssh_config, write known_hosts, show the password, run
a command on a host it has already reported as timed out or killed.

Covered elsewhere and not repeated here: @revoked host keys (test_host_keys.py), a
missing known_hosts file that stays missing (test_host_keys.py), the output file's
mode and that it is appended to, never truncated (test_report.py).

The hosts that complete their handshake only after vorn has given up on them are a
scripted server of this module's own: its "late" listener stays silent for 11 s and
then relays to its "none" listener, which accepts anyone and records every exec
request. vorn is kept alive past those 11 s by a report line it cannot write: a fast
host prints more than a pipe holds and nobody reads vorn's standard output yet.
"""

import hashlib
import json
import os
import signal
import subprocess
import time

import pytest

from bed import VORN_UID
from conftest import TEST_USER_PASSWORD
from homes import host_pattern, known_hosts_lines
from loopback_servers import free_port, start_scripted
from processes import select_readable, stop_process, wait_until
from reports import parse_json_report, parse_text_report
from runners import LiveVorn, run_vorn
from servers.scripted import PASSWORD as SCRIPTED_PASSWORD

HANDSHAKE_FAILED = "ssh: handshake failed: "
LATE_DELAY = 11
DEADLINE = 10


# ------------------------------------------------------------- ssh_config


def _ssh_config(markers):
    # Every line would send the connection elsewhere or run a program, if it were read.
    return (f'Match exec "touch {markers[0]}"\n'
            "  User nobody\n"
            "Host *\n"
            f"  ProxyCommand sh -c 'touch {markers[1]}; exec nc %h %p'\n"
            f"  LocalCommand touch {markers[2]}\n"
            "  PermitLocalCommand yes\n"
            "  HostName 127.0.0.2\n"
            "  Port 1\n"
            "  User nobody\n"
            "  IdentityFile /nonexistent/id_ed25519\n"
            "  StrictHostKeyChecking no\n"
            "  UserKnownHostsFile /dev/null\n")


@pytest.mark.parametrize("auth", ["key", "password"])
def test_ssh_config_is_never_read(home, sshd, test_user, auth):
    marks = sshd.marks / f"ssh-config-{auth}"
    marks.mkdir()
    os.chmod(marks, 0o1777)
    markers = [marks / f"config-ran-{i}" for i in range(3)]
    config = _ssh_config(markers)
    home.file(".ssh/config", config.encode())
    args = ["-j", "-d", "-H", sshd.addr, "echo reached $USER"]
    if auth == "key":
        r = run_vorn(["-l", "root", *args], home)
        user = "root"
    else:
        r = run_vorn(["-A", "-l", test_user, *args], home, password=TEST_USER_PASSWORD)
        user = test_user
    recs = parse_json_report(r, password_typed=auth == "password")
    assert [(x["success"], x["exit_code"], x["result"]) for x in recs] == \
        [(True, 0, f"reached {user}")], str(r)
    time.sleep(0.2)
    assert [m.name for m in markers if m.exists()] == []

    # The control: the same file does act when a client reads it (OpenSSH's, run as the
    # test account, which has a passwd entry).
    copy = marks / "ssh_config"
    copy.write_text(config)
    os.chmod(copy, 0o644)
    ssh = subprocess.run(["runuser", "-u", test_user, "--", "ssh", "-F", str(copy),
                          "-o", "BatchMode=yes", "-o", "ConnectTimeout=5", "127.0.0.1", "true"],
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    assert markers[0].exists() and markers[1].exists(), ssh


# -------------------------------------------------------------- known_hosts


def _snapshot(path):
    """Every file under path: mode, size, modification time and content digest."""
    out = {}
    for p in sorted([path, *path.rglob("*")]):
        st = p.lstat()
        digest = hashlib.sha256(p.read_bytes()).hexdigest() if p.is_file() else None
        out[str(p.relative_to(path))] = (st.st_mode, st.st_size, st.st_mtime_ns, digest)
    return out


def test_known_hosts_is_never_written(make_home, sshd, scripted, keys, test_user):
    # Known, changed, unknown and unknown-with-a-known-name hosts, by key and by password.
    other = [keys[k].pub for k in ("ed25519", "ecdsa256", "rsa")]
    lines = sshd.known_hosts(hosts=("127.0.0.1",)) + \
        known_hosts_lines([host_pattern("::1", sshd.port)], other) + \
        known_hosts_lines([host_pattern("127.0.0.1", scripted.ports["password"])],
                          [scripted.host_pub])
    home = make_home(lines, keys["ed25519"].data)
    past = time.time() - 86400
    for p in (home.known_hosts, home.ssh, home.path):
        os.utime(p, (past, past))
    before = _snapshot(home.path)
    hosts = {sshd.addr: 0, sshd.addr6: -2, f"localhost:{sshd.port}": -2,
             scripted.addr("none"): -2, scripted.addr("password"): 0}

    for auth in ("key", "password"):
        user = "root" if auth == "key" else test_user
        args = ["-j", "-d", "-l", user, "-H", " ".join(hosts), "echo fine"]
        if auth == "key":
            r = run_vorn(args, home)
        else:
            r = run_vorn(["-A", *args], home, password=TEST_USER_PASSWORD)
        recs = {x["address"]: x for x in parse_json_report(r, password_typed=auth != "key")}
        assert sorted(recs) == sorted(hosts), str(r)
        for addr, code in hosts.items():
            rec = recs[addr]
            if addr == scripted.addr("password"):
                # Known host; the method is what fails (wrong password, or a key it refuses).
                assert (rec["exit_code"], rec["result"].startswith(HANDSHAKE_FAILED)) == \
                    (-2, True), rec
                assert "knownhosts" not in rec["result"], rec
            elif code == 0:
                assert (rec["success"], rec["exit_code"], rec["result"]) == \
                    (True, 0, "fine"), rec
            else:
                assert rec["exit_code"] == code, rec
                assert rec["result"].startswith(HANDSHAKE_FAILED + "knownhosts: key "), rec
    assert _snapshot(home.path) == before


# ----------------------------------------------------------------- password


WRONG_PASSWORD = "Wr0ng-e2e-S3cret-pw"


@pytest.mark.parametrize("password,report,dest", [
    (WRONG_PASSWORD, "text", "stdout"),
    (WRONG_PASSWORD, "json", "file"),
    (TEST_USER_PASSWORD, "json", "stdout"),
    (TEST_USER_PASSWORD, "text", "file"),
], ids=["wrong-text", "wrong-json-file", "right-json", "right-text-file"])
def test_password_never_shown(make_home, sshd, scripted, test_user, password, report, dest):
    # Hosts that fail in every way a password can meet: refused by sshd or a scripted
    # server, an unknown host key, a refused TCP connection, a server that never asks.
    home = make_home(sshd.known_hosts(hosts=("127.0.0.1", "::1")) + scripted.known_hosts())
    hosts = [sshd.addr, sshd.addr6, f"localhost:{sshd.port}", scripted.addr("password"),
             scripted.addr("kbdint"), scripted.addr("none"), f"127.0.0.1:{free_port()}"]
    outfile = home.path / "report.out"
    args = ["-A", "-d", "-l", test_user, "-H", " ".join(hosts)] + \
        (["-j"] if report == "json" else []) + \
        (["-O", outfile] if dest == "file" else []) + ["echo $USER done"]
    mark = scripted.records.mark()
    r = run_vorn(args, home, password=password)
    assert r.rc == 0, str(r)
    secret = password.encode()
    assert secret not in r.out and secret not in r.err, str(r)
    report_bytes = outfile.read_bytes() if dest == "file" else r.out
    assert secret not in report_bytes

    # The password was typed and used: the scripted server saw it, sshd took it or not.
    seen = scripted.records.since(mark, listener="password", event="password")
    assert [x["password"] for x in seen] == [password]
    if dest == "file":
        assert r.out == b"Enter Password: \n", str(r)
        body = report_bytes
    else:
        assert r.out.startswith(b"Enter Password: \n"), str(r)
        body = r.out[len(b"Enter Password: \n"):]
    if report == "json":
        got = {x["address"]: x for x in json.loads(body)}
        codes = {a: x["exit_code"] for a, x in got.items()}
    else:
        got = {x.address: x for x in parse_text_report(body)}
        codes = {a: x.exit_code for a, x in got.items()}
    assert sorted(got) == sorted(hosts)
    right = password == TEST_USER_PASSWORD
    assert codes[sshd.addr] == (0 if right else -2)
    assert codes[scripted.addr("password")] == -2  # its own password is another
    assert codes[scripted.addr("none")] == 0
    assert codes[hosts[-1]] == -1
    assert SCRIPTED_PASSWORD.encode() not in report_bytes


# ------------------------------------- no command after giving up on a host


@pytest.fixture(scope="module")
def late(bed):
    """A scripted server with "late" and the "none" listener it relays to."""
    proc, ports, pub, records = start_scripted(
        bed / "scripted-late", ["none", "late"], args=["--late-delay", LATE_DELAY],
        what="late scripted server")
    yield ports, pub, records
    stop_process(proc)


BIG_LINE = 200_000  # more than a pipe holds


def test_late_server_completes_its_handshake(make_home, late):
    # The control for the test below: given time, vorn does log in through "late".
    ports, pub, records = late
    home = make_home(known_hosts_lines([host_pattern("127.0.0.1", p) for p in ports.values()],
                                       [pub]), b"")
    mark = records.mark()
    r = run_vorn(["-j", "-d", "-t", "30", "-A", "-l", "root", "-H",
                  f"127.0.0.1:{ports['late']}", "echo x"], home, password="unused")
    (rec,) = parse_json_report(r, password_typed=True)
    assert (rec["success"], rec["exit_code"], rec["result"]) == (True, 0, "none-ok"), rec
    assert r.elapsed >= LATE_DELAY, str(r)
    assert records.since(mark, listener="none", event="exec")


def established_to(port):
    """Client sockets still connected to a loopback port (vorn's side of a connection)."""
    out = subprocess.run(["ss", "-tnH", "state", "established", "dst", f"127.0.0.1:{port}"],
                         capture_output=True, text=True, check=True).stdout
    return [line for line in out.splitlines() if line.strip()]


def test_connections_given_up_are_closed(home, sshd, scripted):
    # Hosts that fail or time out while their banner is awaited: vorn closes each
    # connection at once, while it goes on running (blocked on the fast host's line).
    hosts = {"garbage": -2, "close-after-banner": -2, "silent": -3}
    mark = scripted.records.mark()
    command = f"head -c {BIG_LINE} /dev/zero | tr '\\0' x"
    addrs = [scripted.addr(h) for h in hosts]
    v = LiveVorn(["-d", "-t", DEADLINE, "-l", "root", "-H", " ".join([sshd.addr] + addrs),
                  command], home)
    try:
        assert select_readable(v.proc.stdout.fileno(), 30)
        for name in hosts:
            assert scripted.records.wait_for(mark, DEADLINE + 20, listener=name, event="lost"), \
                f"{name}: connection still open"
            assert established_to(scripted.ports[name]) == []
        assert v.alive()
        r = v.finish(timeout=30)
    finally:
        v.kill()
    recs = {x.address: x for x in parse_text_report(r.out)}
    assert {a: recs[a].exit_code for a in addrs} == \
        {scripted.addr(h): code for h, code in hosts.items()}, str(r)[:1000]


@pytest.mark.parametrize("how", ["deadline", "signal"])
def test_no_command_after_giving_up(make_home, sshd, keys, late, how):
    ports, pub, records = late
    late_addr = f"127.0.0.1:{ports['late']}"
    home = make_home(sshd.known_hosts(hosts=("127.0.0.1",)) + known_hosts_lines(
        [host_pattern("127.0.0.1", p) for p in ports.values()], [pub]), keys["ed25519"].data)
    command = f"head -c {BIG_LINE} /dev/zero | tr '\\0' x"
    mark = records.mark()
    v = LiveVorn(["-d", "-t", DEADLINE, "-l", "root", "-H", f"{sshd.addr} {late_addr}", command],
                 home)
    try:
        assert records.wait_for(mark, 30, listener="late", event="accept"), "late not reached"
        # The fast host's line is in the pipe; vorn waits to write the rest of it.
        assert select_readable(v.proc.stdout.fileno(), 30)
        if how == "signal":
            time.sleep(1)
            v.signal(signal.SIGINT)
            # Given up on: the connection is closed at once, long before the banner.
            assert wait_until(lambda: established_to(ports["late"]) == [], LATE_DELAY - 4)
        # Past the moment the late server completes its side of the handshake.
        assert records.wait_for(mark, LATE_DELAY + 10, listener="late", event="relay")
        assert established_to(ports["late"]) == []
        time.sleep(3)
        assert v.alive(), "vorn ended before the late handshake could have completed"
        r = v.finish(timeout=30)
    finally:
        v.kill()
    assert r.rc == 0, str(r)[:1000]
    recs = {x.address: x for x in parse_text_report(r.out)}
    assert sorted(recs) == sorted([sshd.addr, late_addr]), str(r)[:1000]
    assert (recs[sshd.addr].success, len(recs[sshd.addr].result)) == (True, BIG_LINE + 1)
    expected = (-3, b"\ntimed out. exited with connect") if how == "deadline" else \
        (-5, b"\nkilled by signal")
    assert (recs[late_addr].exit_code, recs[late_addr].result) == expected
    # The host was given up on, so its late handshake found nobody: no login, no command.
    time.sleep(0.5)
    events = [x["event"] for x in records.since(mark, listener="none")]
    assert not {"auth-begin", "session", "exec"} & set(events), events


# ------------------------------------------ the process holding the secrets


def test_process_memory_is_closed_to_the_user(home, scripted):
    # vorn holds a password or a private key for the whole run: it must not leave a core
    # dump, and another process of the same user must not read its memory. The kernel
    # shows that a process is not dumpable by giving its /proc files to root.
    v = LiveVorn(["-t", DEADLINE, "-H", scripted.addr("silent"), "true"], home)
    try:
        # setpriv runs first under the same pid, and is not dumpable between changing
        # its uid and executing vorn; vorn closes itself early in main.
        def closed():
            st = os.stat(f"/proc/{v.pid}/mem")
            return _is_vorn(v.pid) and (st.st_uid, st.st_gid) == (0, 0)
        assert wait_until(lambda: _is_vorn(v.pid), 30)
        assert wait_until(closed, 15), "vorn's memory is open to its own user"
        # A process that has ended shows root as well: it must still be running.
        assert v.alive() and _is_vorn(v.pid)
    finally:
        v.kill()


def _is_vorn(pid):
    """The process runs vorn as the test uid."""
    try:
        with open(f"/proc/{pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
    except OSError:
        return False
    return fields["Name"].strip() == "vorn" and \
        int(fields["Uid"].split()[0]) == VORN_UID
