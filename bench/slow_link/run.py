#!/usr/bin/python3
"""Seconds and round trips per host on a slow link: vorn against the OpenSSH client.

    bench/slow_link/run.py [--rtt 50,100] [--repeats 15] [--vorn NAME=PATH ...]

Needs root (a throwaway sshd on loopback; vorn runs as a user id without passwd entry). Starts
its own sshd with fresh keys in a temporary folder, one delaying relay (relay.py) per round-trip
time and one without delay, and runs `true` on 127.0.0.1 through each, alternating the tools.
Both tools log in as root with the same Ed25519 key, the same known_hosts and the same sequence
(none, then the public-key query, then the signed request) and use curve25519-sha256.

Seconds are the best of the runs (the machine's load only ever adds time). Round trips are
counted by the relay on each connection's critical path, without clocks (see relay.py), so a
loaded machine does not change them; the figure is their median. The relay cannot delay the
TCP connect itself (the kernel completes it on loopback), so a real link adds one round trip,
and its time, to both tools.
--vorn may be given several times (e.g. before=/tmp/vorn-old after=build/vorn).
"""

import argparse
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
REPO = HERE.parents[1]
PYTHON = "/usr/bin/python3"
VORN_UID = 4242

from throwaway_sshd import start_sshd, stop  # noqa: E402


def start_relay(rtt, port, log):
    proc = subprocess.Popen([PYTHON, str(HERE / "relay.py"), "--rtt", str(rtt),
                             "--to", f"127.0.0.1:{port}", "--log", str(log)],
                            stdout=subprocess.PIPE)
    return proc, int(proc.stdout.readline())


def next_record(log, seen):
    """The relay's record of the connection after the first `seen`, once it is written."""
    end = time.monotonic() + 30
    while time.monotonic() < end:
        lines = log.read_text().splitlines() if log.exists() else []
        if len(lines) > seen:
            return json.loads(lines[seen])
        time.sleep(0.02)
    sys.exit(f"slow_link: the relay wrote no record to {log}")


def timed(cmd, env=None):
    start = time.monotonic()
    proc = subprocess.run(cmd, env=env, capture_output=True, timeout=120)
    took = time.monotonic() - start
    if proc.returncode != 0:
        sys.exit(f"slow_link: {cmd!r} failed ({proc.returncode}): {proc.stdout!r} {proc.stderr!r}")
    return took


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rtt", default="50,100", help="round-trip times in ms")
    parser.add_argument("--repeats", type=int, default=15)
    parser.add_argument("--vorn", action="append", default=[],
                        help="NAME=PATH of a vorn binary (default vorn=$VORN_BIN or build/vorn)")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("slow_link: needs root (sshd, setpriv)")
    vorns = [v.split("=", 1) for v in args.vorn] or \
        [("vorn", os.environ.get("VORN_BIN", str(REPO / "build" / "vorn")))]
    rtts = [float(r) for r in args.rtt.split(",")]

    d = pathlib.Path(tempfile.mkdtemp(prefix="vorn-slow-link-"))
    os.chmod(d, 0o755)
    procs = []
    try:
        subprocess.run(["ssh-keygen", "-q", "-N", "", "-t", "ed25519", "-f", str(d / "key")],
                       check=True)
        sshd, port, (kind, b64) = start_sshd(d, (d / "key.pub").read_text().strip(),
                                             "slow_link")
        procs.append(sshd)
        relays = {}
        logs = {}
        for rtt in [0.0] + rtts:
            logs[rtt] = d / f"relay-{rtt:g}.jsonl"
            proc, relay_port = start_relay(rtt, port, logs[rtt])
            procs.append(proc)
            relays[rtt] = relay_port
        known = "".join(f"[127.0.0.1]:{p} {kind} {b64}\n" for p in relays.values())
        home = d / "home"
        (home / ".ssh").mkdir(parents=True)
        (home / ".ssh" / "known_hosts").write_text(known)
        shutil.copy(d / "key", home / ".ssh" / "id_rsa")
        for p in [home, *home.rglob("*")]:
            os.chown(p, VORN_UID, VORN_UID)
        os.chmod(d / "key", 0o600)
        env = {"PATH": "/usr/bin:/bin", "HOME": str(home), "USER": "root", "LANG": "C.UTF-8"}

        def vorn_cmd(path, relay_port):
            return ["setpriv", f"--reuid={VORN_UID}", f"--regid={VORN_UID}", "--clear-groups",
                    path, "-l", "root", "-H", f"127.0.0.1:{relay_port}", "true"]

        def ssh_cmd(relay_port):
            return ["ssh", "-F", "/dev/null", "-o", "BatchMode=yes",
                    "-o", "StrictHostKeyChecking=yes", "-o", f"UserKnownHostsFile={home}/.ssh/known_hosts",
                    "-o", "GlobalKnownHostsFile=/dev/null", "-o", "IdentitiesOnly=yes",
                    "-o", "IdentityAgent=none", "-i", str(d / "key"),
                    "-o", "KexAlgorithms=curve25519-sha256",
                    "-o", "PreferredAuthentications=publickey", "-o", "ControlPath=none",
                    "-p", str(relay_port), "root@127.0.0.1", "true"]

        tools = [(name, lambda rp, path=path: (vorn_cmd(path, rp), env)) for name, path in vorns]
        tools.append(("ssh", lambda rp: (ssh_cmd(rp), None)))
        times = {(name, rtt): [] for name, _ in tools for rtt in relays}
        trips = {(name, rtt): [] for name, _ in tools for rtt in relays}
        records = {rtt: 0 for rtt in relays}
        for name, make in tools:  # warm caches
            cmd, e = make(relays[0.0])
            timed(cmd, e)
            next_record(logs[0.0], records[0.0])
            records[0.0] += 1
        for _ in range(args.repeats):
            for rtt, relay_port in relays.items():
                for name, make in tools:
                    cmd, e = make(relay_port)
                    times[(name, rtt)].append(timed(cmd, e))
                    trips[(name, rtt)].append(
                        next_record(logs[rtt], records[rtt])["round_trips"])
                    records[rtt] += 1

        print(f"`true` on one host through the relay: seconds (best of {args.repeats} runs) "
              "and round trips on the critical path (median)\n")
        print("| tool | no delay: s | " +
              " | ".join(f"{r:g} ms: s | {r:g} ms: round trips" for r in rtts) + " |")
        print("|---|---|" + "---|---|" * len(rtts))
        for name, _ in tools:
            cells = [f"{min(times[(name, 0.0)]):.3f}"]
            for rtt in rtts:
                cells += [f"{min(times[(name, rtt)]):.3f}",
                          f"{statistics.median(trips[(name, rtt)]):g}"]
            print(f"| {name} | " + " | ".join(cells) + " |")
    finally:
        for p in procs:
            stop(p)
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
