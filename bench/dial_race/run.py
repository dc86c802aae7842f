#!/usr/bin/python3
"""A name whose first address is silent: how long until the host is reached, vorn against the
OpenSSH client, and how long a name whose addresses are all silent takes to fail.

    bench/dial_race/run.py [--repeats 5] [--vorn NAME=PATH ...]

Needs root: it runs inside a private network and mount namespace of its own (nothing leaves
it), where a throwaway sshd with fresh keys listens on 10.0.0.2:22, routes swallow every packet
to 10.255.255.1 and 10.255.255.2, and /etc/hosts lists

    one.vorn.test   10.0.0.2 (served), for reference
    two.vorn.test   10.255.255.1 (silent), then 10.0.0.2 (served)
    dead.vorn.test  10.255.255.1, then 10.255.255.2 (both silent)

Each tool runs `true` on one name at a time, alternating the tools; seconds are the median of
the runs. For vorn also the record's own times: connect_time (the session authenticated) or
end_time, minus start_time. ssh gets ConnectTimeout=8, vorn's fixed dial limit.
--vorn may be given several times (e.g. before=/tmp/vorn-old after=build/vorn).
"""

import argparse
import datetime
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
REPO = HERE.parents[1]
SSHD = "/usr/sbin/sshd"
VORN_UID = 4242
SERVED, SILENT, SILENT2 = "10.0.0.2", "10.255.255.1", "10.255.255.2"
NAMES = ("one.vorn.test", "two.vorn.test", "dead.vorn.test")


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw)


def parse_time(text):
    # Nanosecond fractions: keep microseconds, which is all datetime takes.
    head, _, frac = text.rstrip("Z").partition(".")
    return datetime.datetime.fromisoformat(f"{head}.{(frac + '000000')[:6]}")


def start_sshd(d, key_pub):
    run(["ssh-keygen", "-q", "-N", "", "-t", "ed25519", "-f", str(d / "host")])
    (d / "authorized_keys").write_text(f'environment="SHLVL=1" {key_pub}\n')
    os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
    cfg = d / "sshd_config"
    cfg.write_text("".join(line + "\n" for line in [
        "Port 22", f"ListenAddress {SERVED}", f"HostKey {d}/host",
        f"PidFile {d}/sshd.pid", f"AuthorizedKeysFile {d}/authorized_keys",
        "PermitRootLogin yes", "PubkeyAuthentication yes", "PasswordAuthentication no",
        "KbdInteractiveAuthentication no", "UsePAM no", "StrictModes no",
        "PermitUserEnvironment SHLVL", "UseDNS no", "PrintMotd no", "PrintLastLog no"]))
    proc = subprocess.Popen([SSHD, "-D", "-f", str(cfg), "-E", str(d / "sshd.log")],
                            stdin=subprocess.DEVNULL)
    end = time.monotonic() + 10
    while time.monotonic() < end and proc.poll() is None:
        probe = subprocess.run(["ssh-keyscan", "-T", "1", SERVED], capture_output=True)
        if probe.stdout:
            return proc, (d / "host.pub").read_text().split()[:2]
        time.sleep(0.05)
    proc.kill()
    sys.exit(f"dial_race: sshd did not start; see {d}/sshd.log")


