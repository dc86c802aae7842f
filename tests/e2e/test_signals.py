"""Cancellation by SIGINT, SIGTERM or SIGQUIT: killed records, a complete report.

Hosts that are still running when the signal arrives are reported with -5
"killed by signal" and no connect time; hosts whose turn comes after the signal
get the same record without any connection being opened, and a pause between
groups ends at once. Signals after the first change nothing. Whether a
connection reached a scripted server is read from the servers' own records; a
second scripted server process gives more listeners than the bed's one has.
"""

import os
import signal
import time

import pytest

from bed import VORN_UID
from homes import host_pattern, known_hosts_lines
from loopback_servers import start_scripted
from processes import fifo_writer, select_readable, stop_process, wait_until
from reports import RED, RESET, ZERO_TIME, parse_json_report, parse_text_report
from runners import LiveVorn

SPARE_LISTENERS = ["none", "hang", "script", "refuse-exec"]
KILLED = b"killed by signal"
# Every remaining host ends within this much of the signal: no dial, pause or
# command to wait for (those take 30 s or more here), with room for a loaded
# machine.
PROMPT_END = 15


class Spare:
    def __init__(self, ports, host_pub, records, proc):
        self.ports, self.host_pub, self.records, self.proc = ports, host_pub, records, proc

    def addr(self, name):
        return f"127.0.0.1:{self.ports[name]}"

    def known_hosts(self):
        return known_hosts_lines([host_pattern("127.0.0.1", p) for p in self.ports.values()],
                                 [self.host_pub])


@pytest.fixture(scope="module")
def spare(bed):
    """A second scripted server process, with its own ports and records."""
    proc, ports, pub, records = start_scripted(bed / "scripted-spare", SPARE_LISTENERS,
                                               what="spare scripted server")
    yield Spare(ports, pub, records, proc)
    stop_process(proc)


@pytest.fixture
def shome(make_home, sshd, scripted, spare, keys):
    return make_home(sshd.known_hosts() + scripted.known_hosts() + spare.known_hosts(),
                     keys["ed25519"].data)


@pytest.fixture
def pid_dir(sshd, request):
    """A directory where remote commands leave their pid; they are killed afterwards."""
    d = sshd.marks / f"signals-{request.node.name}-{time.monotonic_ns()}"
    d.mkdir()
    os.chmod(d, 0o1777)
    yield d
    for p in d.glob("*.pid"):
        try:
            os.kill(int(p.read_text()), signal.SIGKILL)
        except (ValueError, ProcessLookupError, PermissionError):
            pass


def pids_in(d):
    return list(d.glob("*.pid"))


def assert_killed_json(rec):
    assert (rec["success"], rec["exit_code"], rec["result"], rec["connect_time"]) == \
        (False, -5, "killed by signal", ZERO_TIME), rec


def accepted(records, mark, listener=None):
    kw = {"event": "accept"}
    if listener is not None:
        kw["listener"] = listener
    return records.since(mark, **kw)


# ------------------------------------------------------- signal while running


SIGNAL_CASES = [
    (signal.SIGINT, "json"),
    (signal.SIGTERM, "text"),
    (signal.SIGQUIT, "tty"),
]


@pytest.mark.parametrize("sig,mode", SIGNAL_CASES, ids=["SIGINT-json", "SIGTERM-text",
                                                        "SIGQUIT-painted"])
