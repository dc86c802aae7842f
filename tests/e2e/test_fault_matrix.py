"""A mixed fleet where every host fails in its own way, run as one vorn run.

Everything lives in a private network namespace (private_net.py): one OpenSSH sshd
on 0.0.0.0:SSHD_PORT and one scripted server process, each reached under many
loopback addresses, so every host of the fleet has an address of its own and the
kind of a host is told by its subnet (127.0.K.*). The remote command is one shell
text that picks its behaviour from the server address in SSH_CONNECTION. A route
to the loopback device swallows 10.255.255.0/24, so connects there run into the
8-second dial limit.

For every host the test checks its exit code, its text (exact or its prefix), and
that it ended within the deadline (-t 10) plus a small margin; the run as a whole
ends within what the concurrency limit allows. -p 1 runs one host of each kind
(deadlines add up there: about 45 s); -p 4 and -p 200 run three of most kinds.

Then signals at random moments of such a run (seeded trials): every address is
reported exactly once, the process exits 0, its thread count stays bounded and
nothing of it is left behind. Last, `vorn ... | head -1` on the fleet ends.
"""

import dataclasses
import os
import random
import re
import signal
import subprocess
import threading
import time

import pytest

from bed import VORN_UID, bed_unavailable, vorn_bin
from conftest import SSHD
from homes import Home, known_hosts_lines
from loopback_servers import ServerRecords, start_scripted
from private_net import PrivateNet
from processes import pid_alive, wait_until
from reports import ZERO_TIME, check_times, parse_json_report
from runners import LiveVorn, _env, in_netns_of, run_vorn

DEADLINE = 10
# A host ends at most this long after its deadline (200 ms grace, a loaded machine).
MARGIN = 8  # seconds past a deadline; sanitizer builds on a busy, stalling CI machine need it
# The host with 100 MB of output: copying that much at the deadline on a loaded machine.
BIG_MARGIN = 12
SSHD_PORT = 2200
REFUSED_PORT = 2201  # nothing listens there
UNANSWERED_NET = "10.255.255.0/24"
HANDSHAKE_FAILED = "ssh: handshake failed: "
BIG = 100_000_000
SCRIPTED = ["silent", "close", "close-after-banner", "garbage", "refuse-session", "hang"]


@dataclasses.dataclass
class Kind:
    name: str
    subnet: int         # hosts of this kind are 127.0.<subnet>.<i>
    server: str         # "sshd", a scripted listener, "refused" or "unanswered"
    code: int
    success: bool = False
    text: str = None    # the exact result, or
    prefix: str = None  # its first bytes
    took: tuple = (0.0, DEADLINE + MARGIN)  # bounds of end - start, seconds
    nominal: float = 0.5                    # expected duration, for the run's bound
    copies: int = 3


def _unable(*methods):
    return (HANDSHAKE_FAILED + "ssh: unable to authenticate, attempted methods "
            f"[{' '.join(methods)}], no supported methods remain")


KINDS = [
    Kind("healthy", 1, "sshd", 0, True, text="ok", copies=6),
    Kind("signalled", 2, "sshd", 143, text="before"),
    Kind("dropped", 3, "sshd", 0, prefix="streaming\nstreaming\n"),
    Kind("big", 4, "sshd", 0, True, took=(0.0, DEADLINE + BIG_MARGIN), nominal=3, copies=1),
    Kind("endless", 5, "sshd", -4, text="started\ntimed out.",
         took=(DEADLINE - 0.1, DEADLINE + MARGIN), nominal=DEADLINE),
    Kind("wrong-key", 6, "sshd", -2, text=_unable("none", "publickey")),
    Kind("unknown-key", 7, "sshd", -2, prefix=HANDSHAKE_FAILED + "knownhosts: key is unknown"),
    Kind("changed-key", 8, "sshd", -2, prefix=HANDSHAKE_FAILED + "knownhosts: key mismatch"),
    Kind("refused", 9, "refused", -1),
    # -1 proves the dial limit fired first; the loop of a sanitizer build may run it late.
    Kind("unanswered", 0, "unanswered", -1, took=(7.5, DEADLINE + MARGIN), nominal=8),
    Kind("silent", 10, "silent", -3, text="timed out. exited with connect",
         took=(DEADLINE - 0.1, DEADLINE + MARGIN), nominal=DEADLINE),
    Kind("closed", 11, "close", -2, text=HANDSHAKE_FAILED + "EOF"),
    Kind("closed-mid-handshake", 12, "close-after-banner", -2, text=HANDSHAKE_FAILED + "EOF"),
    Kind("garbage", 13, "garbage", -2, prefix=HANDSHAKE_FAILED),
    Kind("session-refused", 14, "refuse-session", 0, text=""),
    Kind("hang", 15, "hang", -4, text="timed out.",
         took=(DEADLINE - 0.1, DEADLINE + MARGIN), nominal=DEADLINE),
]
KIND = {k.name: k for k in KINDS}


