#!/usr/bin/python3
"""vornx's client CPU with a long hashed known_hosts against a short one: the checks alone and
the whole run.

    bench/known_hosts/run.py [--hosts 500] [--junk 100000] [--repeats 3] [--vornx NAME=PATH ...]

Needs root (a throwaway sshd on loopback, private mount namespaces; vornx runs as a user id
without passwd entry, HOME its own). Starts its own sshd with fresh keys; HOSTS names host-001 ...
are mapped to that sshd's 127.0.0.1 by an /etc/hosts of the run's own (and an /etc/resolv.conf
naming 127.0.0.1, where nothing answers: no query leaves the machine). known_hosts is either
short, the hosts' own lines hashed as `ssh-keygen -H` writes them ("[host-NNN]:PORT"), or long,
the same lines spread among JUNK hashed lines of other hosts. Each binary runs, with each file,
`vornx --check` (the key, the host keys and nothing else) and the whole run of `true` at -p 100
(one sshd's listen queue holds 128 connections; more at once on a loaded machine time some
dials out, whatever the client).

Runs alternate between the binaries, the files and the two jobs; figures are medians. Client
CPU is user+sys of vornx from /usr/bin/time, peak RSS its maximum resident set; "ok" is the exit
status 0 of every run (every host succeeded, or the check passed).
"""

import argparse
import base64
import hashlib
import hmac
import os
import pathlib
import random
import shutil
import statistics
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
REPO = HERE.parents[1]
VORN_UID = 4242

from throwaway_sshd import sshd_bed  # noqa: E402


def hashed(name, rng):
    salt = rng.randbytes(20)
    mac = hmac.new(salt, name.encode(), hashlib.sha1).digest()
    return f"|1|{base64.b64encode(salt).decode()}|{base64.b64encode(mac).decode()}"


def known_hosts_files(d, names, port, key, junk):
    """The short file (the hosts' own lines) and the long one (them among `junk` others)."""
    rng = random.Random(7)
    own = [f"{hashed(f'[{n}]:{port}', rng)} {key}" for n in names]
    long = [f"{hashed(f'[other-{i}.example.net]:{2200 + i % 100}', rng)} {key}"
            for i in range(junk)]
    step = max(1, len(long) // (len(own) + 1))
    for n, line in enumerate(own):
        long.insert((n + 1) * step + n, line)
    files = {}
    for which, lines in (("short", own), ("long", long)):
        files[which] = d / f"known_hosts-{which}"
        files[which].write_text("\n".join(lines) + "\n")
    return files


def run_once(vornx, home, etc, known_hosts, hosts_list, job):
    """(client CPU s, wall s, peak RSS MB, exit status) of one run."""
    shutil.copy(known_hosts, home / ".ssh" / "known_hosts")
    os.chown(home / ".ssh" / "known_hosts", VORN_UID, VORN_UID)
    out = home / "time.out"  # written as vornx's user
    out.unlink(missing_ok=True)
    args = "--check" if job == "check" else "-p 100 -t 120"
    inner = (f"mount --bind {etc / 'hosts'} /etc/hosts"
             f" && mount --bind {etc / 'resolv.conf'} /etc/resolv.conf"
             f" && exec setpriv --reuid={VORN_UID} --regid={VORN_UID} --clear-groups"
             f" /usr/bin/time -f '%U %S %e %M %x' -o {out} {vornx} -l root -K {home}/key"
             f" -w @{hosts_list} {args} true")
    env = {"PATH": "/usr/bin:/bin:/usr/sbin:/sbin", "HOME": str(home), "USER": "root",
           "LANG": "C.UTF-8"}
    proc = subprocess.run(["unshare", "-m", "sh", "-c", inner], env=env, capture_output=True,
                          timeout=900)
    if not out.exists():
        sys.exit(f"known_hosts: the run failed ({proc.returncode}): {proc.stderr[-2000:]!r}")
    fields = out.read_text().split()[-5:]
    user, system, wall, rss_kb = (float(x) for x in fields[:4])
    status = int(fields[4])
    if status != 0:
        print(f"known_hosts: {vornx} {job} exited {status}: {proc.stdout[:600]!r} "
              f"{proc.stderr[-600:]!r}", file=sys.stderr)
    return user + system, wall, rss_kb / 1024, status


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--hosts", type=int, default=500)
    parser.add_argument("--junk", type=int, default=100_000)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--vornx", action="append", default=[],
                        help="NAME=PATH of a vornx binary (default vornx=build/vornx)")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("known_hosts: needs root (sshd, mount namespaces, setpriv)")
    binaries = [v.split("=", 1) for v in args.vornx] or [("vornx", str(REPO / "build" / "vornx"))]
    names = [f"host-{i:03d}" for i in range(1, args.hosts + 1)]

    with sshd_bed("vorn-known-hosts-", "known_hosts", max_startups="1000:30:2000",
                  log_level="ERROR") as (d, port, host_key):
        files = known_hosts_files(d, names, port, host_key, args.junk)
        etc = d / "etc"
        etc.mkdir()
        (etc / "hosts").write_text("127.0.0.1 localhost\n" +
                                   "".join(f"127.0.0.1 {n}\n" for n in names))
        (etc / "resolv.conf").write_text("nameserver 127.0.0.1\n")
        hosts_list = d / "targets"
        hosts_list.write_text("".join(f"{n}:{port}\n" for n in names))
        home = d / "home"
        (home / ".ssh").mkdir(parents=True)
        shutil.copy(d / "key", home / "key")
        for p in [d / "etc", *etc.iterdir(), hosts_list]:
            os.chmod(p, 0o755 if p.is_dir() else 0o644)
        for p in [home, *home.rglob("*")]:
            os.chown(p, VORN_UID, VORN_UID)

        jobs = ("check", "run")
        results = {(b, f, j): [] for b, _ in binaries for f in files for j in jobs}
        for _, path in binaries:  # warm caches
            run_once(path, home, etc, files["short"], hosts_list, "check")
        for _ in range(args.repeats):
            for name, path in binaries:
                for which, known_hosts in files.items():
                    for job in jobs:
                        results[(name, which, job)].append(
                            run_once(path, home, etc, known_hosts, hosts_list, job))

        lines = {w: len(files[w].read_text().splitlines()) for w in files}
        print(f"{len(names)} targets, known_hosts hashed, {args.repeats} runs each (medians; "
              "ok: runs that exited 0)\n")
        print("| vornx | known_hosts | job | client CPU s | wall s | peak RSS MB | ok |")
        print("|---|---|---|---|---|---|---|")
        for name, _ in binaries:
            for which in files:
                for job in jobs:
                    runs = results[(name, which, job)]
                    shown = "--check" if job == "check" else "run `true`, -p 100"
                    print(f"| {name} | {lines[which]:,} lines | {shown} | "
                          f"{statistics.median(r[0] for r in runs):.2f} | "
                          f"{statistics.median(r[1] for r in runs):.2f} | "
                          f"{statistics.median(r[2] for r in runs):.1f} | "
                          f"{sum(r[3] == 0 for r in runs)}/{len(runs)} |")


if __name__ == "__main__":
    main()