def test_signal_cancels_running_hosts(shome, sshd, scripted, spare, pid_dir, sig, mode):
    # Three sshd hosts and a scripted one run until cancelled; a fifth, fast,
    # host has finished before the signal and keeps its own record.
    running = [sshd.addr, sshd.addr6, f"localhost:{sshd.port}", scripted.addr("hang")]
    fast = spare.addr("none")
    hosts = running + [fast]
    command = f"echo $$ > {pid_dir}/$$.pid; exec sleep 30"
    flags = {"json": ["-j", "-d"], "text": ["-d"], "tty": []}[mode]
    mark, spare_mark = scripted.records.mark(), spare.records.mark()

    v = LiveVorn([*flags, "-l", "root", "-H", " ".join(hosts), command], shome,
                 tty_stdout=mode == "tty")
    try:
        v.start_reading()
        assert wait_until(lambda: len(pids_in(pid_dir)) == 3, 20), v.out()
        assert scripted.records.wait_for(mark, 20, listener="hang", event="exec")
        assert spare.records.wait_for(spare_mark, 20, listener="none", event="exec")
        if mode != "json":
            assert v.wait_out(lambda out: fast.encode() in out, 10), v.out()
        else:
            time.sleep(2)  # the fast host's record reaches the report
        signalled = time.monotonic()
        v.signal(sig)
        r = v.finish(timeout=30)
    finally:
        v.kill()
    assert r.rc == 0 and r.err == b"", str(r)
    assert time.monotonic() - signalled < PROMPT_END, str(r)

    if mode == "json":
        recs = parse_json_report(r)
        got = {x["address"]: x for x in recs}
        assert sorted(got) == sorted(hosts), str(r)
        for addr in running:
            assert_killed_json(got[addr])
        assert (got[fast]["success"], got[fast]["exit_code"], got[fast]["result"]) == \
            (True, 0, "none-ok"), str(r)
        # The fast host's record came first.
        assert recs[0]["address"] == fast, str(r)
        return

    if mode == "tty":
        # Painted: the red starts right after the space that follows the address.
        for addr in running:
            assert (addr.encode() + b" " + RED + b"\n" + KILLED + RESET + b"\n") in r.out, \
                str(r)
        out = r.out.replace(RED, b"").replace(RESET, b"").replace(b"\x1b[32m", b"")
    else:
        out = r.out
    recs = parse_text_report(out)
    assert [x.id for x in recs] == list(range(1, len(hosts) + 1)), str(r)
    got = {x.address: x for x in recs}
    assert sorted(got) == sorted(hosts) and len(recs) == len(hosts), str(r)
    for addr in running:
        assert (got[addr].success, got[addr].exit_code, got[addr].result) == \
            (False, -5, b"\n" + KILLED), str(r)
    assert (got[fast].success, got[fast].exit_code, got[fast].result) == \
        (True, 0, b"\nnone-ok"), str(r)
    assert recs[0].address == fast, str(r)


def test_later_signals_have_no_effect(shome, sshd, scripted, pid_dir):
    # The fast host's line is bigger than a pipe holds and nobody reads yet, so
    # vorn stays blocked in that write while the signals arrive; a signal with
    # its default effect would end it.
    big = 200000
    command = (f'case "$SSH_CONNECTION" in *" 127.0.0.1 "*) head -c {big} /dev/zero '
               f"| tr '\\0' x;; *) echo $$ > {pid_dir}/$$.pid; exec sleep 30;; esac")
    running = [sshd.addr6, scripted.addr("hang")]
    hosts = [sshd.addr] + running
    mark = scripted.records.mark()

    v = LiveVorn(["-d", "-l", "root", "-H", " ".join(hosts), command], shome)
    try:
        assert wait_until(lambda: len(pids_in(pid_dir)) == 1, 20)
        assert scripted.records.wait_for(mark, 20, listener="hang", event="exec")
        # The big line has started to arrive in the pipe.
        assert select_readable(v.proc.stdout.fileno(), 20)
        v.signal(signal.SIGINT)
        time.sleep(0.5)
        assert v.alive(), "vorn ended while blocked in a write"
        for sig in (signal.SIGTERM, signal.SIGQUIT, signal.SIGINT, signal.SIGINT):
            v.signal(sig)
            time.sleep(0.2)
            assert v.alive(), f"vorn ended on a later {signal.Signals(sig).name}"
        r = v.finish(timeout=30)
    finally:
        v.kill()
    assert (r.rc, r.err) == (0, b""), str(r)
    recs = parse_text_report(r.out)
    assert [(x.id, x.address, x.success, x.exit_code) for x in recs][0] == \
        (1, sshd.addr, True, 0), str(r)[:500]
    assert recs[0].result == b"\n" + b"x" * big
    got = {x.address: x for x in recs[1:]}
    assert sorted(got) == sorted(running) and len(recs) == 3
    for addr in running:
        assert (got[addr].success, got[addr].exit_code, got[addr].result) == \
            (False, -5, b"\n" + KILLED)


# ---------------------------------------------- hosts whose turn comes later


def test_signal_during_pause_ends_the_run(shome, scripted, spare):
    # -p 1 -I 60: the first host hangs, the dispatcher is in the pause before
    # the second. The pause ends at once, later pauses are skipped, and no later
    # host is ever dialled.
    first = scripted.addr("hang")
    later = [spare.addr("hang"), spare.addr("none"), scripted.addr("none")]
    mark, spare_mark = scripted.records.mark(), spare.records.mark()

    v = LiveVorn(["-j", "-d", "-p", "1", "-I", "60", "-l", "root",
                  "-H", " ".join([first] + later), "sleep 30"], shome)
    try:
        v.start_reading()
        assert scripted.records.wait_for(mark, 20, listener="hang", event="exec")
        signalled = time.monotonic()
        v.signal(signal.SIGINT)
        r = v.finish(timeout=70)
    finally:
        v.kill()
    assert time.monotonic() - signalled < PROMPT_END, str(r)
    recs = parse_json_report(r)
    got = {x["address"]: x for x in recs}
    assert sorted(got) == sorted([first] + later), str(r)
    for rec in recs:
        assert_killed_json(rec)
    time.sleep(0.5)  # anything late would have been recorded by now
    assert accepted(spare.records, spare_mark) == []
    assert accepted(scripted.records, mark, "none") == []
    assert len(accepted(scripted.records, mark, "hang")) == 1


