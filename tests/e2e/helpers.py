"""Shared helpers of the end-to-end suite: running vorn, homes, records, times."""

import dataclasses
import datetime
import errno
import json
import os
import pathlib
import re
import select
import shlex
import socket
import subprocess
import termios
import threading
import time
import tty

import pytest

E2E_DIR = pathlib.Path(__file__).resolve().parent
REPO = E2E_DIR.parents[1]

# vorn runs as a uid with no passwd entry, so the program has to take HOME and
# USER from the environment, and nothing of the machine's own ~/.ssh is reachable.
VORN_UID = 4242

# Keys of a JSON result record, in the order vorn writes them.
RESULT_KEYS = ["id", "address", "success", "exit_code", "result",
               "start_time", "connect_time", "end_time"]
ZERO_TIME = "0001-01-01T00:00:00Z"

# ECMA-48 sequences as vorn paints them.
YELLOW = b"\x1b[33m"
GREEN = b"\x1b[32m"
RED = b"\x1b[31m"
RESET = b"\x1b[0m"


def in_ci():
    return os.environ.get("CI") == "true"


def bed_unavailable(why):
    """A part of the test bed cannot be set up: under CI that is a failure."""
    if in_ci():
        pytest.fail(f"test bed unavailable under CI: {why}", pytrace=False)
    pytest.skip(f"test bed unavailable: {why}")


def vorn_bin():
    path = pathlib.Path(os.environ.get("VORN_BIN", REPO / "build" / "vorn"))
    if not (path.is_file() and os.access(path, os.X_OK)):
        pytest.fail(f"vorn binary not found at {path}: build it or set VORN_BIN",
                    pytrace=False)
    return path


def sanitizer_build():
    """The binary under test is an AddressSanitizer or ThreadSanitizer build."""
    cache = pathlib.Path(os.environ.get("VORN_BUILD_DIR", "")) / "CMakeCache.txt"
    return cache.is_file() and re.search(r"^VORN_SANITIZE:\w+=(address|thread)$",
                                         cache.read_text(), re.M) is not None


def run(cmd, **kw):
    """A set-up command that must succeed; its output is shown when it does not."""
    kw.setdefault("capture_output", True)
    proc = subprocess.run(cmd, **kw)
    if proc.returncode != 0:
        raise RuntimeError(f"{cmd!r} exited {proc.returncode}: "
                           f"{proc.stdout!r} {proc.stderr!r}")
    return proc


# ------------------------------------------------------------------ networking


def free_port(*families):
    """A TCP port that is free on the loopback address of every family given."""
    families = families or (socket.AF_INET,)
    for _ in range(50):
        first = socket.socket(families[0], socket.SOCK_STREAM)
        first.bind(("127.0.0.1" if families[0] == socket.AF_INET else "::1", 0))
        port = first.getsockname()[1]
        held = [first]
        try:
            for fam in families[1:]:
                s = socket.socket(fam, socket.SOCK_STREAM)
                held.append(s)
                s.bind(("127.0.0.1" if fam == socket.AF_INET else "::1", port))
            return port
        except OSError:
            continue
        finally:
            for s in held:
                s.close()
    raise RuntimeError("no free port")


def read_banner(host, port, timeout=0.5):
    """The first line a server sends on a new connection, or None."""
    try:
        with socket.create_connection((host, port), timeout=timeout) as s:
            return s.makefile("rb").readline()
    except OSError:
        return None


def wait_for_banner(host, port, deadline_s=10.0, proc=None):
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        if proc is not None and proc.poll() is not None:
            return None
        line = read_banner(host, port)
        if line and line.startswith(b"SSH-"):
            return line
        time.sleep(0.05)
    return None


# ----------------------------------------------------------------- known hosts


def host_pattern(host, port):
    """known_hosts form of a host: bare for port 22, else "[host]:port"."""
    return host if port == 22 else f"[{host}]:{port}"


def known_hosts_lines(hosts, pub_lines):
    """One line per (host pattern, public key); pub_lines are "type base64 [comment]"."""
    out = []
    for h in hosts:
        for pub in pub_lines:
            kind, b64 = pub.split()[:2]
            out.append(f"{h} {kind} {b64}")
    return out


