"""The process in a hostile setting: closed or non-blocking standard descriptors,
endless files, huge limits, refused descriptors, and commands no server accepts."""

import json
import os
import re
import select
import signal
import socket
import subprocess
import threading
import time

import pytest

from bed import VORN_UID, sanitizer_build, vorn_bin
from loopback_servers import free_port
from reports import parse_text_report
from runners import LiveVorn, _env, run_one, run_vorn

HANDSHAKE_FAILED = "ssh: handshake failed: "

# Ample for a run whose hosts answer at once, on a machine that stalls for a while.
RUN_LIMIT = 60


@pytest.fixture
def shome(make_home, sshd, keys):
    return make_home(sshd.known_hosts(), keys["ed25519"].data)


def vorn_cmd(args, prefix=(), uid=VORN_UID):
    """vorn as `uid`, with `prefix` (e.g. prlimit) in front of setpriv."""
    return [*prefix, "setpriv", f"--reuid={uid}", f"--regid={uid}",
            "--clear-groups", str(vorn_bin()), *map(str, args)]


def finish(proc, timeout=RUN_LIMIT):
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        pytest.fail(f"vorn did not end within {timeout}s: {proc.args!r}\n"
                    f"stdout {out!r}\nstderr {err!r}", pytrace=False)
    return proc.returncode, out or b"", err or b""


# ------------------------------------------------- closed standard descriptors

# A daemon or scheduler may start us with 0, 1 (and 2) closed: the run must end normally,
# its report in the output file when one is given.
CLOSED = [
    ("stdin+stdout", "<&- >&-", False),
    ("stdin+stdout, -O", "<&- >&-", True),
    ("all three, -O", "<&- >&- 2>&-", True),
]


@pytest.mark.parametrize("closes,to_file", [c[1:] for c in CLOSED], ids=[c[0] for c in CLOSED])
@pytest.mark.parametrize("target", ["sshd", "refused"])
def test_closed_standard_descriptors(shome, sshd, closes, to_file, target):
    if target == "sshd":
        addr, want = sshd.addr, (True, 0, b"\nreached")
    else:
        # A host that ends at once leaves its loop without a timer: nothing but the wake-up
        # descriptor could end the loop's wait.
        addr = f"127.0.0.1:{free_port()}"
        want = (False, -1, f"\ndial tcp {addr}: connect: connection refused".encode())
    out_file = shome.file("report.txt")
    args = ["-d", "-l", "root", "-H", addr]
    if to_file:
        args += ["-O", out_file]
    args.append("echo reached")
    cmd = ["sh", "-c", f'exec "$@" {closes}', "sh", *vorn_cmd(args)]
    proc = subprocess.Popen(cmd, env=_env(shome, None), stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                            start_new_session=True)
    rc, _, err = finish(proc)
    assert (rc, err) == (0, b""), (rc, err)
    if to_file:
        recs = parse_text_report(out_file.read_bytes())
        assert [(r.address, r.success, r.exit_code, r.result) for r in recs] == [(addr, *want)]


# ------------------------------------------------------ non-blocking stdout

def run_to_nonblocking_pipe(args, home):
    """Runs vorn with standard output on a non-blocking pipe that is read slowly."""
    r, w = os.pipe()
    os.set_blocking(w, False)
    proc = subprocess.Popen(vorn_cmd(args), env=_env(home, None), stdout=w,
                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                            start_new_session=True)
    os.close(w)
    chunks = []
    deadline = time.monotonic() + RUN_LIMIT
    try:
        # Slow enough that the pipe is full whenever vorn writes a large piece.
        while time.monotonic() < deadline:
            if not select.select([r], [], [], 1)[0]:
                continue
            data = os.read(r, 8192)
            if not data:
                break
            chunks.append(data)
            time.sleep(0.002)
    finally:
        os.close(r)
    rc, _, err = finish(proc)
    return rc, b"".join(chunks), err


ADDRS = ["{sshd.addr}", "{sshd.addr6}", "localhost:{sshd.port}"]
BIG = 300_000  # bytes of output per host: the report is several hundred KB


@pytest.mark.parametrize("mode", ["json", "text"])
def test_nonblocking_stdout_loses_nothing(shome, sshd, mode):
    addrs = [a.format(sshd=sshd) for a in ADDRS]
    command = f"head -c {BIG} /dev/zero | tr '\\0' x"
    args = ["-d", "-l", "root", "-H", " ".join(addrs), command]
    if mode == "json":
        args.insert(0, "-j")
    rc, out, err = run_to_nonblocking_pipe(args, shome)
    assert (rc, err) == (0, b""), (rc, err, len(out))
    if mode == "json":
        assert out.endswith(b"]\n") and out.count(b"\n") == 1, len(out)
        recs = json.loads(out)
        got = sorted((x["address"], x["success"], x["result"]) for x in recs)
        assert got == sorted((a, True, "x" * BIG) for a in addrs)
    else:
        recs = parse_text_report(out)
        got = sorted((x.address, x.success, x.result) for x in recs)
        assert got == sorted((a, True, b"\n" + b"x" * BIG) for a in addrs)


# ------------------------------------------------------------- endless files

def test_endless_key_file_is_refused(shome, sshd, tmp_path):
    big = shome.file("big_key")
    os.truncate(big, (1 << 20) + 1)  # sparse: no disk used
    for path in ["/dev/zero", str(big)]:
        r = run_vorn(["-K", path, "-l", "root", "-H", sshd.addr, "true"], shome)
        assert (r.rc, r.out) == (1, b""), str(r)
        assert r.err == f"read {path}: file too large (a private key is at most 1 MiB)\n" \
            .encode(), str(r)


