"""Thousands of hosts in one run: every host reported exactly once, nothing lost.

The fleet (conftest.py) is OpenSSH sshd, one listener per 250 hosts, in a private
network namespace; each host is an address of its own. vorn runs with -p 2000 and a
generous deadline: the point is completeness and resources, not speed, and on two
cores the sshd side's own work (a fork, a key exchange and a login per host)
dominates the time. Each test prints the run time and vorn's peak resident memory
(from /usr/bin/time).
"""

import json
import subprocess
import time


from conftest import HOSTS_PER_SSHD, REFUSED_PORT, Fleet
from conftest import vorn_command
from helpers import RESULT_KEYS, _env

# Generous per-host deadline: on a loaded two-core machine the last of 5000 logins
# can come minutes after the first.
DEADLINE = 300
PARALLEL = 2000


def run_fleet(fleet, hosts, tag):
    timing = fleet.dir / f"time-{tag}"
    hosts_file = fleet.dir / f"hosts-{tag}"
    hosts_file.write_text("".join(h + "\n" for h in hosts))
    hosts_file.chmod(0o644)
    args = ["-j", "-d", "-t", DEADLINE, "-p", PARALLEL, "-l", "root", "-h", hosts_file,
            "echo ok"]
    started = time.monotonic()
    proc = subprocess.run(vorn_command(fleet, args, timing), env=_env(fleet.home, None),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=900)
    elapsed = time.monotonic() - started
    rss_kb, wall, user, sys_ = timing.read_text().split()[-4:]
    print(f"\nscale {tag}: {len(hosts)} hosts at -p {PARALLEL}: {elapsed:.1f}s, "
          f"vorn peak RSS {int(rss_kb) / 1024:.1f} MB, CPU {float(user):.1f}s user "
          f"+ {float(sys_):.1f}s sys")
    assert (proc.returncode, proc.stderr) == (0, b""), \
        (proc.returncode, proc.stderr[-2000:], proc.stdout[-2000:])
    assert proc.stdout.endswith(b"]\n") and proc.stdout.count(b"\n") == 1
    records = json.loads(proc.stdout)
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
    hosts = Fleet.hosts(2000, 2000 // HOSTS_PER_SSHD)
    recs, _, _ = run_fleet(fleet, hosts, "2000")
    # Every host succeeds: no descriptor or other resource ran out.
    assert_all_ok(recs, hosts)


def test_5000_hosts(fleet):
    hosts = Fleet.hosts(5000, 5000 // HOSTS_PER_SSHD)
    recs, _, _ = run_fleet(fleet, hosts, "5000")
    assert_all_ok(recs, hosts)


def test_2000_hosts_a_fifth_unreachable(fleet):
    # Every fifth host is unreachable: half of those refuse the connection, the other
    # half never answer (a route into the void), which the 8-second dial limit ends.
    good = Fleet.hosts(1600, 1600 // 200)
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