# ----------------------------------------------------------------------- homes


class Home:
    """A throwaway home for the uid vorn runs as: .ssh/known_hosts and a key."""

    def __init__(self, path):
        self.path = pathlib.Path(path)
        self.ssh = self.path / ".ssh"
        self.ssh.mkdir(parents=True, exist_ok=True)
        self._fix()

    def _fix(self):
        for p in [self.path, *self.path.rglob("*")]:
            os.chown(p, VORN_UID, VORN_UID)
            os.chmod(p, 0o700 if p.is_dir() else 0o600)

    @property
    def known_hosts(self):
        return self.ssh / "known_hosts"

    def write_known_hosts(self, lines):
        self.known_hosts.write_text("".join(line + "\n" for line in lines))
        self._fix()
        return self

    def remove_known_hosts(self):
        self.known_hosts.unlink(missing_ok=True)
        return self

    def write_key(self, data, name="id_rsa"):
        """Puts key bytes in .ssh under name (id_rsa is vorn's default key)."""
        (self.ssh / name).write_bytes(data)
        self._fix()
        return self.ssh / name

    def file(self, name, data=b""):
        p = self.path / name
        p.write_bytes(data)
        self._fix()
        return p

    def __str__(self):
        return str(self.path)


# ------------------------------------------------------------------ running vorn


@dataclasses.dataclass
class VornRun:
    rc: int
    out: bytes
    err: bytes
    elapsed: float
    cmd: list

    def __iter__(self):  # rc, out, err = run_vorn(...)
        return iter((self.rc, self.out, self.err))

    def __str__(self):
        return (f"vorn run {self.cmd!r}\n  exit {self.rc} after {self.elapsed:.2f}s\n"
                f"  stdout {self.out!r}\n  stderr {self.err!r}")


def _env(home, env):
    base = {
        "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
        "HOME": str(home),
        "USER": "root",
        "LANG": "C.UTF-8",
        "TERM": "xterm",
    }
    for name, value in os.environ.items():  # sanitizer builds take options
        if name.endswith("SAN_OPTIONS") or name == "LLVM_SYMBOLIZER_PATH":
            base[name] = value
    for name, value in (env or {}).items():
        if value is None:
            base.pop(name, None)
        else:
            base[name] = value
    return base


def _drain(fd, sink):
    while True:
        try:
            data = os.read(fd, 65536)
        except OSError as e:  # EIO once every slave descriptor is closed
            if e.errno == errno.EIO:
                return
            raise
        if not data:
            return
        sink.append(data)


def _type_password(master, password, proc, wait_s=10.0):
    """Types the password once the program has switched echo off."""
    end = time.monotonic() + wait_s
    while time.monotonic() < end and proc.poll() is None:
        if not termios.tcgetattr(master)[3] & termios.ECHO:
            break
        time.sleep(0.01)
    os.write(master, password.encode() + b"\n")


