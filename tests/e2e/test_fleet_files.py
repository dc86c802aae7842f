"""What a fleet machine has that a clean test bed lacks: a known_hosts of tens of thousands of
hashed lines (what `ssh-keyscan -H` makes for a fleet) and host names that OpenSSH accepts
although they are no RFC 1123 names (underscores, a trailing hyphen, a label over 63 bytes).

The names resolve through a private /etc/hosts (a mount namespace of vorn's own) to the bed's
sshd on 127.0.0.1.
"""

import base64
import hashlib
import hmac
import json
import os
import random
import signal
import subprocess
import time

import pytest

from bed import VORN_UID, sanitizer_build, vorn_bin
from homes import host_pattern
from reports import parse_json_report
from runners import LiveVorn, _env, run_vorn

JUNK_KEY = ("ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIBv0ZtkmMwG4BnFbOlNB3dmZBYvOmBxCdZ8Xq7pOTvJw")


def hashed(name, rng):
    """A known_hosts host field as `ssh-keygen -H` writes it."""
    salt = rng.randbytes(20)
    mac = hmac.new(salt, name.encode(), hashlib.sha1).digest()
    return f"|1|{base64.b64encode(salt).decode()}|{base64.b64encode(mac).decode()}"


def big_known_hosts(names, pubs, junk, seed=7):
    """`junk` hashed lines for hosts of other fleets, the real hosts' lines spread among them."""
    rng = random.Random(seed)
    lines = [f"{hashed(f'[other-{i}.example.net]:22{i % 100:02d}', rng)} {JUNK_KEY[0]} "
             f"{JUNK_KEY[1]}" for i in range(junk)]
    for n, name in enumerate(names):
        for pub in pubs:
            kind, b64 = pub.split()[:2]
            at = (n * 7919) % (len(lines) + 1)
            lines.insert(at, f"{hashed(name, rng)} {kind} {b64}")
    return lines


def fleet_hosts_file(path, names):
    path.write_text("127.0.0.1 localhost\n" + "".join(f"127.0.0.1 {n}\n" for n in names))
    os.chmod(path, 0o644)


@pytest.fixture(scope="module")
def fleet(bed, sshd):
    """128 names of the bed's sshd in a private /etc/hosts."""
    d = bed / "fleet-files"
    d.mkdir()
    os.chmod(d, 0o755)
    names = [f"node-{i:03d}.fleet" for i in range(128)]
    fleet_hosts_file(d / "hosts", names)
    return d, names


@pytest.mark.parametrize("junk", [20_000, 100_000])
def test_large_hashed_known_hosts_every_host_succeeds(fleet, sshd, make_home, keys, junk):
    d, names = fleet
    patterns = [host_pattern(n, sshd.port) for n in names]
    home = make_home(big_known_hosts(patterns, sshd.host_pubs, junk), keys["ed25519"].data)
    targets = [f"{n}:{sshd.port}" for n in names]
    r = run_vorn(["-j", "-p", "200", "-t", "60", "-l", "root", "-H", " ".join(targets), "true"],
                 home, mounts={"/etc/hosts": d / "hosts"}, timeout=300)
    records = parse_json_report(r)
    failed = [(rec["address"], rec["exit_code"], rec["result"]) for rec in records
              if rec["exit_code"] != 0]
    assert len(records) == len(targets) and not failed, failed[:5]


def test_known_hosts_is_opened_once_per_run(fleet, sshd, make_home, keys, bed):
    """The file is read once by vorn itself, never again by the SSH library per connection."""
    d, names = fleet
    chosen = names[:16]
    patterns = [host_pattern(n, sshd.port) for n in chosen]
    home = make_home(big_known_hosts(patterns, sshd.host_pubs, 1000), keys["ed25519"].data)
    trace = d / "strace.out"
    targets = " ".join(f"{n}:{sshd.port}" for n in chosen)
    cmd = ["strace", "-f", "-qq", "-e", "trace=open,openat,openat2", "-o", str(trace),
           "setpriv", f"--reuid={VORN_UID}", f"--regid={VORN_UID}", "--clear-groups",
           str(vorn_bin()), "-j", "-l", "root", "-H", targets, "true"]
    binds = f"mount --bind {d / 'hosts'} /etc/hosts"
    env = _env(home, None)  # LeakSanitizer cannot run under ptrace; the other checks can
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    p = subprocess.run(["unshare", "-m", "sh", "-c", f'{binds} && exec "$@"', "mountns", *cmd],
                       env=env, capture_output=True, timeout=120)
    if p.returncode and b"strace" in p.stderr and not trace.exists():
        pytest.fail(f"strace could not run: {p.stderr!r}")
    assert p.returncode == 0, p.stderr
    records = json.loads(p.stdout)
    assert [rec["exit_code"] for rec in records] == [0] * len(chosen), records
    path = f'"{home.path / ".ssh" / "known_hosts"}"'
    opens = [line for line in trace.read_text().splitlines() if path in line]
    assert len(opens) == 1, opens


