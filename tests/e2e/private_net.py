"""A private network namespace that outlives single commands, for fleets of servers.

A holder process (`unshare -n` then `sleep`) keeps the namespace alive; servers and
vorn join it with `nsenter -t HOLDER -n`, which execs without forking, so every pid
is the program's own. Inside, loopback is up and all of 127.0.0.0/8 is local: a
server listening on 0.0.0.0:PORT is reached as 127.0.K.Y:PORT for any K and Y, and
from nowhere outside. Optional routes send packets to the loopback device where
nobody owns the address, so connects to it get no answer at all.
"""

import os
import signal
import subprocess

from processes import select_readable

PYTHON = "/usr/bin/python3"


class PrivateNet:
    def __init__(self, blackholes=()):
        setup = ["ip link set lo up"] + [f"ip route add {net} dev lo" for net in blackholes]
        script = " && ".join(setup) + " && echo ready && exec sleep 86400"
        self.holder = subprocess.Popen(["unshare", "-n", "sh", "-c", script],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       stdin=subprocess.DEVNULL)
        self._procs = []
        line = b""
        if select_readable(self.holder.stdout.fileno(), 30):
            line = self.holder.stdout.readline()
        if line.strip() != b"ready":
            self.holder.kill()
            _, err = self.holder.communicate()
            raise RuntimeError(f"cannot make a network namespace: {err.decode(errors='replace')}")

    @property
    def pid(self):
        return self.holder.pid

    def cmd(self, argv):
        return ["nsenter", "-t", str(self.pid), "-n", "--", *map(str, argv)]

    def run(self, argv, **kw):
        kw.setdefault("capture_output", True)
        return subprocess.run(self.cmd(argv), **kw)

    def popen(self, argv, **kw):
        """A process inside the namespace, stopped by stop() (by its pid)."""
        kw.setdefault("stdin", subprocess.DEVNULL)
        p = subprocess.Popen(self.cmd(argv), **kw)
        self._procs.append(p)
        return p

    def banner(self, host, port, timeout=10.0):
        """Waits until host:port answers with an SSH identification line inside."""
        probe = (
            "import socket, sys, time\n"
            "end = time.monotonic() + float(sys.argv[3])\n"
            "while time.monotonic() < end:\n"
            "    try:\n"
            "        with socket.create_connection((sys.argv[1], int(sys.argv[2])), 0.5) as s:\n"
            "            if s.makefile('rb').readline().startswith(b'SSH-'):\n"
            "                sys.exit(0)\n"
            "    except OSError:\n"
            "        pass\n"
            "    time.sleep(0.05)\n"
            "sys.exit(1)\n")
        return self.run([PYTHON, "-c", probe, host, port, timeout]).returncode == 0

    def stop(self):
        for p in reversed(self._procs):
            if p.poll() is None:
                p.terminate()
        for p in reversed(self._procs):
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        if self.holder.poll() is None:
            os.kill(self.holder.pid, signal.SIGKILL)
            self.holder.wait()
