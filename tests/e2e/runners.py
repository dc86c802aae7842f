"""Running vorn: to its end (run_vorn and its -j forms) or in the background (LiveVorn),
as another uid, in other namespaces, with terminals for a typed password or for colours."""

import dataclasses
import errno
import fcntl
import os
import shlex
import struct
import subprocess
import termios
import threading
import time
import tty

import pytest

from bed import VORN_UID, vorn_bin
from processes import wait_until
from reports import parse_json_report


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
             password=None, tty_stdout=False, uid=VORN_UID, join_netns=None, mounts=None,
             binary=None, join_mountns=None):
    """Runs vorn (or `binary`, a program of the same build) as `uid` with HOME=home and
    returns a VornRun.

    stdin:      bytes for standard input (default: empty, not a terminal)
    env:        extra environment; a value None removes the variable
    netns:      (set-up, tear-down) shell texts: vorn then runs in a fresh network
                namespace made with `unshare -n`, between the two
    join_netns: pid of a process whose network namespace vorn runs in (nsenter)
    join_mountns: pid of a process whose mount namespace vorn runs in (nsenter)
    mounts:     {path: replacement}: vorn (and the netns texts) run in a private mount
                namespace where each file `path` shows the file `replacement`
    password:   standard input is a pseudo-terminal on which this text and a
                newline are typed once the program has switched echo off
    tty_stdout: standard output is a pseudo-terminal in raw mode, so the bytes
                read from it are exactly those written (colour tests)
    """
    cmd = [str(binary or vorn_bin()), *map(str, args)]
    if uid is not None:
        cmd = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", *cmd]
    if netns is not None:
        setup, teardown = netns
        script = f'{setup}\n"$@"\nrc=$?\n{teardown}\nexit $rc\n'
        cmd = ["unshare", "-n", "sh", "-c", script, "netns", *cmd]
    cmd = in_netns_of(join_netns, in_mount_ns(mounts, cmd))
    if join_mountns is not None:
        cmd = ["nsenter", "-t", str(join_mountns), "-m", "--", *cmd]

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


class LiveVorn:
    """vorn started in the background, for tests that act while it runs (signals).

    Standard output is a pipe, read only once start_reading() is called (so a
    test can leave vorn blocked in a write), or a raw pseudo-terminal read at
    once. Standard error is always read: a pipe, or a raw pseudo-terminal with
    tty_stderr (tty_columns wide, when given).
    """

    def __init__(self, args, home, *, env=None, tty_stdout=False, uid=VORN_UID,
                 join_netns=None, mounts=None, binary=None, tty_stderr=False,
                 tty_columns=None):
        self.cmd = [str(binary or vorn_bin()), *map(str, args)]
        if uid is not None:
            self.cmd = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups",
                        *self.cmd]
        self.cmd = in_netns_of(join_netns, in_mount_ns(mounts, self.cmd))
        self._out, self._err = [], []
        self._readers = []
        self._master = self._err_master = None
        kw = dict(env=_env(home, env), stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                  start_new_session=True)
        slave = err_slave = None
        if tty_stdout:
            self._master, slave = os.openpty()
            tty.setraw(slave)
            kw["stdout"] = slave
        else:
            kw["stdout"] = subprocess.PIPE
        if tty_stderr:
            self._err_master, err_slave = os.openpty()
            tty.setraw(err_slave)
            kw["stderr"] = err_slave
            if tty_columns is not None:
                self.resize(tty_columns)
        self.started = time.monotonic()
        self.proc = subprocess.Popen(self.cmd, **kw)
        for fd in (slave, err_slave):
            if fd is not None:
                os.close(fd)
        self._spawn(self._err_master if tty_stderr else self.proc.stderr.fileno(), self._err)
        if tty_stdout:
            self._spawn(self._master, self._out)

    def _spawn(self, fd, sink):
        t = threading.Thread(target=_drain, args=(fd, sink), daemon=True)
        t.start()
        self._readers.append(t)

    @property
    def pid(self):
        return self.proc.pid

    def resize(self, columns, rows=24):
        """Gives the terminal on standard error (tty_stderr) a size."""
        fcntl.ioctl(self._err_master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))

    def err(self):
        return b"".join(list(self._err))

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
            for name in ("_master", "_err_master"):
                if getattr(self, name) is not None:
                    os.close(getattr(self, name))
                    setattr(self, name, None)
        return VornRun(self.proc.returncode, self.out(), b"".join(self._err), elapsed,
                       self.cmd)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
