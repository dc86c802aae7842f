"""The per-host deadline: before the connection (-3) and after it (-4), with -k.

Each run batches every deadline case into one vorn run of 10 seconds (the lowest
deadline vorn accepts):
  - a server that accepts TCP and never speaks: -3 "timed out. exited with connect"
  - sshd on 127.0.0.1, a command that prints nothing: -4 "timed out."
  - sshd on ::1, the same command, which prints "hi" there: -4 "hi\ntimed out."
  - a scripted server that runs every command silently for ever: -4 "timed out."
The sshd commands run as the ordinary account (sshd honours signal requests only
outside root sessions) and leave their pid in a marker file. A last run floods the
connection of an sshd that is stopped across the deadline: "KILL" must still arrive.
"""

import os
import resource
import signal

from processes import pid_alive, wait_until
from reports import ZERO_TIME, check_times, parse_json_report
from runners import LiveVorn, run_vorn_json

DEADLINE = 10
# How late a host may end after its deadline: the command would run 100 s; the margin is for
# a machine that stalls for several seconds.
LATE = 15


def _deadline_run(home, sshd, scripted, test_user, kill):
    marks = sshd.marks / f"deadline-{'kill' if kill else 'close'}"
    marks.mkdir()
    os.chmod(marks, 0o1777)
    command = (f'echo $$ > {marks}/$$.pid; '
               f'case "$SSH_CONNECTION" in ::1*) echo hi;; esac; sleep 100')
    hosts = {"silent": scripted.addr("silent"), "v4": sshd.addr, "v6": sshd.addr6,
             "hang": scripted.addr("hang")}
    args = ["-d", "-t", str(DEADLINE), "-l", test_user] + (["-k"] if kill else []) + \
        ["-H", " ".join(hosts.values()), command]
    mark = scripted.records.mark()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    r, recs = run_vorn_json(args, home, timeout=60)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    # Waiting costs nothing: a silent server or a quiet command must not keep a loop busy.
    # (A loop spinning on a ready socket burns the whole deadline in CPU.)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    assert cpu < DEADLINE / 4, f"vorn used {cpu:.2f}s of CPU while waiting {DEADLINE}s"
    assert sorted(recs) == sorted(hosts.values()), str(r)
    pids = [int(p.read_text()) for p in marks.glob("*.pid")]
    assert len(pids) == 2, pids
    recs = {name: recs[addr] for name, addr in hosts.items()}

    # Before the connection: nothing but the deadline's own record.
    rec = recs["silent"]
    assert (rec["success"], rec["exit_code"], rec["result"]) == \
        (False, -3, "timed out. exited with connect"), rec
    assert rec["connect_time"] == ZERO_TIME, rec
    assert DEADLINE - 0.1 <= check_times(rec, connected=False) <= DEADLINE + LATE, rec

    # After the connection: what came so far, then "timed out.".
    for name, text in (("v4", "timed out."), ("v6", "hi\ntimed out."), ("hang", "timed out.")):
        rec = recs[name]
        assert (rec["success"], rec["exit_code"], rec["result"]) == (False, -4, text), rec
        took = check_times(rec, connected=rec["connect_time"] != ZERO_TIME)
        assert DEADLINE - 0.1 <= took <= DEADLINE + LATE, rec
    assert r.elapsed < DEADLINE + LATE + 5, str(r)
    return pids, mark


def _kill_groups(pids):
    for pid in pids:
        for kill in (os.killpg, os.kill):
            try:
                kill(pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass


def test_deadline_closes_the_connection_only(home, sshd, scripted, test_user):
    pids, mark = [], None
    try:
        pids, mark = _deadline_run(home, sshd, scripted, test_user, kill=False)
        # No signal was sent: the remote commands outlive the closed connections.
        assert all(pid_alive(p) for p in pids), pids
        lost = scripted.records.wait_for(mark, listener="hang", event="lost")
        assert len(lost) == 1
        assert scripted.records.since(mark, listener="hang", event="signal") == []
    finally:
        _kill_groups(pids)


def test_deadline_with_kill(home, sshd, scripted, test_user):
    pids, mark = [], None
    try:
        pids, mark = _deadline_run(home, sshd, scripted, test_user, kill=True)
        # "KILL" reached sshd, which killed each command's process group.
        assert wait_until(lambda: not any(pid_alive(p) for p in pids), 15), pids
        assert scripted.records.wait_for(mark, listener="hang", event="lost")
        events = [r["event"] for r in scripted.records.since(mark, listener="hang")
                  if r["event"] in ("signal", "lost")]
        assert events == ["signal", "lost"]
        (sig,) = scripted.records.since(mark, listener="hang", event="signal")
        assert sig["signal"] == "KILL"
    finally:
        _kill_groups(pids)


def test_kill_reaches_a_busy_host(home, sshd, test_user):
    """"KILL" reaches a host whose connection is busy with output when the deadline strikes.

    The command floods its output, so the request has to make its way out behind a full
    connection within the grace; closing at once would drop it from libssh's buffer. The
    shell ignores SIGPIPE and outlives a lost connection: only the signal ends it.
    """
    marks = sshd.marks / "deadline-busy"
    marks.mkdir()
    os.chmod(marks, 0o1777)
    command = (f'echo $$ > {marks}/$$.pid; trap "" PIPE; sleep {DEADLINE - 4}; '
               f'while :; do yes vorn-flood 2>/dev/null; sleep 1; done')
    live = LiveVorn(["-j", "-q", "-d", "-t", DEADLINE, "-k", "-l", test_user, "-H", sshd.addr,
                     command], home)
    live.start_reading()
    pid = None
    try:
        # The file appears before the shell has written its number into it.
        def written():
            return [p.read_text().strip() for p in marks.glob("*.pid") if p.read_text().strip()]
        assert wait_until(written, DEADLINE - 2), "no command started"
        pid = int(written()[0])
        r = live.finish(timeout=60)
        (rec,) = parse_json_report(r)
        assert (rec["success"], rec["exit_code"]) == (False, -4), rec
        assert wait_until(lambda: not pid_alive(pid), 15), "the command outlived the deadline"
    finally:
        live.kill()
        if pid is not None:
            _kill_groups([pid])
