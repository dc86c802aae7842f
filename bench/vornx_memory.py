#!/usr/bin/python3
"""Benchmark: vornx's memory when hosts print far more than it may keep.

    bench/vornx_memory.py [--vornx BIN] [--before BIN] [--hosts 8] [--host-mb 100]
                          [--pause 20] [--repeats 1] [--out FILE]

Each of --hosts hosts prints --host-mb MB of lines at once (-p = hosts), and vornx runs as:

  -L > /dev/null       lines as they arrive, to a reader that keeps up
  -L | paused reader   the reader sleeps --pause seconds before it reads anything
  --json > /dev/null   one JSON object per host as it finishes

Figures: peak RSS of vornx (/usr/bin/time), wall and CPU seconds, medians of --repeats runs.
Needs root: it starts a sandbox fleet (sandbox/fleet.sh) in a directory of its own, as
bench/large_output.py does, and stops it on every way out. With --out the table replaces this
benchmark's section of that file (between its markers), or is appended when the file has none.
"""

import argparse
import datetime
import os
import platform
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from large_output import LINE, MB, Bed, version, write_section  # noqa: E402

BEGIN = "<!-- vornx-memory: begin (bench/vornx_memory.py) -->"
END = "<!-- vornx-memory: end -->"


def timed(bed, argv, pause):
    """(wall s, cpu s, peak RSS bytes) of argv inside the fleet, its output to /dev/null or,
    with `pause`, to a reader that sleeps that long first."""
    with tempfile.NamedTemporaryFile("r") as tf:
        full = ["/usr/bin/time", "-o", tf.name, "-f", "%e %U %S %M",
                "nsenter", "-t", bed.ns, "-n", "--", *argv]
        env = {k: v for k, v in os.environ.items() if k != "SSH_AUTH_SOCK"}
        if pause:
            reader = subprocess.Popen(["sh", "-c", f"sleep {pause}; exec cat > /dev/null"],
                                      stdin=subprocess.PIPE)
            p = subprocess.run(full, stdin=subprocess.DEVNULL, stdout=reader.stdin,
                               stderr=subprocess.PIPE, env=env)
            reader.stdin.close()
            reader.wait()
        else:
            p = subprocess.run(full, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, env=env)
        if p.returncode != 0:
            sys.exit(f"bench: {argv[-1][:60]!r} failed ({p.returncode}): "
                     f"{p.stderr.decode()[-500:]}")
        wall, user, sys_, rss = tf.read().split()[-4:]
    return float(wall), float(user) + float(sys_), int(rss) * 1024


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap.add_argument("--vornx", default=os.path.join(repo, "build", "vornx"))
    ap.add_argument("--before", help="a second vornx binary, measured beside the first")
    ap.add_argument("--hosts", type=int, default=8)
    ap.add_argument("--host-mb", type=int, default=100)
    ap.add_argument("--pause", type=int, default=20)
    ap.add_argument("--repeats", type=int, default=1)
    ap.add_argument("--out")
    args = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("bench: needs root (the fleet lives in a network namespace)")
    binaries = [("vornx", os.path.abspath(args.vornx))]
    if args.before:
        binaries.insert(0, ("before", os.path.abspath(args.before)))
    cmd = f"yes '{LINE}' | head -c {args.host_mb * MB}"
    started = datetime.datetime.now(datetime.timezone.utc)
    bed = Bed(args.hosts)
    rows = []
    try:
        targets = ",".join(bed.hosts[:args.hosts])
        common = ["-w", targets, "-p", str(args.hosts), "-t", "600"]
        cases = [("-L > /dev/null", ["-L"], 0),
                 (f"-L \\| reader paused {args.pause} s", ["-L"], args.pause),
                 ("--json > /dev/null", ["--json"], 0)]
        for name, flags, pause in cases:
            for label, binary in binaries:
                samples = [timed(bed, bed.vorn_argv(binary, [*flags, *common, cmd]), pause)
                           for _ in range(args.repeats)]
                wall, cpu, rss = (statistics.median(s[i] for s in samples) for i in range(3))
                rows.append([f"{args.hosts} hosts x {args.host_mb} MB", f"{label} {name}",
                             f"{wall:.2f}", f"{cpu:.2f}", f"{rss / MB:.1f}"])
                print(" | ".join(rows[-1]), flush=True)
    finally:
        bed.stop()
    head = ["case", "client", "wall s", "CPU s", "peak RSS MB"]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    lines += ["| " + " | ".join(r) + " |" for r in rows]
    notes = [f"Run {started:%Y-%m-%d %H:%M} UTC by `bench/vornx_memory.py "
             f"{' '.join(sys.argv[1:])}`, {args.repeats} repeat(s), medians; {os.cpu_count()} "
             f"cores, {platform.release()}."]
    notes += [f"{label}: {version(binary)}" for label, binary in binaries]
    text = "\n".join(f"- {n}" for n in notes) + "\n\n" + "\n".join(lines) + "\n"
    print(text)
    if args.out:
        write_section(args.out, BEGIN, END, "vornx memory under heavy output", text)


if __name__ == "__main__":
    main()