def test_signal_while_waiting_for_a_slot(shome, scripted, spare):
    # -p 1 without pause: the later hosts wait for the slot the hanging first
    # host holds; once cancelled they get their records without a connection.
    first = scripted.addr("hang")
    later = [spare.addr("hang"), spare.addr("script"), spare.addr("none")]
    mark, spare_mark = scripted.records.mark(), spare.records.mark()

    v = LiveVorn(["-j", "-d", "-p", "1", "-l", "root", "-H", " ".join([first] + later),
                  "sleep 30"], shome)
    try:
        v.start_reading()
        assert scripted.records.wait_for(mark, 20, listener="hang", event="exec")
        signalled = time.monotonic()
        v.signal(signal.SIGQUIT)
        r = v.finish(timeout=70)
    finally:
        v.kill()
    assert time.monotonic() - signalled < PROMPT_END, str(r)
    recs = parse_json_report(r)
    assert sorted(x["address"] for x in recs) == sorted([first] + later), str(r)
    for rec in recs:
        assert_killed_json(rec)
    time.sleep(0.5)
    assert accepted(spare.records, spare_mark) == []


def test_signal_in_pause_after_finished_group(shome, sshd, scripted, spare):
    # -p 2 -I 60, five hosts: the first group finishes at once, then the
    # dispatcher pauses; SIGTERM in that pause. Text mode shows when the first
    # group is done.
    group1 = [spare.addr("none"), sshd.addr]
    later = [spare.addr("hang"), spare.addr("script"), scripted.addr("none")]
    mark, spare_mark = scripted.records.mark(), spare.records.mark()

    v = LiveVorn(["-d", "-p", "2", "-I", "60", "-l", "root",
                  "-H", " ".join(group1 + later), "echo first"], shome)
    try:
        assert v.wait_out(lambda out: len(parse_complete(out)) == 2, 20), v.out()
        spare_after_group1 = spare.records.mark()
        signalled = time.monotonic()
        v.signal(signal.SIGTERM)
        r = v.finish(timeout=70)
    finally:
        v.kill()
    assert r.rc == 0, str(r)
    assert time.monotonic() - signalled < PROMPT_END, str(r)
    recs = parse_text_report(r.out)
    assert [x.id for x in recs] == [1, 2, 3, 4, 5], str(r)
    got = {x.address: x for x in recs}
    assert sorted(got) == sorted(group1 + later), str(r)
    assert {(got[a].success, got[a].exit_code) for a in group1} == {(True, 0)}, str(r)
    for addr in later:
        assert (got[addr].success, got[addr].exit_code, got[addr].result) == \
            (False, -5, b"\n" + KILLED), str(r)
    time.sleep(0.5)
    # Only the first group's host ever reached the spare server.
    assert [e["listener"] for e in accepted(spare.records, spare_mark)] == ["none"]
    assert accepted(spare.records, spare_after_group1) == []
    assert accepted(scripted.records, mark, "none") == []


def parse_complete(out):
    """The text records whose line is complete (each line here is one record)."""
    if not out.endswith(b"\n"):
        out = out[:out.rfind(b"\n") + 1]
    try:
        return parse_text_report(out)
    except AssertionError:
        return []


# ------------------------------------------------------- while known_hosts is read

def test_signal_while_known_hosts_is_read_cancels_the_run(make_home, sshd, keys):
    """A large known_hosts takes a while to read; a signal meanwhile must cancel the run (every
    host reported -5), not kill the process without a report. A FIFO holds vorn in that read
    for as long as the test wants."""
    home = make_home(None, keys["ed25519"].data)
    fifo = home.known_hosts
    os.mkfifo(fifo)
    os.chown(fifo, VORN_UID, VORN_UID)
    lines = "".join(line + "\n" for line in sshd.known_hosts())
    hosts = [sshd.addr, sshd.addr6]
    v = LiveVorn(["-j", "-l", "root", "-H", " ".join(hosts), "true"], home)
    try:
        # A writer can open the FIFO only once vorn has it open for reading: vorn is then
        # inside the read, past every check of the configuration.
        writer = fifo_writer(fifo, 20)
        assert writer is not None, "vorn never opened known_hosts"
        v.signal(signal.SIGTERM)
        time.sleep(0.3)
        assert v.alive(), "vorn ended on a signal that arrived while known_hosts was read"
        os.write(writer, lines.encode())
        os.close(writer)
        r = v.finish(timeout=30)
    finally:
        v.kill()
    records = parse_json_report(r)
    assert sorted(rec["address"] for rec in records) == sorted(hosts)
    assert [rec["exit_code"] for rec in records] == [-5, -5], records