def inside(args):
    """The measurement, in the namespaces made by main()."""
    for cmd in (["ip", "link", "set", "lo", "up"], ["ip", "addr", "add", f"{SERVED}/32", "dev", "lo"],
                ["ip", "route", "add", f"{SILENT}/32", "dev", "lo"],
                ["ip", "route", "add", f"{SILENT2}/32", "dev", "lo"]):
        run(cmd)
    d = pathlib.Path(args.dir)
    hosts = d / "hosts"
    hosts.write_text(f"127.0.0.1 localhost\n{SERVED} {NAMES[0]}\n"
                     f"{SILENT} {NAMES[1]}\n{SERVED} {NAMES[1]}\n"
                     f"{SILENT} {NAMES[2]}\n{SILENT2} {NAMES[2]}\n")
    os.chmod(hosts, 0o644)
    run(["mount", "--bind", str(hosts), "/etc/hosts"])
    # glibc sorts IPv4 addresses by the longest prefix shared with their source too, which puts
    # 10.0.0.2 first; a higher precedence for the silent ones keeps the order above for ssh.
    # (c-ares, vorn's resolver, applies that rule to IPv6 only and keeps the order as listed.)
    gai = d / "gai.conf"
    gai.write_text("precedence ::1/128 50\nprecedence ::/0 40\nprecedence 2002::/16 30\n"
                   "precedence ::/96 20\nprecedence ::ffff:0:0/96 10\n"
                   "precedence ::ffff:10.255.255.0/120 60\n")
    os.chmod(gai, 0o644)
    run(["mount", "--bind", str(gai), "/etc/gai.conf"])
    run(["ssh-keygen", "-q", "-N", "", "-t", "ed25519", "-f", str(d / "key")])
    sshd, (kind, b64) = start_sshd(d, (d / "key.pub").read_text().strip())
    try:
        home = d / "home"
        (home / ".ssh").mkdir(parents=True)
        (home / ".ssh" / "known_hosts").write_text(f"{NAMES[0]},{NAMES[1]} {kind} {b64}\n")
        shutil.copy(d / "key", home / ".ssh" / "id_rsa")
        for p in [home, *home.rglob("*")]:
            os.chown(p, VORN_UID, VORN_UID)
        os.chmod(d / "key", 0o600)
        env = {"PATH": "/usr/bin:/bin", "HOME": str(home), "USER": "root", "LANG": "C.UTF-8"}

        def vorn(path, name):
            start = time.monotonic()
            p = subprocess.run(["setpriv", f"--reuid={VORN_UID}", f"--regid={VORN_UID}",
                                "--clear-groups", path, "-j", "-l", "root", "-H", name, "true"],
                               env=env, capture_output=True, timeout=120)
            took = time.monotonic() - start
            rec = json.loads(p.stdout)[0]
            until = rec["connect_time"] if rec["success"] else rec["end_time"]
            own = (parse_time(until) - parse_time(rec["start_time"])).total_seconds()
            return took, own, f'{rec["exit_code"]} {rec["result"]!r}'

        def ssh(name):
            start = time.monotonic()
            p = subprocess.run(["ssh", "-F", "/dev/null", "-o", "BatchMode=yes",
                                "-o", "ConnectTimeout=8", "-o", "StrictHostKeyChecking=yes",
                                "-o", f"UserKnownHostsFile={home}/.ssh/known_hosts",
                                "-o", "GlobalKnownHostsFile=/dev/null", "-o", "IdentitiesOnly=yes",
                                "-o", "IdentityAgent=none", "-i", str(d / "key"),
                                "-o", "ControlPath=none", f"root@{name}", "true"],
                               capture_output=True, timeout=120)
            took = time.monotonic() - start
            err = p.stderr.decode(errors="replace").strip().splitlines()
            return took, None, f"{p.returncode} {err[-1]!r}" if err else f"{p.returncode}"

        tools = [(name, lambda host, path=path: vorn(path, host)) for name, path in args.vorn]
        tools.append(("ssh", ssh))
        seen = {(t, n): [] for t, _ in tools for n in NAMES}
        for _ in range(args.repeats):
            for name in NAMES:
                for tool, measure in tools:
                    seen[(tool, name)].append(measure(name))

        print(f"`true` on one name, median of {args.repeats} runs per tool (alternating)\n")
        print("| tool | name | outcome | wall s | record s |")
        print("|---|---|---|---|---|")
        for tool, _ in tools:
            for name in NAMES:
                runs = seen[(tool, name)]
                outcomes = sorted({r[2] for r in runs})
                own = [r[1] for r in runs if r[1] is not None]
                print(f"| {tool} | {name} | {'; '.join(outcomes)} | "
                      f"{statistics.median(r[0] for r in runs):.2f} | "
                      f"{statistics.median(own):.2f} |" if own else
                      f"| {tool} | {name} | {'; '.join(outcomes)} | "
                      f"{statistics.median(r[0] for r in runs):.2f} |  |")
    finally:
        sshd.terminate()
        sshd.wait(10)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--vorn", action="append", default=[],
                        help="NAME=PATH of a vorn binary (default vorn=$VORN_BIN or build/vorn)")
    parser.add_argument("--inside", help=argparse.SUPPRESS)
    parser.add_argument("--dir", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.vorn = [v.split("=", 1) for v in args.vorn] or \
        [("vorn", os.environ.get("VORN_BIN", str(REPO / "build" / "vorn")))]
    if args.inside:
        return inside(args)
    if os.geteuid() != 0:
        sys.exit("dial_race: needs root (namespaces, sshd, setpriv)")
    d = pathlib.Path(tempfile.mkdtemp(prefix="vorn-dial-race-"))
    os.chmod(d, 0o755)
    try:
        cmd = ["unshare", "-n", "-m", sys.executable, str(pathlib.Path(__file__).resolve()),
               "--inside", "1", "--dir", str(d), "--repeats", str(args.repeats)]
        for name, path in args.vorn:
            cmd += ["--vorn", f"{name}={os.path.abspath(path)}"]
        return subprocess.run(cmd).returncode
    finally:
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