def run_vorn(args, home, *, stdin=None, env=None, timeout=90, netns=None,
             password=None, tty_stdout=False, uid=VORN_UID, join_netns=None, mounts=None):
    """Runs vorn as `uid` with HOME=home and returns a VornRun.

    stdin:      bytes for standard input (default: empty, not a terminal)
    env:        extra environment; a value None removes the variable
    netns:      (set-up, tear-down) shell texts: vorn then runs in a fresh network
                namespace made with `unshare -n`, between the two
    join_netns: pid of a process whose network namespace vorn runs in (nsenter)
    mounts:     {path: replacement}: vorn (and the netns texts) run in a private mount
                namespace where each file `path` shows the file `replacement`
    password:   standard input is a pseudo-terminal on which this text and a
                newline are typed once the program has switched echo off
    tty_stdout: standard output is a pseudo-terminal in raw mode, so the bytes
                read from it are exactly those written (colour tests)
    """
    cmd = [str(vorn_bin()), *map(str, args)]
    if uid is not None:
        cmd = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", *cmd]
    if netns is not None:
        setup, teardown = netns
        script = f'{setup}\n"$@"\nrc=$?\n{teardown}\nexit $rc\n'
        cmd = ["unshare", "-n", "sh", "-c", script, "netns", *cmd]
    cmd = in_netns_of(join_netns, in_mount_ns(mounts, cmd))

    to_close = []
    master_in = master_out = None
    popen_kw = dict(env=_env(home, env), stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, start_new_session=True)
    if password is not None:
        master_in, slave = os.openpty()
        to_close.append(slave)
        popen_kw["stdin"] = slave
    elif stdin is not None:
        popen_kw["stdin"] = subprocess.PIPE
    else:
        popen_kw["stdin"] = subprocess.DEVNULL
    if tty_stdout:
        master_out, slave = os.openpty()
        tty.setraw(slave)
        to_close.append(slave)
        popen_kw["stdout"] = slave

    started = time.monotonic()
    proc = subprocess.Popen(cmd, **popen_kw)
    for fd in to_close:
        os.close(fd)
    tty_chunks = []
    reader = None
    if master_out is not None:
        reader = threading.Thread(target=_drain, args=(master_out, tty_chunks), daemon=True)
        reader.start()
    try:
        if master_in is not None:
            _type_password(master_in, password, proc)
        out, err = proc.communicate(stdin, timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        pytest.fail(f"vorn did not end within {timeout}s: {cmd!r}\n"
                    f"stdout {out!r}\nstderr {err!r}", pytrace=False)
    finally:
        elapsed = time.monotonic() - started
        if reader is not None:
            reader.join(10)
            os.close(master_out)
        if master_in is not None:
            os.close(master_in)
    if tty_stdout:
        out = b"".join(tty_chunks)
    return VornRun(proc.returncode, out, err, elapsed, cmd)


PROMPT = b"Enter Password: "


def in_mount_ns(mounts, cmd):
    """cmd run in a private mount namespace where each file `path` of {path: replacement}
    shows the file `replacement` (unchanged when there are none)."""
    if not mounts:
        return cmd
    binds = " && ".join(f"mount --bind {shlex.quote(str(new))} {shlex.quote(str(path))}"
                        for path, new in mounts.items())
    return ["unshare", "-m", "sh", "-c", f'{binds} && exec "$@"', "mountns", *cmd]


def in_netns_of(pid, cmd):
    """cmd run in the network namespace of process pid (unchanged when pid is None).

    nsenter joins a network namespace without forking, so the pid of the command
    started is the program's own.
    """
    if pid is None:
        return cmd
    return ["nsenter", "-t", str(pid), "-n", "--", *cmd]


def parse_json_report(run_, password_typed=False):
    """The records of a -j report; checks the report's shape on the way."""
    assert run_.rc == 0, str(run_)
    out = run_.out
    if password_typed:
        assert out.startswith(PROMPT + b"\n"), str(run_)
        out = out[len(PROMPT) + 1:]
    assert out.endswith(b"]\n") and out.count(b"\n") == 1, str(run_)
    records = json.loads(out)
    assert isinstance(records, list), str(run_)
    for i, rec in enumerate(records, 1):
        assert list(rec) == RESULT_KEYS, str(run_)
        assert rec["id"] == i, str(run_)
        check_failure_text(rec)
    return records


def check_failure_text(rec):
    """Every failure of vorn's own names its reason: no text ends where the reason should be."""
    text = rec["result"].rstrip("\n")
    if rec["exit_code"] < 0 and text:  # -q and some capture modes leave the text out
        assert not text.endswith(":") and not text.endswith(": "), \
            f"a failure without its reason: {rec!r}"


def run_vorn_json(args, home, **kw):
    """Runs vorn with -j; returns (VornRun, records by address)."""
    r = run_vorn(["-j", *args], home, **kw)
    records = parse_json_report(r, password_typed=kw.get("password") is not None)
    by_addr = {rec["address"]: rec for rec in records}
    assert len(by_addr) == len(records), str(r)
    return r, by_addr


def run_one(args, home, address, **kw):
    """Runs vorn with -j on one host and returns (VornRun, its record)."""
    r, by_addr = run_vorn_json(["-H", address, *args], home, **kw)
    assert list(by_addr) == [address], str(r)
    return r, by_addr[address]


# ----------------------------------------------------------------------- times


def parse_time(text):
    """RFC 3339 with up to nine fractional digits, as vorn writes it."""
    m = re.fullmatch(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d{1,9}))?"
                     r"(Z|[+-]\d\d:\d\d)", text)
    assert m, f"not an RFC 3339 timestamp: {text!r}"
    base = datetime.datetime.fromisoformat(m.group(1) + (
        "+00:00" if m.group(3) == "Z" else m.group(3)))
    frac = m.group(2) or ""
    assert not frac.endswith("0"), f"trailing zero in fraction: {text!r}"
    return base.timestamp() + (int(frac.ljust(9, "0")) / 1e9 if frac else 0.0)