def command(marks):
    """One command for the whole fleet; sshd hosts act by the address they were reached at."""
    return (
        "set -- $SSH_CONNECTION; case $3 in "
        "127.0.2.*) echo before; kill -TERM $$;; "
        # The session's own sshd process dies while output streams.
        f"127.0.3.*) echo $$ > {marks}/stream-$$.pid; (sleep 1; kill -KILL $PPID) & "
        "while :; do echo streaming; sleep 0.02; done;; "
        f"127.0.4.*) head -c {BIG} /dev/zero | tr '\\0' x;; "
        f"127.0.5.*) echo started; echo $$ > {marks}/endless-$$.pid; exec sleep 900;; "
        "*) echo ok;; esac")


@dataclasses.dataclass
class FaultNet:
    net: PrivateNet
    home: object
    marks: object
    ports: dict          # scripted listener -> port
    records: ServerRecords
    user: str

    def address(self, kind, i):
        if kind.server == "unanswered":
            return f"10.255.255.{i + 1}"
        ip = f"127.0.{kind.subnet}.{i + 1}"
        if kind.server == "sshd":
            return f"{ip}:{SSHD_PORT}"
        if kind.server == "refused":
            return f"{ip}:{REFUSED_PORT}"
        return f"{ip}:{self.ports[kind.server]}"

    def fleet(self, full=True):
        """(address, kind) pairs, kinds interleaved so that any slice mixes them."""
        out = []
        rounds = max(k.copies for k in KINDS) if full else 1
        for i in range(rounds):
            for k in KINDS:
                if i < (k.copies if full else 1):
                    out.append((self.address(k, i), k))
        return out

    def kill_remote_commands(self):
        for p in self.marks.glob("*.pid"):
            try:
                os.kill(int(p.read_text()), signal.SIGKILL)
            except (ValueError, ProcessLookupError, PermissionError):
                pass
            p.unlink()