def test_cancelling_a_run_against_a_large_known_hosts(fleet, sshd, make_home, keys):
    """SIGTERM ends a run at once, whatever the size of known_hosts: no loop thread is stuck
    reading the file while the signal waits."""
    d, names = fleet
    home = make_home(big_known_hosts([host_pattern(n, sshd.port) for n in names], sshd.host_pubs,
                                     100_000), keys["ed25519"].data)
    targets = " ".join(f"{n}:{sshd.port}" for n in names)
    live = LiveVorn(["-j", "-p", "200", "-t", "60", "-l", "root", "-H", targets, "sleep 30"],
                    home, mounts={"/etc/hosts": d / "hosts"})
    live.start_reading()
    # Let the run get under way: connections are being made and commands run.
    time.sleep(3)
    assert live.alive()
    sent = time.monotonic()
    live.signal(signal.SIGTERM)
    r = live.finish(timeout=60)
    ended = time.monotonic() - sent
    records = parse_json_report(r)
    assert len(records) == len(names)
    assert {rec["exit_code"] for rec in records} == {-5}, records[:3]
    # Far below the 30 seconds of the command and the 60-second deadline.
    assert ended < 15, ended


NAMES = ["db_01", "web_1.internal", "host-", "x" * 70, "_srv._tcp-node", "UPPER_case"]


def test_names_openssh_accepts_connect(bed, sshd, make_home, keys):
    d = bed / "odd-names"
    d.mkdir()
    os.chmod(d, 0o755)
    fleet_hosts_file(d / "hosts", NAMES)
    home = make_home([f"{host_pattern(n.lower(), sshd.port)} {pub}" for n in NAMES
                      for pub in sshd.host_pubs], keys["ed25519"].data)
    targets = [f"{n}:{sshd.port}" for n in NAMES]
    r = run_vorn(["-j", "-l", "root", "-H", " ".join(targets), "echo ok"], home,
                 mounts={"/etc/hosts": d / "hosts"}, timeout=120)
    records = {rec["address"]: rec for rec in parse_json_report(r)}
    assert sorted(records) == sorted(targets)
    for t in targets:
        assert (records[t]["exit_code"], records[t]["result"]) == (0, "ok"), records[t]


def test_odd_name_still_checked_against_known_hosts(bed, sshd, make_home, keys):
    """The name, not the address libssh is told, is what the host key is looked up under."""
    d = bed / "odd-names-unknown"
    d.mkdir()
    os.chmod(d, 0o755)
    fleet_hosts_file(d / "hosts", ["db_02"])
    # Listed under the address only: the name itself is unknown.
    home = make_home([f"{host_pattern('127.0.0.1', sshd.port)} {pub}" for pub in sshd.host_pubs],
                     keys["ed25519"].data)
    target = f"db_02:{sshd.port}"
    r = run_vorn(["-j", "-l", "root", "-H", target, "true"], home,
                 mounts={"/etc/hosts": d / "hosts"}, timeout=120)
    [rec] = parse_json_report(r)
    assert rec["exit_code"] == -2
    assert rec["result"].startswith(
        f"ssh: handshake failed: knownhosts: key is unknown for [db_02]:{sshd.port} in "), rec


# Endless inputs under a 2 GB address-space limit: each is refused with a message and status 1
# before any host is contacted, instead of being read until memory runs out (an abort, 134).
# A sanitizer build reserves terabytes of shadow address space at start, so it runs without
# the limit: an unbounded read then ends the test at its timeout instead.
AS_LIMIT = 2 << 30


def run_bounded(args, home, stdin=subprocess.DEVNULL):
    limit = [] if sanitizer_build() else ["prlimit", f"--as={AS_LIMIT}"]
    cmd = [*limit, "setpriv", f"--reuid={VORN_UID}",
           f"--regid={VORN_UID}", "--clear-groups", str(vorn_bin()), *args]
    return subprocess.run(cmd, env=_env(home, None), stdin=stdin, capture_output=True,
                          timeout=120)


def test_endless_hosts_file_is_refused(sshd, home):
    p = run_bounded(["-h", "/dev/zero", "true"], home)
    assert (p.returncode, p.stdout) == (1, b""), p
    assert p.stderr == b"read /dev/zero: file too large (a hosts file is at most 64 MiB)\n"


def test_endless_script_on_stdin_is_refused(sshd, home):
    gen = subprocess.Popen(["yes", "echo line"], stdout=subprocess.PIPE)
    try:
        p = run_bounded(["-H", sshd.addr], home, stdin=gen.stdout)
    finally:
        gen.kill()
        gen.wait()
    assert (p.returncode, p.stdout) == (1, b""), p
    assert p.stderr == b"read /dev/stdin: input too large (a command is at most 16 MiB)\n"
