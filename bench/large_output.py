#!/usr/bin/python3
"""Benchmark: large outputs. Peak memory against the bytes captured, throughput against the
OpenSSH client on the same sshd, and deadlines while hosts stream without pause.

    bench/large_output.py [--vorn BIN] [--before BIN] [--size-mb 100] [--hosts 200]
                          [--host-mb 1] [--repeats 3] [--skip CASES] [--out FILE]

Needs root: it starts a sandbox fleet (sandbox/fleet.sh, private network namespace) in a
directory of its own and stops it on every way out. Cases:

  one     one host prints --size-mb MB: vorn text, vorn -j, vornx -L (lines as they come, output
          not kept), and `ssh host cmd > /dev/null`
  many    --hosts hosts print --host-mb MB each, all at once (-p = hosts): vorn -j and text
  zero    four hosts run `cat /dev/zero` with -t 10 (-j -q): when the hosts end, and the run

vorn's report goes to /dev/null. Figures: wall seconds, CPU (user+sys), peak RSS of the process
(/usr/bin/time), RSS over the bytes captured, MB/s (captured MB over wall). Medians of --repeats
runs, the tools alternating. --before runs a second vorn binary beside the first, for before and
after figures from one bed. With --out the table replaces this benchmark's section of that file
(between its markers), or is appended when the file has none.
"""

import argparse
import datetime
import json
import os
import platform
import re
import shlex
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
FLEET = os.path.join(REPO, "sandbox", "fleet.sh")
LINE = "a line of log output for the benchmark, seventy bytes long or so...."
BEGIN = "<!-- large-output: begin (bench/large_output.py) -->"
END = "<!-- large-output: end -->"
MB = 1 << 20
BASE = {}  # label -> peak RSS for an empty output


def read_env(path):
    env = {}
    with open(path) as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                k, v = line.rstrip("\n").split("=", 1)
                env[k] = shlex.split(v)[0] if v else ""
    return env


def parse_time(text):
    """RFC 3339 as vorn writes it, to seconds since the epoch."""
    m = re.fullmatch(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d{1,9}))?(Z|[+-]\d\d:\d\d)", text)
    zone = "+00:00" if m.group(3) == "Z" else m.group(3)
    t = datetime.datetime.fromisoformat(m.group(1) + zone).timestamp()
    return t + (int(m.group(2).ljust(9, "0")) / 1e9 if m.group(2) else 0.0)