@pytest.fixture(scope="module")
def faultnet(bed, sshd, keys, test_user):
    d = bed / "faults"
    d.mkdir()
    os.chmod(d, 0o755)
    marks = d / "marks"
    marks.mkdir()
    os.chmod(marks, 0o1777)
    try:
        net = PrivateNet(blackholes=[UNANSWERED_NET])
    except RuntimeError as e:
        bed_unavailable(str(e))
    try:
        # The bed's sshd keys and authorized keys; hosts of subnet 6 accept no key at all.
        cfg = sshd.config(SSHD_PORT, "none", listen=("0.0.0.0",))
        cfg = cfg.replace("LogLevel DEBUG3", "LogLevel ERROR")
        cfg = cfg.replace("MaxStartups 200:30:400", "MaxStartups 1000:30:2000")
        cfg += f"Match LocalAddress 127.0.{KIND['wrong-key'].subnet}.0/24\n" \
               "  AuthorizedKeysFile none\n"
        (d / "sshd_config").write_text(cfg)
        check = subprocess.run([SSHD, "-t", "-f", str(d / "sshd_config")],
                               capture_output=True, text=True)
        if check.returncode:
            bed_unavailable(f"sshd rejects its configuration: {check.stderr.strip()}")
        net.popen([SSHD, "-D", "-f", d / "sshd_config", "-E", d / "sshd.log"])
        if not net.banner("127.0.0.1", SSHD_PORT):
            bed_unavailable("sshd did not start in the namespace: "
                            + (d / "sshd.log").read_text(errors="replace")[-2000:])

        _, ports, scripted_pub, records = start_scripted(
            d, SCRIPTED, args=["--address", "0.0.0.0"], popen=net.popen,
            what="scripted servers in the namespace")

        # Patterns for whole subnets; subnet 7 is known nowhere, subnet 8 with other keys.
        lines = []
        for k in KINDS:
            if k.server == "sshd" and k.name not in ("unknown-key", "changed-key"):
                lines += known_hosts_lines([f"[127.0.{k.subnet}.*]:{SSHD_PORT}"],
                                           sshd.host_pubs)
        lines += known_hosts_lines([f"[127.0.{KIND['changed-key'].subnet}.*]:{SSHD_PORT}"],
                                   [keys[n].pub for n in ("ed25519", "ecdsa256", "rsa")])
        lines += known_hosts_lines([f"[127.0.*.*]:{p}" for p in ports.values()],
                                   [scripted_pub])
        home = Home(d / "home").write_known_hosts(lines)
        home.write_key(keys["ed25519"].data)
        fn = FaultNet(net, home, marks, ports, records, test_user)
        yield fn
        fn.kill_remote_commands()
    finally:
        net.stop()


def check_record(rec, kind, address):
    """One host's record against what its kind must give."""
    where = f"{kind.name} {address}: {str(rec)[:300]}"
    result = rec["result"]
    if kind.name == "big" and rec["exit_code"] == -4:
        # 100 MB through sshd on two shared cores can outlast the 10 s deadline: then
        # what had arrived, whole, and the timeout text.
        assert rec["success"] is False, where
        assert result.endswith("\ntimed out.") and 0 < len(result) - 11 < BIG, where
        assert result.count("x") == len(result) - 11, where
        kind = dataclasses.replace(kind, took=(DEADLINE - 0.1, DEADLINE + BIG_MARGIN))
        result = None
    else:
        assert (rec["success"], rec["exit_code"]) == (kind.success, kind.code), where
    if result is None:
        pass
    elif kind.name == "big":
        assert len(result) == BIG and result.count("x") == BIG, where
    elif kind.name == "refused":
        assert result == f"dial tcp {address}: connect: connection refused", where
    elif kind.name == "unanswered":
        assert result == f"dial tcp {address}:22: i/o timeout", where
    elif kind.text is not None:
        assert result == kind.text, where
    else:
        assert result.startswith(kind.prefix), where
    if kind.name == "dropped":
        # Whole lines as streamed, the last one possibly cut by the drop.
        lines = result.split("\n")
        assert all(line == "streaming" for line in lines[:-1]), where
        assert "streaming".startswith(lines[-1]), where
    if kind.name == "garbage":
        assert result != HANDSHAKE_FAILED + "EOF", where
    connected = rec["connect_time"] != ZERO_TIME
    if kind.code in (-1, -2):
        assert rec["connect_time"] == rec["end_time"], where
    if kind.code == -3:
        assert not connected, where
    took = check_times(rec, connected=connected)
    lo, hi = kind.took
    assert lo <= took <= hi, f"took {took:.2f}s, not in [{lo}, {hi}]: {where}"


def report_allowance(report):
    """Time to encode, write and read a report this big on a busy two-core machine (a
    sanitizer build encodes 100 MB of JSON in tens of seconds)."""
    return len(report) / 2e6


def run_bound(fleet, parallel, report):
    """How long the whole run may take: a greedy schedule of the hosts' nominal times, then
    the report."""
    times = [k.nominal + 0.5 for _, k in fleet]
    # Doubled: the 100 MB host and the sshd side share two cores with everything else on a CI
    # machine; each host's own deadline is checked exactly in check_record.
    return 2 * (sum(times) / parallel + max(times) + 5 + report_allowance(report))


