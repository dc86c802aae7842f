"""Fan-out over many hosts: completion order, the concurrency limit and pacing.

The hosts of one run are told apart by the address form used to reach the one
sshd (127.0.0.1, ::1, localhost) and by the scripted listeners; a command that
must behave differently per host looks at the server address in $SSH_CONNECTION.
Times come from the JSON records, whose start time is taken when a host is
admitted (after any pause and slot wait).
"""

import pytest

from reports import parse_json_report, parse_text_report, parse_time
from runners import run_vorn, run_vorn_json

# On the sshd reached over ::1 it echoes "fast" at once; elsewhere it takes 2 s.
SLOW_ON_V4 = 'case "$SSH_CONNECTION" in *" ::1 "*) echo fast;; *) sleep 2; echo slow;; esac'


def five_hosts(sshd, scripted):
    """Five distinct entries that all answer quickly whatever the command."""
    return [sshd.addr, sshd.addr6, f"localhost:{sshd.port}", scripted.addr("none"),
            scripted.addr("refuse-exec")]


def starts_and_ends(recs, hosts):
    return ([parse_time(recs[h]["start_time"]) for h in hosts],
            [parse_time(recs[h]["end_time"]) for h in hosts])


# ----------------------------------------------------------- completion order


def test_fast_host_listed_last_is_printed_first_in_text(home, sshd):
    hosts = [sshd.addr, sshd.addr6]
    r = run_vorn(["-d", "-l", "root", "-H", " ".join(hosts), SLOW_ON_V4], home)
    assert r.rc == 0, str(r)
    recs = parse_text_report(r.out)
    assert [(x.id, x.address, x.result) for x in recs] == \
        [(1, sshd.addr6, b"\nfast"), (2, sshd.addr, b"\nslow")], str(r)
    assert recs[1].took >= 2, str(r)


def test_fast_host_listed_last_is_first_in_json(home, sshd):
    hosts = [sshd.addr, sshd.addr6]
    r = run_vorn(["-j", "-d", "-l", "root", "-H", " ".join(hosts), SLOW_ON_V4], home)
    recs = parse_json_report(r)
    assert [(x["id"], x["address"], x["result"]) for x in recs] == \
        [(1, sshd.addr6, "fast"), (2, sshd.addr, "slow")], str(r)
    # Both started together: the slow one did not hold the fast one back.
    slow_end = parse_time(recs[1]["end_time"])
    fast_start = parse_time(recs[0]["start_time"])
    assert fast_start < slow_end, recs


# -------------------------------------------------------- concurrency limit


def test_parallel_one_runs_hosts_in_list_order(home, sshd, scripted):
    hosts = [f"localhost:{sshd.port}", scripted.addr("none"), sshd.addr6, sshd.addr]
    r = run_vorn(["-j", "-d", "-p", "1", "-l", "root", "-H", " ".join(hosts),
                  "sleep 0.3; echo done"], home)
    recs = parse_json_report(r)
    assert [x["address"] for x in recs] == hosts, str(r)
    for x in recs:
        assert x["success"], x
    starts, ends = starts_and_ends({x["address"]: x for x in recs}, hosts)
    for i in range(1, len(hosts)):
        assert starts[i] >= ends[i - 1], (i, recs)


# ------------------------------------------------------------------ pacing

# Pauses are whole seconds; a start may be taken a little after its pause
# began, hence the lower margin. The upper bounds only tell one pause
# from two, or a pause from none, so that a loaded machine does not trip them.
PAUSE = 8
EARLY = 0.1


def test_pause_between_groups_of_two(home, sshd, scripted):
    hosts = five_hosts(sshd, scripted)
    r, recs = run_vorn_json(["-d", "-p", "2", "-I", str(PAUSE), "-l", "root",
                             "-H", " ".join(hosts), "echo ok"], home, timeout=60)
    assert sorted(recs) == sorted(hosts), str(r)
    s, e = starts_and_ends(recs, hosts)
    assert abs(s[1] - s[0]) < PAUSE - 1, recs                 # first group at once
    assert PAUSE - EARLY <= s[2] - s[1] < 2 * PAUSE, recs     # one pause before host 3
    assert s[2] >= min(e[0], e[1]), recs                      # and only with a free slot
    assert s[3] - s[2] < PAUSE - EARLY, recs                  # host 4: no pause
    assert PAUSE - EARLY <= s[4] - s[3] < 2 * PAUSE, recs     # pause before host 5
    assert r.elapsed < 3 * PAUSE, str(r)                      # none after host 5


def test_one_pause_only_with_two_full_groups(home, sshd, scripted):
    hosts = five_hosts(sshd, scripted)[:4]
    r, recs = run_vorn_json(["-d", "-p", "2", "-I", str(PAUSE), "-l", "root",
                             "-H", " ".join(hosts), "echo ok"], home, timeout=60)
    assert sorted(recs) == sorted(hosts), str(r)
    s, _ = starts_and_ends(recs, hosts)
    assert PAUSE - EARLY <= s[2] - s[1] < 2 * PAUSE, recs
    assert s[3] - s[2] < PAUSE - EARLY, recs
    # No pause after the last group.
    assert r.elapsed < 2 * PAUSE, str(r)


# A pause here would be 30 s long; the bounds leave a loaded machine room.
@pytest.mark.parametrize("parallel,interval", [("2", "0"), ("2", "-30"), ("5", "30")],
                         ids=["interval-0", "interval-negative", "one-group"])
def test_no_pause(home, sshd, scripted, parallel, interval):
    hosts = five_hosts(sshd, scripted)
    r, recs = run_vorn_json(["-d", "-p", parallel, "-I", interval, "-l", "root",
                             "-H", " ".join(hosts), "echo ok"], home, timeout=90)
    assert sorted(recs) == sorted(hosts), str(r)
    s, _ = starts_and_ends(recs, hosts)
    assert max(s) - min(s) < 15, recs
    assert r.elapsed < 20, str(r)


def test_finished_host_closes_its_connection_before_the_next_starts(home, scripted):
    # -p 1: the "none" listener answers at once, then the "script" listener runs
    # for 2 s. The first connection is closed when its record is made, before
    # the slot goes to the second host, not when the process ends.
    hosts = [scripted.addr("none"), scripted.addr("script")]
    mark = scripted.records.mark()
    r, recs = run_vorn_json(["-d", "-p", "1", "-l", "fanout-close", "-H", " ".join(hosts),
                             "sleep:8|out:done"], home)
    assert [recs[h]["result"] for h in hosts] == ["none-ok", "done"], str(r)
    lost = scripted.records.wait_for(mark, listener="none", event="lost", user="fanout-close")
    (second,) = scripted.records.since(mark, listener="script", event="exec",
                                       user="fanout-close")
    assert lost, scripted.records.since(mark, listener="none")
    # At process end it would be 8 s after the second's exec; the rest is room for stalls.
    assert lost[0]["t"] < second["t"] + 4, (lost, second)