class Bed:
    def __init__(self, hosts):
        self.dir = tempfile.mkdtemp(prefix="vorn-bench-large.")
        os.environ["VORN_SANDBOX_DIR"] = self.dir
        subprocess.run([FLEET, "start", str(max(hosts, 4))], check=True,
                       stdout=subprocess.DEVNULL)
        self.env = read_env(os.path.join(self.dir, "env.sh"))
        self.ns = self.env["VORN_SANDBOX_NETNS_PID"]
        with open(self.env["VORN_SANDBOX_HOSTS_ALL"]) as f:
            self.hosts = f.read().split()
        with open(self.env["VORN_SANDBOX_HOSTS_NAMES"]) as f:
            self.names = f.read().split()

    def stop(self):
        subprocess.run([FLEET, "stop"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["rm", "-rf", self.dir])

    def vorn_argv(self, binary, args):
        e = self.env
        return ["setpriv", f"--reuid={e['VORN_SANDBOX_VORN_UID']}",
                f"--regid={e['VORN_SANDBOX_VORN_UID']}", "--clear-groups", "env",
                f"HOME={e['VORN_SANDBOX_HOME']}", f"USER={e['VORN_SANDBOX_LOGIN']}", binary,
                "-l", e["VORN_SANDBOX_LOGIN"], "-K", e["VORN_SANDBOX_KEY"], *args]

    def ssh_argv(self, name, command):
        return ["ssh", "-F", self.env["VORN_SANDBOX_SSH_CONFIG"], name, command]

    def timed(self, argv, stdout=subprocess.DEVNULL):
        """(wall s, cpu s, peak RSS bytes, stdout bytes or None) of argv inside the fleet."""
        with tempfile.NamedTemporaryFile("r") as tf:
            full = ["/usr/bin/time", "-o", tf.name, "-f", "%e %U %S %M",
                    "nsenter", "-t", self.ns, "-n", "--", *argv]
            env = {k: v for k, v in os.environ.items() if k != "SSH_AUTH_SOCK"}
            p = subprocess.run(full, stdin=subprocess.DEVNULL, stdout=stdout,
                               stderr=subprocess.PIPE, env=env)
            if p.returncode != 0:
                sys.exit(f"bench: {argv[-1][:60]!r} failed: {p.stderr.decode()[-500:]}")
            wall, user, sys_, rss = tf.read().split()[-4:]
        out = p.stdout if stdout == subprocess.PIPE else None
        return float(wall), float(user) + float(sys_), int(rss) * 1024, out


def median_row(samples):
    return {k: statistics.median(s[k] for s in samples) for k in samples[0]}


def baselines(bed, binaries):
    """Peak RSS of each vorn for a command that prints nothing: the fixed part of its memory."""
    out = {}
    for label, binary in binaries:
        out[label] = min(bed.timed(bed.vorn_argv(binary, ["-H", bed.hosts[0], "true"]))[2]
                         for _ in range(2))
    return out


def ratio(rss, base, captured):
    return f"{rss / captured:.2f} / {(rss - base) / captured:.2f}" if base is not None else f"{rss / captured:.2f}"


def case_one(bed, binaries, size_mb, repeats, vornx=None):
    size = size_mb * MB
    cmd = f"yes '{LINE}' | head -c {size}"
    runs = []
    for label, binary in binaries:
        runs.append((f"{label} text", bed.vorn_argv(binary, ["-H", bed.hosts[0], cmd])))
        runs.append((f"{label} -j", bed.vorn_argv(binary, ["-j", "-H", bed.hosts[0], cmd])))
    if vornx is not None:
        runs.append(("vornx -L", bed.vorn_argv(vornx, ["-L", "-w", bed.hosts[0], cmd])))
    runs.append(("ssh > /dev/null", bed.ssh_argv(bed.names[0], cmd)))
    samples = {name: [] for name, _ in runs}
    for _ in range(repeats):
        for name, argv in runs:
            wall, cpu, rss, _ = bed.timed(argv)
            samples[name].append({"wall": wall, "cpu": cpu, "rss": rss})
    rows = []
    for name, _ in runs:
        m = median_row(samples[name])
        base = BASE.get(name.split()[0])
        rows.append([f"one host, {size_mb} MB", name, f"{m['wall']:.2f}", f"{m['cpu']:.2f}",
                     f"{m['rss'] / MB:.1f}", ratio(m["rss"], base, size),
                     f"{size / MB / m['wall']:.0f}", ""])
    return rows


def case_many(bed, binaries, hosts, host_mb, repeats):
    size = host_mb * MB
    cmd = f"yes '{LINE}' | head -c {size}"
    hostfile = os.path.join(bed.dir, f"hosts.{hosts}")
    with open(hostfile, "w") as f:
        f.write("\n".join(bed.hosts[:hosts]) + "\n")
    os.chmod(bed.dir, 0o755)
    os.chmod(hostfile, 0o644)
    runs = []
    for label, binary in binaries:
        for flag in (["-j"], []):
            argv = bed.vorn_argv(binary, [*flag, "-h", hostfile, "-p", str(hosts), "-t", "600", cmd])
            runs.append((f"{label} {'-j' if flag else 'text'}", argv))
    samples = {name: [] for name, _ in runs}
    for _ in range(repeats):
        for name, argv in runs:
            wall, cpu, rss, _ = bed.timed(argv)
            samples[name].append({"wall": wall, "cpu": cpu, "rss": rss})
    rows = []
    total = hosts * size
    for name, _ in runs:
        m = median_row(samples[name])
        base = BASE.get(name.split()[0])
        rows.append([f"{hosts} hosts x {host_mb} MB", name, f"{m['wall']:.2f}", f"{m['cpu']:.2f}",
                     f"{m['rss'] / MB:.1f}", ratio(m["rss"], base, total),
                     f"{total / MB / m['wall']:.0f}", ""])
    return rows


def case_zero(bed, binaries, repeats):
    deadline = 10
    samples = {label: [] for label, _ in binaries}
    for _ in range(repeats):
        for label, binary in binaries:
            argv = bed.vorn_argv(binary, ["-j", "-q", "-t", str(deadline), "-H",
                                          " ".join(bed.hosts[:4]), "cat /dev/zero"])
            wall, cpu, rss, out = bed.timed(argv, stdout=subprocess.PIPE)
            recs = json.loads(out)
            took = [parse_time(r["end_time"]) - parse_time(r["start_time"]) for r in recs]
            assert all(r["exit_code"] == -4 for r in recs), recs
            samples[label].append({"wall": wall, "cpu": cpu, "rss": rss, "took": max(took)})
    rows = []
    for label, _ in binaries:
        m = median_row(samples[label])
        rows.append([f"4 hosts cat /dev/zero, -t {deadline}", f"{label} -j -q", f"{m['wall']:.2f}",
                     f"{m['cpu']:.2f}", f"{m['rss'] / MB:.1f}", "", "",
                     f"{m['took']:.2f}"])
    return rows


def write_section(path, begin, end, title, text):
    """Replaces the section between `begin` and `end` of the file at `path` with `text`, or
    appends it under a heading `title` when the file has none."""
    old = open(path).read() if os.path.exists(path) else ""
    section = f"{begin}\n{text}{end}"
    if begin in old and end in old:
        new = old[:old.index(begin)] + section + old[old.index(end) + len(end):]
    else:
        new = old.rstrip("\n") + f"\n\n## {title}\n\n" + section + "\n"
    with open(path, "w") as f:
        f.write(new)


def table(rows):
    head = ["case", "client", "wall s", "CPU s", "peak RSS MB", "RSS / captured (all / above empty run)", "MB/s",
            "latest host end s"]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    lines += ["| " + " | ".join(r) + " |" for r in rows]
    return "\n".join(lines)


def version(binary):
    p = subprocess.run([binary, "--version"], capture_output=True, text=True)
    return (p.stdout or p.stderr).strip()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--vorn", default=os.environ.get("VORN_BIN", os.path.join(REPO, "build", "vorn")))
    ap.add_argument("--before", help="a second vorn binary, measured beside the first")
    ap.add_argument("--vornx", help="the vornx binary (default: beside --vorn, when it is there)")
    ap.add_argument("--size-mb", type=int, default=100)
    ap.add_argument("--hosts", type=int, default=200)
    ap.add_argument("--host-mb", type=int, default=1)
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--skip", default="", help="comma-separated cases to leave out: one,many,zero")
    ap.add_argument("--out", help="file whose large-output section receives the table")
    args = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("bench: needs root (the fleet lives in a network namespace)")
    binaries = [("vorn", os.path.abspath(args.vorn))]
    if args.before:
        binaries.insert(0, ("before", os.path.abspath(args.before)))
    vornx = args.vornx or os.path.join(os.path.dirname(os.path.abspath(args.vorn)), "vornx")
    vornx = os.path.abspath(vornx) if os.access(vornx, os.X_OK) else None
    skip = set(filter(None, args.skip.split(",")))
    started = datetime.datetime.now(datetime.timezone.utc)
    bed = Bed(args.hosts if "many" not in skip else 4)
    try:
        BASE.update(baselines(bed, binaries))
        rows = []
        if "one" not in skip:
            rows += case_one(bed, binaries, args.size_mb, args.repeats, vornx)
        if "many" not in skip:
            rows += case_many(bed, binaries, args.hosts, args.host_mb, args.repeats)
        if "zero" not in skip:
            rows += case_zero(bed, binaries, args.repeats)
    finally:
        bed.stop()
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    notes = [f"Run {started:%Y-%m-%d %H:%M} UTC by `bench/large_output.py {' '.join(sys.argv[1:])}`, "
             f"{args.repeats} repeat(s), medians; {os.cpu_count()} cores, {platform.release()}, "
             f"load average at the end {load}."]
    for label, binary in binaries:
        notes.append(f"{label}: {version(binary)}; peak RSS for an empty output "
                     f"{BASE[label] / MB:.1f} MB")
    text = "\n".join(f"- {n}" for n in notes) + "\n\n" + table(rows) + "\n"
    print(text)
    if args.out:
        write_section(args.out, BEGIN, END, "Large outputs", text)


if __name__ == "__main__":
    main()
