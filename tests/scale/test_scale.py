"""Thousands of hosts in one run: every host reported exactly once, nothing lost.

The fleet (conftest.py) is OpenSSH sshd, 40 listeners sharing the hosts round-robin,
in a private network namespace; each host is an address of its own. vorn runs
with -p 2000 and a generous deadline: the point is completeness and resources, not
speed, and on two cores the sshd side's own work (a fork, a key exchange and a login
per host, some 20 logins a second here) dominates the time: about 90 s for 2000 hosts
and 240 s for 5000, while vorn itself spends about 2 ms of CPU per host. Each test
prints the run time, vorn's peak resident memory (from /usr/bin/time) and its peak
number of threads.
"""

import json
import os
import subprocess
import threading
import time

from conftest import REFUSED_PORT, Fleet, vorn_command
from reports import RESULT_KEYS
from runners import _env

# Threads of vorn: main, signal watcher, one loop per core (names are looked up on the loops);
# the same bound as in the fault matrix, whatever the number of hosts.
THREAD_BOUND = 2 * os.cpu_count() + 7

# Generous per-host deadline: on a loaded two-core machine the last of 5000 logins
# can come minutes after the first.
DEADLINE = 300
PARALLEL = 2000


class ThreadPeak:
    """The most threads vorn had at once; vorn is the only child of /usr/bin/time."""

    def __init__(self, time_pid):
        self.time_pid, self.peak = time_pid, 0
        self._stop = threading.Event()
        self._t = threading.Thread(target=self._run, daemon=True)
        self._t.start()

    def _run(self):
        while not self._stop.wait(0.05):
            try:
                with open(f"/proc/{self.time_pid}/task/{self.time_pid}/children") as f:
                    children = f.read().split()
                for pid in children:
                    self.peak = max(self.peak, len(os.listdir(f"/proc/{pid}/task")))
            except OSError:
                continue

    def stop(self):
        self._stop.set()
        self._t.join(5)


def run_fleet(fleet, hosts, tag):
    timing = fleet.dir / f"time-{tag}"
    hosts_file = fleet.dir / f"hosts-{tag}"
    hosts_file.write_text("".join(h + "\n" for h in hosts))
    hosts_file.chmod(0o644)
    args = ["-j", "-d", "-t", DEADLINE, "-p", PARALLEL, "-l", "root", "-h", hosts_file,
            "echo ok"]
    started = time.monotonic()
    proc = subprocess.Popen(vorn_command(fleet, args, timing), env=_env(fleet.home, None),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    threads = ThreadPeak(proc.pid)
    try:
        out, err = proc.communicate(timeout=900)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        threads.stop()
    elapsed = time.monotonic() - started
    rss_kb, wall, user, sys_ = timing.read_text().split()[-4:]
    print(f"\nscale {tag}: {len(hosts)} hosts at -p {PARALLEL}: {elapsed:.1f}s, "
          f"vorn peak RSS {int(rss_kb) / 1024:.1f} MB, CPU {float(user):.1f}s user "
          f"+ {float(sys_):.1f}s sys, peak {threads.peak} threads")
    assert 0 < threads.peak <= THREAD_BOUND, threads.peak
    assert (proc.returncode, err) == (0, b""), (proc.returncode, err[-2000:], out[-2000:])
    assert out.endswith(b"]\n") and out.count(b"\n") == 1
    records = json.loads(out)
    assert [r["id"] for r in records] == list(range(1, len(records) + 1))
    assert all(list(r) == RESULT_KEYS for r in records)
    got = [r["address"] for r in records]
    # Exactly once each: nothing lost, nothing doubled.
    assert len(got) == len(hosts) and sorted(got) == sorted(hosts)
    return {r["address"]: r for r in records}, elapsed, int(rss_kb)


def assert_all_ok(recs, hosts):
    bad = [(a, recs[a]["exit_code"], recs[a]["result"][:200]) for a in hosts
           if (recs[a]["success"], recs[a]["exit_code"], recs[a]["result"]) != (True, 0, "ok")]
    assert bad == [], f"{len(bad)} hosts failed, the first: {bad[:10]}"


def test_2000_hosts_at_once(fleet):
    hosts = Fleet.hosts(2000)
    recs, _, _ = run_fleet(fleet, hosts, "2000")
    # Every host succeeds: no descriptor or other resource ran out.
    assert_all_ok(recs, hosts)


def test_5000_hosts(fleet):
    hosts = Fleet.hosts(5000)
    recs, _, _ = run_fleet(fleet, hosts, "5000")
    assert_all_ok(recs, hosts)


def test_2000_hosts_a_fifth_unreachable(fleet):
    # Every fifth host is unreachable: half of those refuse the connection, the other
    # half never answer (a route into the void), which the 8-second dial limit ends.
    good = Fleet.hosts(1600)
    refused = [f"127.0.200.{i + 1}:{REFUSED_PORT}" for i in range(200)]
    unanswered = [f"10.255.{i // 100}.{i % 100 + 1}" for i in range(200)]
    bad = [h for pair in zip(refused, unanswered) for h in pair]
    hosts = []
    for i, h in enumerate(good):
        hosts.append(h)
        if i % 4 == 3:
            hosts.append(bad[i // 4])
    assert len(hosts) == 2000 and len(set(hosts)) == 2000
    recs, elapsed, _ = run_fleet(fleet, hosts, "2000-unreachable")
    assert_all_ok(recs, good)
    for h in refused:
        assert (recs[h]["success"], recs[h]["exit_code"], recs[h]["result"]) == \
            (False, -1, f"dial tcp {h}: connect: connection refused"), recs[h]
    for h in unanswered:
        assert (recs[h]["success"], recs[h]["exit_code"], recs[h]["result"]) == \
            (False, -1, f"dial tcp {h}:22: i/o timeout"), recs[h]
