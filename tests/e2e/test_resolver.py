"""Hosts named by DNS and by the hosts database.

Each host in flight has a lookup of its own under its own 8-second dial limit, however many
are in flight and however slow the DNS server is. /etc/hosts is read once per run, whatever
its size, with the names it lists answered as the system's resolver answers them and the
others asked of DNS, in the order nsswitch.conf gives.

Everything happens in a private network and mount namespace: a scripted DNS server on
127.0.0.1:53 that answers late, an /etc/resolv.conf that points at it and an /etc/hosts
(and nsswitch.conf) of the test's own. No query leaves the namespace.
"""

import os
import pathlib
import subprocess
import tempfile

import pytest

from bed import E2E_DIR, bed_unavailable
from conftest import SSHD
from homes import known_hosts_lines
from private_net import PrivateNet
from reports import check_times
from runners import run_vorn, run_vorn_json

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


def files_of_run(d, etc_hosts=None, nsswitch=None):
    """The files a run sees in place of the system's: resolv.conf, and /etc/hosts and
    nsswitch.conf with the texts given (the bed's hosts file and the system's nsswitch.conf
    when None)."""
    mounts = {"/etc/resolv.conf": d / "resolv.conf", "/etc/hosts": d / "hosts"}
    own = pathlib.Path(tempfile.mkdtemp(dir=d))
    os.chmod(own, 0o755)
    for path, text in (("/etc/hosts", etc_hosts), ("/etc/nsswitch.conf", nsswitch)):
        if text is not None:
            f = own / os.path.basename(path)
            f.write_text(text)
            os.chmod(f, 0o644)
            mounts[path] = f
    return mounts


def run_with_slow_dns(d, hosts, home, delay_ms, etc_hosts=None, nsswitch=None):
    """Runs vorn -j on `hosts` beside the DNS server; returns (run, records, server stats)."""
    out, pid = d / "dns.out", d / "dns.pid"
    out.unlink(missing_ok=True)
    # Names ending in ".never" get no answer at all.
    setup = (f"ip link set lo up && "
             f"{{ {PYTHON} {DNS} 127.0.0.1 53 {delay_ms} 127.0.0.1 .never >{out} 2>&1 & "
             f"echo $! >{pid}; }} && i=0 && "
             f"while ! grep -q ready {out} && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done")
    teardown = f'kill "$(cat {pid})"; wait'
    mounts = files_of_run(d, etc_hosts, nsswitch)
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


# ------------------------------------------------------------------ the hosts database

REFUSED = "dial tcp {}:22: connect: connection refused"


@pytest.mark.parametrize("nsswitch,want,queries", [
    # The table answers what it lists; DNS (127.0.0.1 for every name) the rest.
    ("hosts: files dns", {"both.vorn.test": "127.0.0.2", "dns.vorn.test": "127.0.0.1"}, 2),
    # DNS first: the table is never reached while DNS knows the name.
    ("hosts: dns files", {"both.vorn.test": "127.0.0.1", "dns.vorn.test": "127.0.0.1"}, 4),
    ("hosts: dns", {"both.vorn.test": "127.0.0.1", "dns.vorn.test": "127.0.0.1"}, 4),
    # No DNS at all.
    ("hosts: files", {"both.vorn.test": "127.0.0.2", "dns.vorn.test": None}, 0),
])
def test_the_hosts_database_and_dns_in_the_systems_order(dns_bed, make_home, keys, nsswitch,
                                                         want, queries):
    # both.vorn.test is in /etc/hosts as 127.0.0.2 (in another case); dns.vorn.test is not.
    # Nothing listens inside, so the address dialled shows in the refusal.
    etc_hosts = "127.0.0.1 localhost\n0.0.0.0 ads.example\n127.0.0.2 BOTH.vorn.test www\n"
    home = make_home([], keys["ed25519"].data)
    r, recs, dns = run_with_slow_dns(dns_bed, list(want), home, 0, etc_hosts=etc_hosts,
                                     nsswitch=f"{nsswitch}\n")
    for name, address in want.items():
        text = (REFUSED.format(address) if address else
                f"dial tcp: lookup {name}: could not contact DNS servers")
        assert (recs[name]["exit_code"], recs[name]["result"]) == (-1, text), (nsswitch, r)
    # An A and an AAAA query for each name DNS is asked about, and none for the others.
    assert dns["queries"] == queries, (nsswitch, dns)


