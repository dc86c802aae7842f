"""Processes and waiting: whether a pid lives, which processes mention a text, polling
until a condition holds, whether a descriptor is readable, a FIFO's writing end once its reader
is there, stopping a server process."""

import os
import pathlib
import select
import subprocess
import time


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


def fifo_writer(path, timeout):
    """The FIFO at path opened for writing, once a reader has it open (until then a
    non-blocking open fails): the reader is then waiting in its read. None after timeout."""
    writer = None

    def opened():
        nonlocal writer
        try:
            writer = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            return False
        return True

    wait_until(opened, timeout)
    return writer


def select_readable(fd, timeout):
    r, _, _ = select.select([fd], [], [], timeout)
    return bool(r)


def stop_process(proc, grace=10):
    """Terminates a server process, killing it if it outlasts the grace."""
    if proc.poll() is None:
        proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
