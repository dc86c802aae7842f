#!/usr/bin/python3
"""vorn's cost per host in figures the machine's load cannot move: instructions (valgrind's
callgrind) and system calls (strace -f -c) of `true` on SMALL and on LARGE hosts of the sandbox
fleet, per host as (figure(LARGE) - figure(SMALL)) / (LARGE - SMALL), so that start-up and the
end of the run cancel out. Optionally also client CPU per host, which the load does move.

    bench/per_host.sh [--vorn [NAME=]BIN ...] [--known-hosts-lines N] [--hosts-file-lines N]
                      [--cpu [SIZES]] [--figures LIST] [--repeats 2] [--small 10] [--large 50]
                      [--keep DIR]

  --vorn             a vorn binary, NAME=PATH to label it; give it twice (before=... after=...)
                     to compare two binaries on one bed, their runs alternating (default: build/vorn)
  --known-hosts-lines  a known_hosts of N hashed lines ("|1|salt|hash", as `ssh-keygen -H`
                     writes them) for other hosts, the fleet's own entries hashed among them at
                     even intervals; 0 (default) is the fleet's own short file, one wildcard line
                     per sshd
  --hosts-file-lines a private /etc/hosts of N lines (ad-block style "0.0.0.0 adN.example" lines,
                     the fleet's names at even intervals), and vorn dials the hosts by name
  --cpu SIZES        also client CPU per host, user+sys of vorn from wait4, at each size
                     (default 300,1000) against SMALL hosts, without valgrind or strace
  --figures          which of instructions, syscalls, cpu (default the first two, cpu with --cpu):
                     `--figures cpu --cpu 128` measures CPU alone
  --repeats          runs of each figure (default 2); instruction counts should agree
  --keep DIR         keep the callgrind and strace outputs there (callgrind_annotate reads them)

Every run is `vorn -h HOSTS -p 200 -t DEADLINE true` as a user id without passwd entry, HOME a
home of the bed's own (the fleet's key, the chosen known_hosts), inside the fleet's network
namespace (and, with --hosts-file-lines, a mount namespace of its own). A run in which a host
does not end with `[true:0]` makes its figure void (marked "!") and the exit status 1.
"""

import argparse
import base64
import hashlib
import hmac
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
FLEET = os.path.join(REPO, "sandbox", "fleet.sh")
sys.path.insert(0, HERE)
from bench import Bench, describe_machine, fmt, median  # noqa: E402

PARALLEL = 200
NAME_DOMAIN = "fleet.test"


def fleet_name(address):
    """The name a fleet address gets in the private /etc/hosts: 127.0.K.Y -> hK-Y.fleet.test."""
    _, _, k, y = address.split(".")
    return f"h{k}-{y}.{NAME_DOMAIN}"


def known_hosts_name(host, port):
    return host if port == 22 else f"[{host}]:{port}"


def hashed(name, rng):
    salt = rng.randbytes(20)
    digest = hmac.new(salt, name.encode(), hashlib.sha1).digest()
    return f"|1|{base64.b64encode(salt).decode()}|{base64.b64encode(digest).decode()}"


def ed25519_line_key(rng):
    """A well-formed ssh-ed25519 public key field for a host that is not in the fleet."""
    blob = b"".join(len(p).to_bytes(4, "big") + p for p in (b"ssh-ed25519", rng.randbytes(32)))
    return "ssh-ed25519 " + base64.b64encode(blob).decode()


def spread(fillers, own):
    """`own` lines placed at even intervals among `fillers`, the first half an interval in."""
    out, step = [], (len(fillers) + len(own)) / len(own)
    slots = {int(step * i + step / 2) for i in range(len(own))}
    own_it, fill_it = iter(own), iter(fillers)
    for i in range(len(fillers) + len(own)):
        out.append(next(own_it) if i in slots else next(fill_it))
    return out


