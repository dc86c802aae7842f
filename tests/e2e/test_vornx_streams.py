"""vornx's standard output and standard error against readers that go away or take nothing,
signals at every stage, and a terminal narrower than the status line. vornx keeps its exit
statuses (0, 1, 2, 130) and its promise to account for every host.

Same bed as test_vornx.py: web01 stands for 127.0.0.1 and db1 for ::1 in a private /etc/hosts.
"""

import fcntl
import os
import re
import select
import signal
import subprocess
import termios
import time

import pytest

from bed import VORN_UID
from processes import fifo_writer, wait_until
from runners import LiveVorn, _env, in_mount_ns
from test_password_prompt import _reading, terminal  # noqa: F401
from test_vornx import CLOSED, WHO, names, vornx_bin, xhome  # noqa: F401


def live(args, home, names, **kw):  # noqa: F811
    return LiveVorn(args, home, binary=vornx_bin(), mounts={"/etc/hosts": names}, **kw)


def as_vorn_user(cmd, names):  # noqa: F811
    return in_mount_ns({"/etc/hosts": names}, ["setpriv", f"--reuid={VORN_UID}",
                                               f"--regid={VORN_UID}", "--clear-groups", *cmd])


def queued(fd):
    """Bytes waiting in the pipe whose reading end is fd."""
    return int.from_bytes(fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"), "little")


# ------------------------------------------------------------------ readers that go away


@pytest.mark.parametrize("form, cmd, web01_fails", [
    # The fold is written at the end, larger than a pipe holds: the reader leaves during it.
    ("fold", f"{WHO}; seq 100000", False),
    # Lines come as they are printed: the reader leaves mid-run, which cancels web01.
    ("lines", f"{WHO}; seq 100000; sleep 60", True),
])
def test_a_reader_that_goes_away_ends_the_output_not_the_accounts(xhome, names, sshd,  # noqa: F811
                                                                  bed, form, cmd, web01_fails):
    """vornx ... | head -3"""
    p = sshd.port
    failed = xhome.path / "failed.txt"
    out = bed / f"vornx-head-{form}-{time.monotonic_ns()}"
    out.mkdir()
    os.chown(out, VORN_UID, VORN_UID)
    args = ["--failed", failed, "--outdir", out, "-w", f"web01:{p},127.0.0.1:{CLOSED}", cmd]
    if form == "lines":
        args = ["-L", *args]
    vx = subprocess.Popen(as_vorn_user([str(vornx_bin()), *map(str, args)], names),
                          env=_env(xhome.path, None), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    try:
        head = subprocess.run(["head", "-3"], stdin=vx.stdout, capture_output=True, timeout=60)
        vx.stdout.close()
        _, err = vx.communicate(timeout=60)
    finally:
        if vx.poll() is None:
            vx.kill()
            vx.wait()
    assert len(head.stdout.splitlines()) == 3
    assert vx.returncode == 1, (vx.returncode, err)
    assert b"vornx: standard output: broken pipe\n" in err, err
    expected = [f"127.0.0.1:{CLOSED}"] + ([f"web01:{p}"] if web01_fails else [])
    assert sorted(failed.read_text().splitlines()) == expected
    assert len((out / "%status").read_text().splitlines()) == 2


def test_a_closed_standard_output_refuses_the_run(xhome, names, sshd):  # noqa: F811
    mark = sshd.log_mark()
    cmd = as_vorn_user(["sh", "-c", 'exec "$@" >&-', "sh", str(vornx_bin()), "-w",
                        f"web01:{sshd.port}", "true"], names)
    r = subprocess.run(cmd, env=_env(xhome.path, None), stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=60)
    assert r.returncode == 2, r
    assert r.stderr == b"vornx: standard output is closed; nothing run\n", r
    time.sleep(0.5)
    assert "Connection from" not in sshd.log_since(mark)


# ------------------------------------------------------------------------------- signals


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT])
def test_a_signal_ends_vornx_though_its_reader_takes_nothing(xhome, names, sshd, sig):  # noqa: F811
    p = sshd.port
    failed = xhome.path / "failed.txt"
    v = live(["-L", "--failed", failed, "-w", f"web01:{p}",
              "yes vornx | head -c 20000000; sleep 60"], xhome, names)
    try:
        # Nobody reads: the pipe fills (its bytes spread over all its pages, it may hold less than
        # its size) and megabytes wait behind it.
        fd = v.proc.stdout.fileno()
        assert wait_until(lambda: queued(fd) >= 32768, 60), "no output came"
        time.sleep(1)
        v.signal(sig)
        assert wait_until(lambda: not v.alive(), 15), "vornx still waits for its reader"
        r = v.finish()
    finally:
        v.kill()
    assert r.rc == 130, str(r)
    assert "interrupted: 1 host: 0 succeeded, 1 failed: 1 cancelled by a signal (-5)\n" \
        in r.err.decode(), str(r)
    assert failed.read_text() == f"web01:{p}\n"