def check_times(rec, connected=True):
    """start <= connect <= end, or a zero connect time when none was made."""
    start, end = parse_time(rec["start_time"]), parse_time(rec["end_time"])
    assert start <= end, rec
    if connected:
        conn = parse_time(rec["connect_time"])
        assert start <= conn <= end, rec
    else:
        assert rec["connect_time"] == ZERO_TIME, rec
    return end - start


# --------------------------------------------------------------- server records


class ServerRecords:
    """What the scripted servers wrote about their connections."""

    def __init__(self, path):
        self.path = pathlib.Path(path)

    def all(self):
        if not self.path.exists():
            return []
        with open(self.path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.endswith("\n")]

    def mark(self):
        return len(self.all())

    def since(self, mark, **match):
        return [r for r in self.all()[mark:]
                if all(r.get(k) == v for k, v in match.items())]

    def wait_for(self, mark, timeout=15.0, **match):
        """Records since mark that match, once at least one is there."""
        end = time.monotonic() + timeout
        while True:
            found = self.since(mark, **match)
            if found or time.monotonic() > end:
                return found
            time.sleep(0.05)


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie is dead for our purposes.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def processes_mentioning(text):
    """Pids of the processes (but this one) whose command line contains text."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            cmdline = (entry / "cmdline").read_bytes()
        except OSError:
            continue
        if text.encode() in cmdline:
            found.append(int(entry.name))
    return found


def wait_until(pred, timeout, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(step)
    return pred()


def select_readable(fd, timeout):
    r, _, _ = select.select([fd], [], [], timeout)
    return bool(r)


# ------------------------------------------------------------ text reports

# Header of a result line: "[id] took[ [date time]] [success:code] address ".
RESULT_HEADER = re.compile(
    rb"\[(\d+)\] (\d+)s(?: \[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\])? "
    rb"\[(true|false):(-?\d+)\] (\S+) ")
SGR = re.compile(rb"\x1b\[\d+m")


@dataclasses.dataclass
class TextRecord:
    id: int
    took: int          # whole seconds as printed
    datetime: str      # "YYYY-MM-DD HH:MM:SS" with --datetime, else None
    success: bool
    exit_code: int
    address: str
    result: bytes      # what follows "address ", without the line's final newline


def parse_text_report(out):
    """The result lines of an unpainted text report, in printed order.

    A record runs from its header to the newline before the next header (the
    output may span lines), so every byte of the report belongs to one record.
    """
    records = []
    pos = 0
    while pos < len(out):
        m = RESULT_HEADER.match(out, pos)
        assert m, f"no result header at byte {pos}: {out[pos:pos + 80]!r} in {out!r}"
        end = out.find(b"\n[", m.end())
        while end != -1 and not RESULT_HEADER.match(out, end + 1):
            end = out.find(b"\n[", end + 1)
        if end == -1:
            assert out.endswith(b"\n"), f"report does not end with a newline: {out!r}"
            end = len(out) - 1
        dt = m.group(3)
        records.append(TextRecord(int(m.group(1)), int(m.group(2)),
                                  dt.decode() if dt else None, m.group(4) == b"true",
                                  int(m.group(5)), m.group(6).decode(), out[m.end():end]))
        pos = end + 1
    return records


# ----------------------------------------------------------- vorn in background


class LiveVorn:
    """vorn started in the background, for tests that act while it runs (signals).

    Standard output is a pipe, read only once start_reading() is called (so a
    test can leave vorn blocked in a write), or a raw pseudo-terminal read at
    once. Standard error is always read.
    """

    def __init__(self, args, home, *, env=None, tty_stdout=False, uid=VORN_UID,
                 join_netns=None, mounts=None):
        self.cmd = [str(vorn_bin()), *map(str, args)]
        if uid is not None:
            self.cmd = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups",
                        *self.cmd]
        self.cmd = in_netns_of(join_netns, in_mount_ns(mounts, self.cmd))
        self._out, self._err = [], []
        self._readers = []
        self._master = None
        kw = dict(env=_env(home, env), stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                  start_new_session=True)
        slave = None
        if tty_stdout:
            self._master, slave = os.openpty()
            tty.setraw(slave)
            kw["stdout"] = slave
        else:
            kw["stdout"] = subprocess.PIPE
        self.started = time.monotonic()
        self.proc = subprocess.Popen(self.cmd, **kw)
        if slave is not None:
            os.close(slave)
        self._spawn(self.proc.stderr.fileno(), self._err)
        if tty_stdout:
            self._spawn(self._master, self._out)

    def _spawn(self, fd, sink):
        t = threading.Thread(target=_drain, args=(fd, sink), daemon=True)
        t.start()
        self._readers.append(t)

    @property
    def pid(self):
        return self.proc.pid

    def start_reading(self):
        if self._master is None and self.proc.stdout is not None and \
                len(self._readers) == 1:
            self._spawn(self.proc.stdout.fileno(), self._out)

    def out(self):
        return b"".join(list(self._out))

    def signal(self, sig):
        os.kill(self.proc.pid, sig)

    def alive(self):
        return self.proc.poll() is None

    def wait_out(self, pred, timeout):
        """Waits until pred(output so far) holds; returns whether it did."""
        self.start_reading()
        return wait_until(lambda: pred(self.out()), timeout)

    def finish(self, timeout=30):
        """Waits for the end and returns a VornRun (elapsed from the start)."""
        self.start_reading()
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            pytest.fail(f"vorn did not end within {timeout}s: {self.cmd!r}\n"
                        f"stdout {self.out()!r}\nstderr {b''.join(self._err)!r}",
                        pytrace=False)
        finally:
            elapsed = time.monotonic() - self.started
            for t in self._readers:
                t.join(10)
            if self._master is not None:
                os.close(self._master)
                self._master = None
        return VornRun(self.proc.returncode, self.out(), b"".join(self._err), elapsed,
                       self.cmd)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


# ------------------------------------------------------ scripted server processes


def start_scripted(d, listeners, *, args=(), popen=subprocess.Popen, what="scripted servers",
                   script="scripted.py"):
    """Starts servers/<script> with a fresh host key in folder d, serving `listeners`.

    Returns (process, {listener: port}, host public key line, ServerRecords). `popen`
    starts the process (e.g. inside a network namespace); its standard error goes to
    d/scripted.err, which is shown when the server does not come up.
    """
    d.mkdir(exist_ok=True)
    run(["ssh-keygen", "-q", "-N", "", "-t", "ed25519", "-f", str(d / "host_ed25519")])
    records = d / "records.jsonl"
    with open(d / "scripted.err", "wb") as err:
        proc = popen(["/usr/bin/python3", str(E2E_DIR / "servers" / script),
                      "--host-key", str(d / "host_ed25519"), "--records", str(records),
                      *map(str, args), *listeners],
                     stdout=subprocess.PIPE, stderr=err, stdin=subprocess.DEVNULL)
    ports = None
    if select_readable(proc.stdout.fileno(), 30):
        try:
            ports = json.loads(proc.stdout.readline())
        except ValueError:
            ports = None
    if not ports or set(ports) != set(listeners):
        stop_process(proc)
        bed_unavailable(f"{what} did not start: "
                        + (d / "scripted.err").read_text(errors="replace")[-2000:])
    pub = (d / "host_ed25519.pub").read_text().strip()
    return proc, ports, pub, ServerRecords(records)


def stop_process(proc, grace=10):
    """Terminates a server process, killing it if it outlasts the grace."""
    if proc.poll() is None:
        proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