class Bed:
    """The fleet, and the files every run reads: hosts lists, a home, maybe an /etc/hosts."""

    def __init__(self, args, fleet_size):
        self.args = args
        self.fleet_dir = tempfile.mkdtemp(prefix="vorn-per-host-fleet.")
        os.environ["VORN_SANDBOX_DIR"] = self.fleet_dir
        os.environ["VORN_SANDBOX_SSHD"] = os.path.join(HERE, "sshd_no_grace.sh")
        self.bench = None
        try:
            subprocess.run([FLEET, "start", str(fleet_size)], check=True, stdout=subprocess.DEVNULL)
            self.bench = Bench(argparse.Namespace(fleet_dir=self.fleet_dir, peer_kex="same"))
            self.prepare(args)
        except BaseException:
            self.stop()  # a fleet this bed cannot use is not left running
            raise

    def prepare(self, args):
        env = self.bench.env
        self.uid = int(env["VORN_SANDBOX_VORN_UID"])
        self.login = env["VORN_SANDBOX_LOGIN"]
        self.work = self.bench.work
        self.runs = os.path.join(self.work, "runs")
        os.mkdir(self.runs)
        os.chown(self.runs, self.uid, self.uid)
        # Dial targets in the fleet's round-robin order: (dial host, port, address).
        self.targets = []
        for entry in self.bench.hosts_all:
            address, port = entry.rsplit(":", 1)
            host = fleet_name(address) if args.hosts_file_lines else address
            self.targets.append((host, int(port), address))
        self.etc_hosts = self.write_etc_hosts() if args.hosts_file_lines else None
        self.home = self.make_home()

    def stop(self):
        if self.bench:
            shutil.rmtree(self.bench.work, ignore_errors=True)
        subprocess.run([FLEET, "stop"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.fleet_dir, ignore_errors=True)

    def host_key_field(self):
        with open(os.path.join(self.fleet_dir, "server", "ssh_host_ed25519_key.pub")) as f:
            return " ".join(f.read().split()[:2])

    def known_hosts_lines(self):
        key = self.host_key_field()
        n = self.args.known_hosts_lines
        if not n:
            # One wildcard line per sshd, as the fleet writes it: 127.0.K.* or hK-*.fleet.test.
            patterns = {}
            for host, port, address in self.targets:
                k = address.split(".")[2]
                pattern = f"h{k}-*.{NAME_DOMAIN}" if self.args.hosts_file_lines else f"127.0.{k}.*"
                patterns.setdefault(port, pattern)
            return [f"{known_hosts_name(p, port)} {key}" for port, p in sorted(patterns.items())]
        if n < len(self.targets):
            sys.exit(f"per_host: --known-hosts-lines {n} cannot hold the fleet's {len(self.targets)} hosts")
        rng = random.Random(20000 + n)
        own = [f"{hashed(known_hosts_name(h, port), rng)} {key}" for h, port, _ in self.targets]
        others = []
        for i in range(n - len(own)):
            # Other fleets: names and addresses, on port 22 and on others, as real files mix them.
            name = f"node{i}.dc{i % 7}.example.net" if i % 2 else f"10.{i >> 16 & 255}.{i >> 8 & 255}.{i & 255}"
            others.append(f"{hashed(known_hosts_name(name, 22 if i % 3 else 2222), rng)} {ed25519_line_key(rng)}")
        return spread(others, own)

    def make_home(self):
        home = os.path.join(self.work, "home")
        ssh = os.path.join(home, ".ssh")
        os.makedirs(ssh, mode=0o700)
        os.chmod(home, 0o755)
        key = self.bench.env["VORN_SANDBOX_KEY"]
        for suffix in ("", ".pub"):
            shutil.copy2(key + suffix, os.path.join(ssh, "id_ed25519" + suffix))
        with open(os.path.join(ssh, "known_hosts"), "w") as f:
            f.write("\n".join(self.known_hosts_lines()) + "\n")
        for root, dirs, files in os.walk(home):
            for name in [root] + [os.path.join(root, x) for x in dirs + files]:
                os.chown(name, self.uid, self.uid)
        return home

    def write_etc_hosts(self):
        n = self.args.hosts_file_lines
        head = ["127.0.0.1\tlocalhost", "::1\tlocalhost ip6-localhost ip6-loopback"]
        own = [f"{address}\t{host}" for host, _, address in self.targets]
        if n < len(head) + len(own):
            sys.exit(f"per_host: --hosts-file-lines {n} cannot hold the fleet's {len(own)} names")
        junk = [f"0.0.0.0 ad{i}.example" for i in range(n - len(head) - len(own))]
        path = os.path.join(self.work, "etc_hosts")
        with open(path, "w") as f:
            f.write("\n".join(head + spread(junk, own)) + "\n")
        os.chmod(path, 0o644)
        return path

    def hosts_file(self, n):
        path = os.path.join(self.work, f"hosts.{n}")
        if not os.path.exists(path):
            with open(path, "w") as f:
                f.write("".join(f"{h}:{port}\n" for h, port, _ in self.targets[:n]))
        return path

    def argv(self, binary, n, wrapper=()):
        """vorn on the first n hosts behind `wrapper` (valgrind, strace), as the fleet's user id."""
        argv = ["nsenter", "-t", self.bench.holder, "-n", "--"]
        if self.etc_hosts:
            argv += ["unshare", "-m", "--propagation", "private", "--", "sh", "-c",
                     'mount --bind "$0" /etc/hosts && exec "$@"', self.etc_hosts]
        argv += ["setpriv", f"--reuid={self.uid}", f"--regid={self.uid}", "--clear-groups",
                 "env", f"HOME={self.home}", f"USER={self.login}", *wrapper,
                 binary, "-h", self.hosts_file(n), "-l", self.login, "-K", os.path.join(self.home, ".ssh", "id_ed25519"),
                 "-p", str(PARALLEL), "-t", str(self.args.deadline), "true"]
        return argv

    def run(self, binary, n, wrapper=()):
        """One run: (hosts ok, user+sys seconds of the whole process from wait4, stdout, stderr)."""
        self.bench.settle()
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            env = {k: v for k, v in os.environ.items() if k != "SSH_AUTH_SOCK"}
            proc = subprocess.Popen(self.argv(binary, n, wrapper), stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=err, env=env, start_new_session=True)
            # The run is a process group of its own: a run past the limit, or this script
            # interrupted, ends it whole.
            limit = threading.Timer(self.args.run_limit, os.killpg, (proc.pid, signal.SIGKILL))
            limit.start()
            try:
                _, status, usage = os.wait4(proc.pid, 0)
            except BaseException:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
                raise
            finally:
                limit.cancel()
            proc.returncode = os.waitstatus_to_exitcode(status)
            out.seek(0)
            err.seek(0)
            stdout = out.read().decode(errors="replace")
            stderr = err.read().decode(errors="replace")
        ok = len(re.findall(r"^\[\d+\] \S+ \[true:0\] ", stdout, re.M))
        if ok != n:
            failed = [line for line in stdout.splitlines() if "[true:0]" not in line][:3]
            print(f"  ! {ok} of {n} hosts succeeded (exit {proc.returncode}): "
                  f"{failed or stderr.strip().splitlines()[-3:]}", flush=True)
        return ok, usage.ru_utime + usage.ru_stime, stdout, stderr


def callgrind_total(path):
    with open(path) as f:
        for line in f:
            m = re.match(r"^(?:summary|totals): (\d+)", line)
            if m:
                return int(m.group(1))
    raise ValueError(f"no totals in {path}")


def callgrind_by_object(path):
    """{shared object: instructions executed in its own code} from a callgrind output file.

    Cost lines belong to the current function, whose object the last "ob=" line named; the line
    after "calls=" is the inclusive cost of a call, counted in the callee already. Names are
    compressed: "(id) name" the first time, "(id)" afterwards, one table for ob= and cob=.
    """
    names, by, current, skip = {}, {}, "?", False
    with open(path) as f:
        for line in f:
            if skip:
                skip = False
                continue
            if line.startswith(("ob=", "cob=")):
                m = re.match(r"c?ob=(?:\((\d+)\))?\s*(.*)", line.rstrip("\n"))
                name = m.group(2) or names.get(m.group(1), "?")
                if m.group(1) and m.group(2):
                    names[m.group(1)] = m.group(2)
                if line.startswith("ob="):
                    current = os.path.basename(name)
            elif line.startswith("calls="):
                skip = True
            elif line[:1].isdigit() or line[:1] in "+-*":
                tok = line.split()
                if len(tok) > 1:
                    by[current] = by.get(current, 0) + int(tok[1])
    return by


def strace_counts(path):
    """{syscall: calls} and {syscall: errors} from `strace -c`'s table."""
    calls, errors = {}, {}
    with open(path) as f:
        for line in f:
            tok = line.split()
            if len(tok) < 5 or not re.fullmatch(r"[\d.]+", tok[0]) or tok[-1] == "total":
                continue
            # % time, seconds, usecs/call, calls, [errors,] syscall
            calls[tok[-1]] = int(tok[3])
            errors[tok[-1]] = int(tok[4]) if len(tok) == 6 else 0
    return calls, errors


class Measure:
    def __init__(self, bed, args):
        self.bed, self.args = bed, args
        self.ok = True

    def out_file(self, label, what, n, rep):
        return os.path.join(self.bed.runs, f"{label}.{what}.{n}.r{rep + 1}")

    def checked_run(self, binary, n, wrapper):
        t0 = time.monotonic()
        ok, cpu, _, stderr = self.bed.run(binary, n, wrapper)
        if ok != n:
            self.ok = False
        return ok == n, cpu, time.monotonic() - t0, stderr

    def callgrind(self, label, binary, n, rep):
        path = self.out_file(label, "callgrind", n, rep)
        wrapper = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={path}", "--log-file=" + path + ".log"]
        good, _, wall, _ = self.checked_run(binary, n, wrapper)
        total = callgrind_total(path)
        print(f"  {label:<8} callgrind {n:>4} hosts, run {rep + 1}: {total:,} Ir ({wall:.1f} s)", flush=True)
        by_object = callgrind_by_object(path)
        # The two binaries' own code under one name, whatever their files are called.
        by_object["vorn"] = by_object.pop(os.path.basename(binary), 0)
        return good, total, by_object

    def strace(self, label, binary, n, rep):
        path = self.out_file(label, "strace", n, rep)
        good, _, wall, _ = self.checked_run(binary, n, ["strace", "-f", "-c", "-o", path])
        calls, errors = strace_counts(path)
        print(f"  {label:<8} strace    {n:>4} hosts, run {rep + 1}: {sum(calls.values()):,} calls "
              f"({wall:.1f} s)", flush=True)
        return good, calls, errors

    def cpu(self, label, binary, n, rep):
        good, cpu, wall, _ = self.checked_run(binary, n, ())
        print(f"  {label:<8} cpu       {n:>4} hosts, run {rep + 1}: {cpu:.3f} s ({wall:.1f} s)", flush=True)
        return good, cpu


def pairs(vorns, sizes, repeats, fn):
    """{(label, n, rep): result of fn} with the binaries alternating within each repeat."""
    results = {}
    for rep in range(repeats):
        for n in sizes:
            for label, binary in vorns:
                results[(label, n, rep)] = fn(label, binary, n, rep)
    return results


def mark(good):
    return "" if good else " !"


def instructions_table(vorns, res, args):
    s, l = args.small, args.large
    lines = [f"| vorn | run | Ir, {s} hosts | Ir, {l} hosts | Ir per host |", "|---|---|---|---|---|"]
    for label, _ in vorns:
        for rep in range(args.repeats):
            (g1, a, _), (g2, b, _) = res[(label, s, rep)], res[(label, l, rep)]
            lines.append(f"| {label} | {rep + 1} | {a:,} | {b:,} | {(b - a) / (l - s):,.0f}{mark(g1 and g2)} |")
    return "\n".join(lines)


def objects_table(vorns, res, args):
    """Instructions per host by the shared object whose code ran them, median of the repeats."""
    s, l = args.small, args.large
    per = {}
    for label, _ in vorns:
        for rep in range(args.repeats):
            a, b = res[(label, s, rep)][2], res[(label, l, rep)][2]
            for name in set(a) | set(b):
                per.setdefault(name, {}).setdefault(label, []).append((b.get(name, 0) - a.get(name, 0)) / (l - s))
    cell = {name: {lb: median(per[name].get(lb, [0])) for lb, _ in vorns} for name in per}
    names = sorted(cell, key=lambda n: -max(cell[n].values()))
    lines = ["| object | " + " | ".join(f"{lb}: Ir per host | {lb}: share" for lb, _ in vorns) + " |",
             "|" + "---|" * (1 + 2 * len(vorns))]
    totals = {lb: sum(cell[n][lb] for n in cell) for lb, _ in vorns}
    for name in names:
        if max(cell[name][lb] / totals[lb] for lb, _ in vorns) < 0.005:
            continue  # below half a percent everywhere
        lines.append(f"| {name} | " + " | ".join(f"{cell[name][lb]:,.0f} | {cell[name][lb] / totals[lb]:.1%}"
                                                    for lb, _ in vorns) + " |")
    return "\n".join(lines)


def syscalls_tables(vorns, res, args, top):
    s, l = args.small, args.large
    lines = [f"| vorn | run | syscalls, {s} hosts | syscalls, {l} hosts | syscalls per host |",
             "|---|---|---|---|---|"]
    per = {}  # label -> {syscall: [per host of each repeat]}, and the same for errors
    per_err = {}
    for label, _ in vorns:
        for rep in range(args.repeats):
            (g1, ca, ea), (g2, cb, eb) = res[(label, s, rep)], res[(label, l, rep)]
            a, b = sum(ca.values()), sum(cb.values())
            lines.append(f"| {label} | {rep + 1} | {a:,} | {b:,} | {(b - a) / (l - s):.1f}{mark(g1 and g2)} |")
            for name in set(ca) | set(cb):
                per.setdefault(label, {}).setdefault(name, []).append((cb.get(name, 0) - ca.get(name, 0)) / (l - s))
                per_err.setdefault(label, {}).setdefault(name, []).append(
                    (eb.get(name, 0) - ea.get(name, 0)) / (l - s))
    # The calls that cost the most per host in any binary, with their errors (EAGAIN and the like).
    ranked = sorted({n for d in per.values() for n in d},
                    key=lambda n: -max(median(per[lb].get(n, [0])) for lb, _ in vorns))
    names = [n for n in ranked if max(median(per[lb].get(n, [0])) for lb, _ in vorns) >= 0.5][:top]
    head = "| syscall | " + " | ".join(f"{lb}: per host (runs) | {lb}: errors per host" for lb, _ in vorns) + " |"
    br = [head, "|" + "---|" * (1 + 2 * len(vorns))]
    for name in names:
        cells = []
        for lb, _ in vorns:
            runs = per[lb].get(name, [0.0])
            cells.append(" / ".join(f"{x:.2f}" for x in runs))
            cells.append(f"{median(per_err[lb].get(name, [0.0])):.2f}")
        br.append(f"| {name} | " + " | ".join(cells) + " |")
    return "\n".join(lines), "\n".join(br)


def cpu_table(vorns, res, args, sizes):
    s = args.small
    lines = [f"| vorn | N | CPU s, N hosts (runs) | CPU s, {s} hosts (runs) | CPU ms per host (median) |",
             "|---|---|---|---|---|"]
    for label, _ in vorns:
        small = [res[(label, s, r)] for r in range(args.cpu_repeats)]
        for n in sizes:
            big = [res[(label, n, r)] for r in range(args.cpu_repeats)]
            good = all(g for g, _ in small + big)
            per = (median([c for _, c in big]) - median([c for _, c in small])) / (n - s) * 1000
            lines.append(f"| {label} | {n} | {' / '.join(f'{c:.2f}' for _, c in big)} "
                         f"| {' / '.join(f'{c:.2f}' for _, c in small)} | {fmt(per, '.2f')}{mark(good)} |")
    return "\n".join(lines)


def version(binary):
    r = subprocess.run([binary, "--version"], capture_output=True, text=True, check=False)
    return (r.stdout.strip() or r.stderr.strip() or f"exit {r.returncode}").splitlines()[0]


def parse_args(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--vorn", action="append", default=[], metavar="[NAME=]BIN")
    ap.add_argument("--known-hosts-lines", type=int, default=0, metavar="N")
    ap.add_argument("--hosts-file-lines", type=int, default=0, metavar="N")
    ap.add_argument("--figures", default="instructions,syscalls",
                    help="which figures: instructions, syscalls, cpu (default: the first two, and cpu with --cpu)")
    ap.add_argument("--cpu", nargs="?", const="300,1000", default="", metavar="SIZES")
    ap.add_argument("--cpu-repeats", type=int, default=3)
    ap.add_argument("--repeats", type=int, default=2)
    ap.add_argument("--small", type=int, default=10)
    ap.add_argument("--large", type=int, default=50)
    ap.add_argument("--top", type=int, default=12, help="syscalls in the per-host breakdown")
    ap.add_argument("--deadline", type=int, default=3600,
                    help="vorn -t: callgrind makes vorn ~50x slower, and every host of a run waits for the others")
    ap.add_argument("--run-limit", type=float, default=4 * 3600, help="seconds before a run is killed")
    ap.add_argument("--keep", metavar="DIR")
    ap.add_argument("--command-line", default="bench/per_host.sh")
    args = ap.parse_args(argv)
    vorns = []
    for v in args.vorn or [os.environ.get("VORN_BIN", os.path.join(REPO, "build", "vorn"))]:
        label, _, path = v.rpartition("=")
        path = os.path.abspath(path)
        if not os.access(path, os.X_OK):
            ap.error(f"no vorn binary at {path}")
        vorns.append((label or f"vorn{len(vorns) + 1 if args.vorn[1:] else ''}", path))
    if not 0 < args.small < args.large:
        ap.error("--small must be below --large")
    args.figures = set(args.figures.split(",")) | ({"cpu"} if args.cpu else set())
    if args.figures - {"instructions", "syscalls", "cpu"}:
        ap.error(f"unknown figures: {', '.join(sorted(args.figures - {'instructions', 'syscalls', 'cpu'}))}")
    args.cpu_sizes = [int(x) for x in (args.cpu or "300,1000").split(",") if x] if "cpu" in args.figures else []
    if any(n <= args.small for n in args.cpu_sizes):
        ap.error("every --cpu size must exceed --small")
    if os.getuid() != 0:
        ap.error("needs root (the fleet lives in a network namespace)")
    for tool in ("valgrind", "strace"):
        if not shutil.which(tool):
            ap.error(f"{tool} missing (apt-get install {tool})")
    return args, vorns


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    args, vorns = parse_args(sys.argv[1:])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    counted = args.figures & {"instructions", "syscalls"}
    bed = Bed(args, max(([args.large] if counted else [args.small]) + args.cpu_sizes))
    try:
        ok = measure_all(bed, args, vorns)
    finally:
        if args.keep:
            shutil.copytree(bed.runs, args.keep, dirs_exist_ok=True)
        bed.stop()
    sys.exit(0 if ok else 1)


def measure_all(bed, args, vorns):
    m = Measure(bed, args)
    load0 = " ".join(f"{x:.2f}" for x in os.getloadavg())
    started = time.strftime("%Y-%m-%d %H:%M", time.gmtime())
    print(f"per_host: fleet of {len(bed.targets)} hosts; known_hosts {args.known_hosts_lines or 'short'}; "
          f"/etc/hosts {args.hosts_file_lines or 'the system one'}", flush=True)
    for label, binary in vorns:  # caches warm, untimed
        bed.run(binary, args.small)
    sizes = [args.small, args.large]
    instr = pairs(vorns, sizes, args.repeats, m.callgrind) if "instructions" in args.figures else None
    calls = pairs(vorns, sizes, args.repeats, m.strace) if "syscalls" in args.figures else None
    cpu = pairs(vorns, [args.small] + args.cpu_sizes, args.cpu_repeats, m.cpu) if args.cpu_sizes else None

    machine = describe_machine()
    print()
    print(f"Run {started} to {time.strftime('%H:%M', time.gmtime())} UTC by `{args.command_line}`; "
          f"{machine['cpu']}, {machine['system']}; OpenSSH {machine['openssh']}, libssh {machine['libssh']}, "
          f"valgrind {subprocess.run(['valgrind', '--version'], capture_output=True, text=True).stdout.strip()}; "
          f"load average {load0} at the start, "
          f"{' '.join(f'{x:.2f}' for x in os.getloadavg())} at the end.")
    for label, binary in vorns:
        print(f"- {label}: {version(binary)} ({binary})")
    kh = (f"{args.known_hosts_lines:,} hashed lines" if args.known_hosts_lines
          else "the fleet's, one wildcard line per sshd")
    sizes = [args.small] + ([args.large] if instr or calls else []) + args.cpu_sizes
    print(f"- `true` on {', '.join(map(str, sizes))} hosts, -p {PARALLEL}; known_hosts: {kh}; "
          + (f"/etc/hosts of {args.hosts_file_lines:,} lines, hosts dialled by name"
             if args.hosts_file_lines else "hosts dialled by address"))
    if instr:
        print(f"\nInstructions (valgrind --tool=callgrind, all threads), per host = (Ir{args.large} - Ir{args.small}) "
              f"/ {args.large - args.small}:\n")
        print(instructions_table(vorns, instr, args))
        print("\nThe same per host by the object whose code ran them (self cost, median of the runs; "
              "at least 0.5% of a binary's total):\n")
        print(objects_table(vorns, instr, args))
    if calls:
        totals, breakdown = syscalls_tables(vorns, calls, args, args.top)
        print("\nSystem calls (strace -f -c), per host the same way:\n")
        print(totals)
        print("\nPer host, by call (at least 0.5 per host; runs separated by /):\n")
        print(breakdown)
    if cpu:
        print(f"\nClient CPU (user+sys of vorn from wait4, no valgrind or strace; load-sensitive), "
              f"per host = (CPU(N) - CPU({args.small})) / (N - {args.small}) on medians:\n")
        print(cpu_table(vorns, cpu, args, args.cpu_sizes))
    if not m.ok:
        print("\n! marks a figure from a run in which some host did not succeed.")
    return m.ok


if __name__ == "__main__":
    main()