# ------------------------------------------------------------ the fault matrix


@pytest.mark.parametrize("parallel,kill", [(1, False), (4, True), (200, False), (200, True)],
                         ids=["p1", "p4-kill", "p200", "p200-kill"])
def test_fault_matrix(faultnet, parallel, kill):
    fleet = faultnet.fleet(full=parallel > 1)
    kinds = dict(fleet)
    mark = faultnet.records.mark()
    args = ["-j", "-d", "-t", DEADLINE, "-p", parallel, "-l", faultnet.user] + \
        (["-k"] if kill else []) + ["-H", " ".join(kinds), command(faultnet.marks)]
    try:
        r = run_vorn(args, faultnet.home, join_netns=faultnet.net.pid, timeout=300)
        recs = parse_json_report(r)
        got = [x["address"] for x in recs]
        assert sorted(got) == sorted(kinds) and len(got) == len(set(got)), str(r)[:2000]
        for rec in recs:
            check_record(rec, kinds[rec["address"]], rec["address"])
        assert r.err == b"", str(r)[:2000]
        bound = run_bound(fleet, parallel, r.out)
        assert r.elapsed <= bound, f"run took {r.elapsed:.1f}s, bound {bound:.1f}s"
        big = [x for x in recs if kinds[x["address"]].name == "big"][0]
        print(f"-p {parallel}{' -k' if kill else ''}: {len(recs)} hosts in {r.elapsed:.1f}s "
              f"(bound {bound:.1f}s); 100 MB host: exit code "
              f"{big['exit_code']}, {len(big['result'])} bytes")

        # With -k the endless commands were killed; without it they outlive the run.
        endless = [int(p.read_text()) for p in faultnet.marks.glob("endless-*.pid")]
        assert len(endless) == sum(1 for k in kinds.values() if k.name == "endless")
        if kill:
            assert wait_until(lambda: not any(pid_alive(p) for p in endless), 15), endless
        else:
            assert all(pid_alive(p) for p in endless), endless
        hangs = sum(1 for k in kinds.values() if k.name == "hang")
        assert len(faultnet.records.wait_for(mark, listener="hang", event="lost")) >= 1
        assert wait_until(lambda: len(faultnet.records.since(
            mark, listener="hang", event="lost")) == hangs, 5)
        signals = [x["signal"] for x in faultnet.records.since(mark, listener="hang",
                                                               event="signal")]
        assert signals == (["KILL"] * hangs if kill else []), signals
        # No session was opened where the handshake failed.
        for name in ("silent", "close", "close-after-banner", "garbage"):
            assert faultnet.records.since(mark, listener=name, event="session") == []
    finally:
        faultnet.kill_remote_commands()


# ------------------------------------------------ signals at random moments


def vorn_threads(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except FileNotFoundError:
        return 0


class ThreadSampler:
    """Counts the threads of a process every few milliseconds until it ends."""

    def __init__(self, pid):
        self.pid, self.peak, self.samples = pid, 0, 0
        self._stop = threading.Event()
        self._t = threading.Thread(target=self._run, daemon=True)
        self._t.start()

    def _run(self):
        while not self._stop.is_set() and pid_alive(self.pid):
            self.peak = max(self.peak, vorn_threads(self.pid))
            self.samples += 1
            time.sleep(0.01)

    def stop(self):
        self._stop.set()
        self._t.join(5)


def processes_of_home(home):
    """Pids of processes whose environment names this home (all of them started by us)."""
    needle = f"HOME={home}".encode() + b"\0"
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if needle in f.read() + b"\0":
                    found.append(int(entry))
        except OSError:
            continue
    return [p for p in found if pid_alive(p)]


# Threads of vorn: main, signal watcher, one loop per core (names are looked up on the loops).
THREAD_BOUND = 2 * os.cpu_count() + 7
SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGQUIT]
TRIALS = 6
PROMPT_END = 8  # every host ends this soon after the signal


