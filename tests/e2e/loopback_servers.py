"""Servers on loopback: free ports, SSH banners, starting the scripted servers and reading
what they recorded about their connections."""

import json
import pathlib
import socket
import subprocess
import time

from bed import E2E_DIR, bed_unavailable, run
from processes import select_readable, stop_process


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
