"""Hosts named by DNS: each host in flight has a lookup of its own under its own 8-second
dial limit, however many are in flight and however slow the DNS server is.

Everything happens in a private network and mount namespace: a scripted DNS server on
127.0.0.1:53 that answers late, an /etc/resolv.conf that points at it and an /etc/hosts
without the names. No query leaves the namespace.
"""

import os
import subprocess

import pytest

from helpers import E2E_DIR, bed_unavailable, check_times, run_vorn_json

PYTHON = "/usr/bin/python3"
DNS = E2E_DIR / "servers" / "slow_dns.py"
DELAY_MS = 250


@pytest.fixture(scope="module")
def dns_bed(bed, keys):
    probe = subprocess.run(["unshare", "-n", "-m", "true"], capture_output=True, text=True)
    if probe.returncode:
        bed_unavailable(f"cannot make a network and mount namespace: {probe.stderr.strip()}")
    d = bed / "resolver"
    d.mkdir()
    os.chmod(d, 0o755)
    (d / "resolv.conf").write_text("nameserver 127.0.0.1\n")
    (d / "hosts").write_text("127.0.0.1 localhost\n")
    for name in ("resolv.conf", "hosts"):
        os.chmod(d / name, 0o644)
    return d


def run_with_slow_dns(d, hosts, home, delay_ms):
    """Runs vorn -j on `hosts` beside the DNS server; returns (run, records, server stats)."""
    out, pid = d / "dns.out", d / "dns.pid"
    out.unlink(missing_ok=True)
    # Names ending in ".never" get no answer at all.
    setup = (f"ip link set lo up && "
             f"{{ {PYTHON} {DNS} 127.0.0.1 53 {delay_ms} 127.0.0.1 .never >{out} 2>&1 & "
             f"echo $! >{pid}; }} && i=0 && "
             f"while ! grep -q ready {out} && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done")
    teardown = f'kill "$(cat {pid})"; wait'
    mounts = {"/etc/resolv.conf": d / "resolv.conf", "/etc/hosts": d / "hosts"}
    r, recs = run_vorn_json(["-d", "-l", "root", "-H", " ".join(hosts), "true"], home,
                            netns=(setup, teardown), mounts=mounts, timeout=120)
    text = out.read_text()
    assert text.startswith("ready"), f"the DNS server did not start: {text}"
    line = next((x for x in text.splitlines() if x.startswith("queries ")), "")
    assert line, f"the DNS server did not stop cleanly: {text}"
    stats = dict(zip(*[iter(line.split())] * 2))  # queries N first_query T first T last T
    lookups = None
    if stats["last"] != "None":
        lookups = float(stats["last"]) - float(stats["first_query"])
    return r, recs, {"queries": int(stats["queries"]), "lookups_s": lookups}


def test_hundreds_of_slow_lookups_each_within_its_own_limit(dns_bed, make_home, keys):
    # Eight names that never resolve at the head of the list, then 400 that resolve in
    # 250 ms, at the default -p 200. Nothing listens inside: a host whose lookup ended
    # reaches its connection and is refused.
    never = [f"n{i}.never" for i in range(8)]
    names = [f"h{i}.vorn.test" for i in range(400)]
    home = make_home([], keys["ed25519"].data)
    r, recs, dns = run_with_slow_dns(dns_bed, never + names, home, DELAY_MS)
    print(f"\n{len(names)} names at {DELAY_MS} ms, -p 200: the last answer "
          f"{dns['lookups_s']:.2f} s after the first query, {dns['queries']} queries, "
          f"run {r.elapsed:.2f} s")
    assert sorted(recs) == sorted(never + names), str(r)
    timed_out = [h for h in names if "lookup" in recs[h]["result"]]
    assert not timed_out, f"{len(timed_out)} failed in the lookup, e.g. {recs[timed_out[0]]}"
    for h in names:
        rec = recs[h]
        assert (rec["exit_code"], rec["result"]) == (
            -1, "dial tcp 127.0.0.1:22: connect: connection refused"), rec
    for h in never:
        rec = recs[h]
        assert (rec["exit_code"], rec["result"]) == (-1, f"dial tcp: lookup {h}: i/o timeout"), rec
        # Its own 8-second dial limit, long before the 60-second deadline.
        assert 7.5 <= check_times(rec) < 50, rec
