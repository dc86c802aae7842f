#!/usr/bin/python3
"""Client CPU for names from a short /etc/hosts against names from an ad-block-sized one.

    bench/etc_hosts/run.py [--names 128] [--lines 700000] [--repeats 5] [--vorn NAME=PATH ...]

Needs root (a throwaway sshd on loopback, private mount namespaces; vorn runs as a user id
without passwd entry). Starts its own sshd with fresh keys, then runs `true` on NAMES hosts
web-001 ... named in /etc/hosts, all mapped to that sshd's 127.0.0.1, at -p 200. Each run sees,
in a mount namespace of its own, either a short /etc/hosts (localhost and the names) or one of
LINES lines ("0.0.0.0 adN.tracker.example", the names spread through it), and an
/etc/resolv.conf naming 127.0.0.1, where nothing answers: no query leaves the machine.

Runs alternate between the binaries and the two files; figures are medians. Client CPU is
user+sys of vorn and peak RSS its maximum resident set, both from /usr/bin/time; "ok" counts
the hosts whose command ran (exit code 0), at the worst run.
"""

import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
REPO = HERE.parents[1]
VORN_UID = 4242

from throwaway_sshd import sshd_bed  # noqa: E402


def hosts_files(d, names, lines):
    head = ["127.0.0.1 localhost", "::1 localhost ip6-localhost ip6-loopback"]
    short = head + [f"127.0.0.1 {n}" for n in names]
    big = list(head)
    step = lines // (len(names) + 1)
    pending = iter(names)
    for i in range(lines):
        name = next(pending, None) if i % step == step - 1 else None
        big.append(f"127.0.0.1 {name}" if name else f"0.0.0.0 ad{i}.tracker.example")
    files = {"short": d / "hosts-short", "big": d / "hosts-big"}
    for key, text in (("short", short), ("big", big)):
        files[key].write_text("\n".join(text) + "\n")
        os.chmod(files[key], 0o644)
    return files


def run_once(vorn, hosts_file, resolv, names, port, home):
    """(client CPU s, wall s, peak RSS MB, hosts ok) of one run."""
    out = home / "time.out"  # written as vorn's user
    entries = " ".join(f"{n}:{port}" for n in names)
    inner = (f"mount --bind {hosts_file} /etc/hosts && mount --bind {resolv} /etc/resolv.conf"
             f" && exec setpriv --reuid={VORN_UID} --regid={VORN_UID} --clear-groups"
             f" /usr/bin/time -f '%U %S %e %M' -o {out} {vorn} -l root -p 200 -H '{entries}' true")
    env = {"PATH": "/usr/bin:/bin:/usr/sbin:/sbin", "HOME": str(home), "USER": "root",
           "LANG": "C.UTF-8"}
    proc = subprocess.run(["unshare", "-m", "sh", "-c", inner], env=env, capture_output=True,
                          timeout=600)
    if not out.exists():
        sys.exit(f"etc_hosts: the run failed ({proc.returncode}): {proc.stderr[-2000:]!r}")
    user, system, wall, rss_kb = (float(x) for x in out.read_text().split()[-4:])
    ok = proc.stdout.count(b":0]")
    return user + system, wall, rss_kb / 1024, ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--names", type=int, default=128)
    parser.add_argument("--lines", type=int, default=700_000)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--vorn", action="append", default=[],
                        help="NAME=PATH of a vorn binary (default vorn=$VORN_BIN or build/vorn)")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("etc_hosts: needs root (sshd, mount namespaces, setpriv)")
    vorns = [v.split("=", 1) for v in args.vorn] or \
        [("vorn", os.environ.get("VORN_BIN", str(REPO / "build" / "vorn")))]
    names = [f"web-{i:03d}" for i in range(1, args.names + 1)]

    with sshd_bed("vorn-etc-hosts-", "etc_hosts", max_startups="1000:30:2000",
                  log_level="ERROR") as (d, port, host_key):
        files = hosts_files(d, names, args.lines)
        resolv = d / "resolv.conf"
        resolv.write_text("nameserver 127.0.0.1\n")
        os.chmod(resolv, 0o644)
        home = d / "home"
        (home / ".ssh").mkdir(parents=True)
        (home / ".ssh" / "known_hosts").write_text(f"[web-*]:{port} {host_key}\n")
        shutil.copy(d / "key", home / ".ssh" / "id_rsa")
        for p in [home, *home.rglob("*")]:
            os.chown(p, VORN_UID, VORN_UID)

        results = {(v, f): [] for v, _ in vorns for f in files}
        for _, path in vorns:  # warm caches
            run_once(path, files["short"], resolv, names[:10], port, home)
        for _ in range(args.repeats):
            for name, path in vorns:
                for key, hosts_file in files.items():
                    results[(name, key)].append(
                        run_once(path, hosts_file, resolv, names, port, home))

        print(f"`true` on {len(names)} names from /etc/hosts, -p 200, {args.repeats} runs each "
              "(medians; ok: the worst run)\n")
        print("| vorn | /etc/hosts | client CPU s | wall s | peak RSS MB | ok |")
        print("|---|---|---|---|---|---|")
        for name, _ in vorns:
            for key in files:
                runs = results[(name, key)]
                size = f"{len(names) + 2} lines" if key == "short" else f"{args.lines + 2:,} lines"
                print(f"| {name} | {size} | {statistics.median(r[0] for r in runs):.2f} | "
                      f"{statistics.median(r[1] for r in runs):.2f} | "
                      f"{statistics.median(r[2] for r in runs):.1f} | "
                      f"{min(r[3] for r in runs)}/{len(names)} |")


if __name__ == "__main__":
    main()