def test_an_interrupt_while_the_fold_is_written_stops_it(xhome, names, sshd):  # noqa: F811
    size = 20_000_000
    v = live(["-w", f"web01:{sshd.port}", f"yes vornx | head -c {size}"], xhome, names)
    got = 0
    try:
        fd = v.proc.stdout.fileno()
        # Nothing comes before the fold: its first bytes say that the end has begun.
        assert select.select([fd], [], [], 60)[0], "no fold"
        v.signal(signal.SIGINT)
        # A slow reader: about a megabyte a second.
        end = time.monotonic() + 30
        while time.monotonic() < end:
            if not select.select([fd], [], [], 1)[0]:
                continue
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            got += len(chunk)
            time.sleep(0.004)
        r = v.finish()
    finally:
        v.kill()
    assert r.rc == 130, str(r)
    assert got < size // 2, got


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGQUIT])
def test_a_signal_while_the_targets_are_read_is_an_interruption(xhome, names, sig):  # noqa: F811
    fifo = xhome.path / "targets"
    os.mkfifo(fifo)
    os.chown(fifo, VORN_UID, VORN_UID)
    v = live(["-w", f"@{fifo}", "true"], xhome, names)
    writer = None
    try:
        writer = fifo_writer(fifo, 30)
        assert writer is not None, "vornx never opened the list"
        time.sleep(0.2)
        v.signal(sig)
        r = v.finish(timeout=30)
    finally:
        v.kill()
        if writer is not None:
            os.close(writer)
    assert r.rc == 130, str(r)
    assert r.out == b"", str(r)


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGQUIT])
def test_a_signal_at_the_password_prompt_is_an_interruption(terminal, xhome, sig):  # noqa: F811
    env = {"PATH": "/usr/bin:/bin", "HOME": str(xhome.path), "USER": "root", "TERM": "dumb"}
    term = terminal(["setpriv", f"--reuid={VORN_UID}", f"--regid={VORN_UID}", "--clear-groups",
                     str(vornx_bin()), "-a", "-w", f"127.0.0.1:{CLOSED}", "true"], env=env)
    _reading(term)
    term.type(b"ab")
    time.sleep(0.1)
    term.proc.send_signal(sig)
    assert term.finish() == 130, term.out
    assert term.attrs() == term.initial  # the terminal is given back
    assert b"ab" not in term.out


# ------------------------------------------------------------------------------ the terminal


def test_the_status_line_fits_a_narrow_terminal(xhome, names, sshd):  # noqa: F811
    p = sshd.port
    v = live(["-w", f"web[01-03]:{p}", "sleep 3; echo done"], xhome, names, tty_stderr=True,
             tty_columns=24)
    try:
        assert wait_until(lambda: v.err().count(b"\r\x1b[K[") >= 3, 30), v.err()
        v.resize(12)
        mark = len(v.err())
        r = v.finish(timeout=60)
    finally:
        v.kill()
    assert r.rc == 0, str(r)

    def drawn(err):
        return [t for t in re.findall(rb"\r\x1b\[K([^\r]*)", err) if t]
    wide, narrow = drawn(r.err[:mark]), drawn(r.err[mark:])
    assert wide and all(len(t) <= 23 for t in wide), wide
    # The line drawn as the terminal was resized may still have the old width.
    assert len(narrow) >= 2 and all(len(t) <= 11 for t in narrow[1:]), narrow
    assert narrow[-1].startswith(b"[")