def test_dns_that_cannot_be_reached_gives_way_to_the_hosts_database(dns_bed, make_home, keys):
    # "hosts: dns files" and no DNS server at all (the namespace's 127.0.0.1:53 refuses): as
    # glibc (getent, ssh) does, a name the file lists is found there; the others fail as DNS
    # failed.
    etc_hosts = "127.0.0.1 localhost\n127.0.0.2 both.vorn.test\n"
    mounts = files_of_run(dns_bed, etc_hosts, "hosts: dns files\n")
    netns = ("ip link set lo up", "true")
    home = make_home([], keys["ed25519"].data)
    peer = run_vorn(["hosts", "both.vorn.test"], home, binary="/usr/bin/getent", netns=netns,
                    mounts=mounts)
    assert peer.out.split() == [b"127.0.0.2", b"both.vorn.test"], str(peer)
    r, recs = run_vorn_json(["-l", "root", "-H", "both.vorn.test dns.vorn.test", "true"], home,
                            netns=netns, mounts=mounts)
    assert (recs["both.vorn.test"]["exit_code"], recs["both.vorn.test"]["result"]) == (
        -1, REFUSED.format("127.0.0.2")), str(r)
    assert (recs["dns.vorn.test"]["exit_code"], recs["dns.vorn.test"]["result"]) == (
        -1, "dial tcp: lookup dns.vorn.test: could not contact DNS servers"), str(r)


@pytest.fixture(scope="module")
def sshd_net(bed, sshd):
    """An sshd on 127.0.0.1:22 of a private network namespace (the bed's keys)."""
    d = bed / "hosts-database"
    d.mkdir()
    os.chmod(d, 0o755)
    try:
        net = PrivateNet()
    except RuntimeError as e:
        bed_unavailable(str(e))
    try:
        cfg = sshd.config(22, "none", listen=("127.0.0.1",))
        for old, new in (("LogLevel DEBUG3", "LogLevel ERROR"),
                         ("MaxStartups 200:30:400", "MaxStartups 1000:30:2000")):
            assert old in cfg, "the bed's sshd configuration changed"
            cfg = cfg.replace(old, new)
        (d / "sshd_config").write_text(cfg)
        net.popen([SSHD, "-D", "-f", d / "sshd_config", "-E", d / "sshd.log"])
        if not net.banner("127.0.0.1", 22):
            bed_unavailable("sshd did not start in the namespace: "
                            + (d / "sshd.log").read_text(errors="replace")[-2000:])
        yield net, d
    finally:
        net.stop()


def big_hosts_file(names, lines):
    """An ad-block list of `lines` lines with the run's names spread through it."""
    step = lines // (len(names) + 1)
    out = ["127.0.0.1 localhost", "::1 localhost ip6-localhost ip6-loopback"]
    pending = iter(names)
    for i in range(lines):
        if i % step == step - 1:
            name = next(pending, None)
            if name:
                out.append(f"127.0.0.1 {name}")
                continue
        out.append(f"0.0.0.0 ad{i}.tracker.example")
    return "\n".join(out) + "\n"


def test_hundreds_of_names_from_an_ad_block_sized_hosts_file(sshd_net, dns_bed, sshd, make_home,
                                                               keys):
    # 700,000 lines (about 20 MB), 200 names at -p 200: every name resolves within its dial
    # limit and every host runs the command. A resolver that reads the file for each lookup
    # spends seconds per name on the loops, and most lookups end at the dial limit.
    net, d = sshd_net
    names = [f"web-{i:03d}" for i in range(1, 201)]
    mounts = files_of_run(dns_bed, etc_hosts=big_hosts_file(names, 700_000))
    home = make_home(known_hosts_lines(["web-*"], sshd.host_pubs), keys["ed25519"].data)
    r, recs = run_vorn_json(["-d", "-l", "root", "-p", "200", "-H", " ".join(names), "true"],
                            home, join_netns=net.pid, mounts=mounts, timeout=300)
    assert sorted(recs) == sorted(names), str(r)
    failed = {h: rec["result"] for h, rec in recs.items() if rec["exit_code"] != 0}
    assert not failed, f"{len(failed)} of {len(names)} failed, e.g. {next(iter(failed.items()))}"
    assert all(rec["result"] == "" for rec in recs.values())