@pytest.mark.parametrize("trial", range(TRIALS))
def test_signal_at_a_random_moment(faultnet, trial):
    rng = random.Random(4242 + trial)
    sig = SIGNALS[trial % len(SIGNALS)]
    parallel = (200, 4)[trial % 2]
    delay = rng.uniform(0.0, DEADLINE + 1)
    fleet = faultnet.fleet()
    kinds = dict(fleet)
    assert len(kinds) > THREAD_BOUND
    args = ["-j", "-d", "-t", DEADLINE, "-p", parallel, "-l", faultnet.user,
            "-H", " ".join(kinds), command(faultnet.marks)]
    v = LiveVorn(args, faultnet.home, join_netns=faultnet.net.pid)
    sampler = ThreadSampler(v.pid)
    try:
        v.start_reading()
        time.sleep(delay)
        signalled = time.monotonic()
        if v.alive():
            v.signal(sig)
        r = v.finish(timeout=120)
    finally:
        v.kill()
        sampler.stop()
        faultnet.kill_remote_commands()
    info = f"trial {trial}: {signal.Signals(sig).name} after {delay:.2f}s at -p {parallel}"
    assert (r.rc, r.err) == (0, b""), f"{info}\n{str(r)[:2000]}"
    ended_after = r.elapsed - (signalled - v.started)
    assert ended_after < PROMPT_END + report_allowance(r.out), \
        f"{info}: ended {ended_after:.2f}s after the signal, report {len(r.out)} bytes"
    recs = parse_json_report(r)
    got = [x["address"] for x in recs]
    assert sorted(got) == sorted(kinds) and len(got) == len(set(got)), info
    killed = 0
    for rec in recs:
        if rec["exit_code"] == -5:
            killed += 1
            assert (rec["success"], rec["result"], rec["connect_time"]) == \
                (False, "killed by signal", ZERO_TIME), f"{info}: {rec}"
        else:
            check_record(rec, kinds[rec["address"]], rec["address"])
    # Nothing of vorn remains: not the process, nor anything it started.
    assert not pid_alive(v.pid), info
    assert wait_until(lambda: processes_of_home(faultnet.home) == [], 15), \
        f"{info}: left behind {processes_of_home(faultnet.home)}"
    assert 0 < sampler.peak <= THREAD_BOUND, f"{info}: {sampler.peak} threads"
    print(f"{info}: {killed} of {len(recs)} killed, peak {sampler.peak} threads "
          f"in {sampler.samples} samples, ended {ended_after:.2f}s after the signal")


# --------------------------------------------------------------- broken pipe


def test_head_one_on_the_fleet(faultnet):
    fleet = faultnet.fleet()
    kinds = dict(fleet)
    cmd = in_netns_of(faultnet.net.pid, [
        "setpriv", f"--reuid={VORN_UID}", f"--regid={VORN_UID}", "--clear-groups",
        str(vorn_bin()), "-d", "-t", str(DEADLINE), "-l", faultnet.user,
        "-H", " ".join(kinds), command(faultnet.marks)])
    vorn = subprocess.Popen(cmd, env=_env(faultnet.home, None), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)
    head = subprocess.Popen(["head", "-1"], stdin=vorn.stdout, stdout=subprocess.PIPE)
    vorn.stdout.close()
    started = time.monotonic()
    try:
        out, _ = head.communicate(timeout=DEADLINE + 20)
        vorn.wait(timeout=DEADLINE + 20)
        err = vorn.stderr.read()
    finally:
        for p in (vorn, head):
            if p.poll() is None:
                p.kill()
                p.wait()
        faultnet.kill_remote_commands()
    assert re.fullmatch(rb"\[1\] \d+s \[(true|false):-?\d+\] \S+ \n", out), out
    # The next line went to a pipe nobody reads: the broken pipe's default action.
    assert vorn.returncode == -signal.SIGPIPE, (vorn.returncode, err)
    assert time.monotonic() - started < DEADLINE + MARGIN + 5