@pytest.mark.parametrize("kind", ["dev-zero-symlink", "sparse-file"])
def test_endless_known_hosts_fails_the_host(shome, sshd, kind):
    kh = shome.known_hosts
    if kind == "sparse-file":
        os.truncate(kh, (256 << 20) + 1)
    else:
        kh.unlink()
        # Made after the home is set up: its owner fix-up would follow the link.
        kh.symlink_to("/dev/zero")
    _, rec = run_one(["-d", "-l", "root", "echo reached"], shome, sshd.addr)
    assert (rec["success"], rec["exit_code"], rec["result"]) == (
        False, -2, f"{HANDSHAKE_FAILED}knownhosts: key is unknown for [127.0.0.1]:{sshd.port}: "
        f"cannot read {shome}/.ssh/known_hosts: file too large "
        "(a known_hosts file is at most 256 MiB)"), rec


# -------------------------------------------------------------- huge limits

@pytest.mark.parametrize("timeout", ["9223372036", "9223372037", "9223372036854775807"])
def test_huge_timeout_lets_the_command_run(shome, sshd, timeout):
    _, rec = run_one(["-d", "-t", timeout, "-l", "root", "sleep 1; echo reached"], shome,
                     sshd.addr)
    assert (rec["success"], rec["exit_code"], rec["result"]) == (True, 0, "reached"), rec


def test_huge_interval_pauses(shome, sshd):
    # -p 1, two hosts: after the first, a pause "forever" (as long as can be represented);
    # the run is then cancelled, and the second host is reported killed without a dial.
    huge = "9223372036854775807"
    v = LiveVorn(["-d", "-p", "1", "-I", huge, "-t", huge, "-l", "root",
                  "-H", f"{sshd.addr} {sshd.addr6}", "echo reached"], shome)
    try:
        assert v.wait_out(lambda o: o.count(b"\n[") >= 1 or o.count(b"reached") >= 1,
                          RUN_LIMIT), v.out()
        # Well past the quick first host: the second would be done by now without a pause.
        time.sleep(3)
        assert v.alive()
        first = parse_text_report(v.out())
        assert [(x.address, x.exit_code) for x in first] == [(sshd.addr, 0)]
        v.signal(signal.SIGINT)
        r = v.finish(timeout=RUN_LIMIT)
    finally:
        v.kill()
    assert (r.rc, r.err) == (0, b""), str(r)
    recs = parse_text_report(r.out)
    assert [(x.address, x.exit_code) for x in recs] == [(sshd.addr, 0), (sshd.addr6, -5)]


# ------------------------------------------------------ refused start-up calls

class Listener:
    """A TCP listener that counts connections and answers each with a banner and a close."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.count = 0
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    @property
    def addr(self):
        return f"127.0.0.1:{self.sock.getsockname()[1]}"

    def _serve(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            self.count += 1
            try:
                c.sendall(b"SSH-2.0-test\r\n")
            finally:
                c.close()

    def close(self):
        self.sock.shutdown(socket.SHUT_RDWR)
        self.sock.close()


# A uid of its own for the thread limit, which counts every process of the uid.
NPROC_UID = 42431

LIMITS = {
    # Descriptors from just above the standard three upward.
    "nofile": (range(4, 4 + 2 * (os.cpu_count() or 1) + 8),
               rb"^(epoll_create1|eventfd|epoll_ctl|signalfd|open \S+): too many open files\n$"),
    # Threads: with a limit of n, the process may have n - 1 besides its first.
    "nproc": (range(2, 2 * (os.cpu_count() or 1) + 12),
              rb"^(resolver|event loop|signal watcher) thread: "
              rb"resource temporarily unavailable\n$"),
}


@pytest.mark.parametrize("limit", LIMITS)
def test_refused_start_up_ends_cleanly(shome, limit):
    """Limits rising from the smallest: each run either ends at start-up with status 1 and
    the refused call on stderr before any host is contacted, or runs normally; the smallest
    limit must be a start-up failure."""
    if sanitizer_build():
        # They start threads, and check memory through a pipe of their own: near the limits
        # they fail themselves and report errors that are not the program's.
        pytest.skip("the sanitizer runtimes need descriptors and threads of their own")
    limits, failure = LIMITS[limit]
    uid = VORN_UID
    if limit == "nproc":
        uid = NPROC_UID
        for p in [shome.path, *shome.path.rglob("*")]:
            os.chown(p, uid, uid, follow_symlinks=False)
    listener = Listener()
    outcomes = []
    try:
        for n in limits:
            before = listener.count
            proc = subprocess.Popen(
                vorn_cmd(["-j", "-d", "-t", "10", "-l", "root", "-H", listener.addr, "true"],
                         prefix=["prlimit", f"--{limit}={n}:{n}", "--"], uid=uid),
                env=_env(shome, None), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                stdin=subprocess.DEVNULL, start_new_session=True)
            rc, out, err = finish(proc)
            if rc == 1:
                assert re.match(failure, err), (n, err)
                assert out == b"", (n, out)
                time.sleep(0.2)
                assert listener.count == before, (n, "contacted a host")
                outcomes.append("start-up")
                continue
            assert rc == 0 and err == b"", (n, rc, err)
            assert [x["address"] for x in json.loads(out)] == [listener.addr]
            outcomes.append("run")
            break
    finally:
        listener.close()
    assert outcomes[0] == "start-up", outcomes
    assert outcomes[-1] == "run", outcomes


# ------------------------------------------------------------ NUL in command

def test_command_with_nul_is_refused(shome, sshd):
    mark = sshd.log_mark()
    r = run_vorn(["-l", "root", "-H", sshd.addr], shome, stdin=b"echo first\0echo second\n")
    assert (r.rc, r.out, r.err) == (1, b"", b"command contains a NUL byte\n"), str(r)
    time.sleep(0.2)
    assert "Connection from" not in sshd.log_since(mark)
