#!/usr/bin/python3
"""Runs one job -- `true` on N hosts -- with vorn and with its peers on the sandbox fleet, and reports
medians of wall time, client CPU, memory, hosts succeeded and the sshd side's CPU.

Driven by bench/run.sh, which starts the fleet (sandbox/fleet.sh) and stops it again. The tools run
one after the other, alternating (A B C A B C ...), each inside the fleet's network namespace and
each with the same key, known_hosts and no agent:

  vorn    vorn -h HOSTS -l root -K KEY -p P -t D true    (as a user without passwd entry, HOME = sandbox home)
  pssh    parallel-ssh -h HOSTS -p P -t D -l root -x "-F CONFIG" true
  pdsh    pdsh -R ssh -f P -t D -l root -w ^HOSTS true   (PDSH_SSH_ARGS_APPEND="-F CONFIG")
  clush   clush -f P -t D -l root -o "-F CONFIG" --hostfile HOSTS -n true
  xargs   xargs -a HOSTS -P P -I{} ssh -F CONFIG -o ConnectTimeout=D -E ERRDIR/{} {} true

D is the per-host deadline, 600 s by default: the tools' own defaults (10 to 60 s) would count
hosts as failed that a small machine merely serves late when thousands log in at once.

CONFIG is the fleet's OpenSSH client configuration (key, known_hosts, port of each subnet, no agent,
BatchMode) plus, unless --peer-kex=default, the key exchange that vorn's SSH library picks against
this sshd (curve25519-sha256): OpenSSH's own first choice, sntrup761x25519, costs the client about
60 ms of CPU per connection on its own and would hide everything else.
"""

import argparse
import datetime
import json
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TOOLS = ["vorn", "vornx", "pssh", "pdsh", "clush", "xargs"]
CLK_TCK = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")
KEX = "curve25519-sha256"


def read_env(path):
    env = {}
    with open(path) as f:
        for line in f:
            m = re.match(r"^(\w+)='(.*)'$", line.strip())
            if m:
                env[m.group(1)] = m.group(2)
    return env


def stat_fields(pid):
    """Fields of /proc/PID/stat after the command name (index 0 is the state)."""
    try:
        fd = os.open(f"/proc/{pid}/stat", os.O_RDONLY)
    except OSError:
        return None
    try:
        data = os.read(fd, 1024)
    except OSError:
        return None
    finally:
        os.close(fd)
    return data[data.rfind(b")") + 2:].split()


def cpu_ticks_with_children(pid):
    f = stat_fields(pid)
    if f is None:
        return 0
    # utime stime cutime cstime: the process and every child it has reaped.
    return int(f[11]) + int(f[12]) + int(f[13]) + int(f[14])


def machine_busy_ticks():
    with open("/proc/stat") as f:
        parts = f.readline().split()[1:]
    v = [int(x) for x in parts]
    idle = v[3] + v[4]
    return sum(v[:8]) - idle


class TreeSampler(threading.Thread):
    """Samples the summed RSS of a process and all its descendants.

    The kernel here offers no children lists, so each sample walks /proc (about 20 us per process);
    the sampler pauses at least ten times as long as a walk took.
    """

    def __init__(self, root, interval):
        super().__init__(daemon=True)
        self.root = root
        self.interval = interval
        self.peak_rss = 0
        self.peak_procs = 0
        self.stop_event = threading.Event()

    def sample(self):
        parent = {}
        rss = {}
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            f = stat_fields(name)
            if f is None:
                continue
            if f[0] == b"Z":
                continue  # finished, not yet reaped: holds no memory and does no work
            pid = int(name)
            parent[pid] = int(f[1])
            rss[pid] = int(f[21]) * PAGE
        children = {}
        for pid, pp in parent.items():
            children.setdefault(pp, []).append(pid)
        total, count = 0, 0
        todo = list(children.get(self.root, []))  # the timer itself is not the client
        while todo:
            pid = todo.pop()
            total += rss.get(pid, 0)
            count += 1
            todo.extend(children.get(pid, []))
        self.peak_rss = max(self.peak_rss, total)
        self.peak_procs = max(self.peak_procs, count)

    def run(self):
        while not self.stop_event.is_set():
            t0 = time.monotonic()
            self.sample()
            # A walk over thousands of processes takes tens of milliseconds: keep the sampler below
            # a tenth of one core, whatever the interval asked for.
            self.stop_event.wait(max(self.interval, 10 * (time.monotonic() - t0)))

    def stop(self):
        self.stop_event.set()
        self.join()


class Bench:
    def __init__(self, args):
        self.args = args
        self.env = read_env(os.path.join(args.fleet_dir, "env.sh"))
        self.holder = self.env["VORN_SANDBOX_NETNS_PID"]
        self.sshd_pids = [int(p) for p in self.env["VORN_SANDBOX_SSHD_PIDS"].split()]
        self.login = self.env["VORN_SANDBOX_LOGIN"]
        self.work = tempfile.mkdtemp(prefix="vorn-bench.")
        os.chmod(self.work, 0o755)
        self.ssh_config = os.path.join(self.work, "ssh_config")
        with open(self.env["VORN_SANDBOX_SSH_CONFIG"]) as f:
            base = f.read()
        with open(self.ssh_config, "w") as f:
            if args.peer_kex != "default":
                f.write(f"KexAlgorithms {KEX}\n")
            f.write(base)
        with open(self.env["VORN_SANDBOX_HOSTS_ALL"]) as f:
            self.hosts_all = f.read().split()
        with open(self.env["VORN_SANDBOX_HOSTS_NAMES"]) as f:
            self.hosts_names = f.read().split()

    def hosts_file(self, n, with_ports):
        path = os.path.join(self.work, f"hosts.{n}.{'ports' if with_ports else 'names'}")
        if not os.path.exists(path):
            lines = (self.hosts_all if with_ports else self.hosts_names)[:n]
            with open(path, "w") as f:
                f.write("\n".join(lines) + "\n")
        return path

    def command(self, tool, n, p, errdir):
        """The argv (run inside the namespace) and extra environment of one run."""
        env = {}
        dl = self.args.deadline
        if tool == "vorn":
            uid = self.env["VORN_SANDBOX_VORN_UID"]
            argv = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups",
                    "env", f"HOME={self.env['VORN_SANDBOX_HOME']}", f"USER={self.login}",
                    self.args.vorn, "-h", self.hosts_file(n, True), "-l", self.login,
                    "-K", self.env["VORN_SANDBOX_KEY"], "-p", str(p), "-t", str(dl), "true"]
        elif tool == "vornx":
            # The same host core through the front end's own options; its default output, the
            # fold, is what an operator sees.
            uid = self.env["VORN_SANDBOX_VORN_UID"]
            argv = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups",
                    "env", f"HOME={self.env['VORN_SANDBOX_HOME']}", f"USER={self.login}",
                    self.args.vornx, "-w", "@" + self.hosts_file(n, True), "-l", self.login,
                    "-K", self.env["VORN_SANDBOX_KEY"], "-p", str(p), "-t", str(dl), "true"]
        elif tool == "pssh":
            argv = ["parallel-ssh", "-h", self.hosts_file(n, False), "-p", str(p), "-t", str(dl), "-l", self.login,
                    "-x", f"-F {self.ssh_config}", "true"]
        elif tool == "pdsh":
            env = {"PDSH_SSH_ARGS_APPEND": f"-F {self.ssh_config}"}
            argv = ["pdsh", "-R", "ssh", "-f", str(p), "-t", str(dl), "-l", self.login,
                    "-w", "^" + self.hosts_file(n, False), "true"]
        elif tool == "clush":
            argv = ["clush", "-f", str(p), "-t", str(dl), "-l", self.login, "-o", f"-F {self.ssh_config}",
                    "--hostfile", self.hosts_file(n, False), "-n", "true"]
        elif tool == "xargs":
            argv = ["xargs", "-a", self.hosts_file(n, False), "-P", str(p), "-I{}",
                    "ssh", "-F", self.ssh_config, "-o", f"ConnectTimeout={dl}", "-E", os.path.join(errdir, "{}"), "{}",
                    "true"]
        else:
            raise ValueError(tool)
        return argv, env

    def succeeded(self, tool, n, out, err, errdir):
        hosts = self.hosts_names[:n]
        if tool == "vorn":
            return len(re.findall(r"^\[\d+\] \S+ \[true:0\] ", out, re.M))
        if tool == "vornx":
            m = re.match(r"\d+ hosts?: (\d+) succeeded", out)
            return int(m.group(1)) if m else 0
        if tool == "pssh":
            return len(re.findall(r"^\[\d+\] \S+ \[SUCCESS\] ", out, re.M))
        if tool == "pdsh":
            failed = set(re.findall(r"^pdsh@[^:]*: ([^:\s]+): ", err, re.M))
            return n - len(failed & set(hosts))
        if tool == "clush":
            failed = set(re.findall(r"^clush: ([^:\s]+): ", err, re.M))
            return n - len(failed & set(hosts))
        if tool == "xargs":
            ok = 0
            for h in hosts:
                try:
                    if os.path.getsize(os.path.join(errdir, h)) == 0:
                        ok += 1
                except OSError:
                    pass
            return ok
        raise ValueError(tool)

    def open_sessions(self):
        """TCP connections of the namespace that are not yet fully closed (TIME_WAIT and LISTEN aside)."""
        busy = 0
        for table in ("tcp", "tcp6"):
            try:
                with open(f"/proc/{self.holder}/net/{table}") as f:
                    next(f)
                    for line in f:
                        st = line.split()[3]
                        if st not in ("06", "0A"):
                            busy += 1
            except OSError:
                pass
        return busy

    def settle(self, limit=60.0):
        """Waits until the last run's sessions have closed, so that the next run starts clean and the
        sshd side's CPU of a run is all reaped into its listeners."""
        end = time.monotonic() + limit
        while self.open_sessions() and time.monotonic() < end:
            time.sleep(0.1)
        time.sleep(0.3)

    def sshd_ticks(self):
        return sum(cpu_ticks_with_children(p) for p in self.sshd_pids)

    def run_once(self, tool, n, p):
        errdir = tempfile.mkdtemp(prefix=f"{tool}.", dir=self.work)
        argv, extra = self.command(tool, n, p, errdir)
        timefile = os.path.join(self.work, "time.out")
        full = ["/usr/bin/time", "-o", timefile, "-f", "%e %U %S %M",
                "nsenter", "-t", self.holder, "-n", "--"] + argv
        env = dict(os.environ)
        env.update(extra)
        env.pop("SSH_AUTH_SOCK", None)
        self.settle()
        sshd0, busy0 = self.sshd_ticks(), machine_busy_ticks()
        t0 = time.monotonic()
        proc = subprocess.Popen(full, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=env, start_new_session=True, text=True, errors="replace")
        sampler = None
        if self.args.tree_rss:
            sampler = TreeSampler(proc.pid, self.args.sample_interval)
            sampler.start()
        try:
            out, err = proc.communicate(timeout=self.args.run_limit)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            out, err = proc.communicate()
            err += f"\n(bench: run stopped after {self.args.run_limit} s)"
        except BaseException:
            # Interrupted: the client runs in a process group of its own, which ends with us.
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            if sampler:
                sampler.stop()
            raise
        wall_outer = time.monotonic() - t0
        if sampler:
            sampler.stop()
        self.settle()
        sshd1, busy1 = self.sshd_ticks(), machine_busy_ticks()
        window = time.monotonic() - t0
        try:
            with open(timefile) as f:
                last = f.read().strip().splitlines()[-1].split()
            wall, user, sys_, maxrss = float(last[0]), float(last[1]), float(last[2]), int(last[3])
        except (OSError, IndexError, ValueError):
            wall, user, sys_, maxrss = wall_outer, float("nan"), float("nan"), 0
        ok = self.succeeded(tool, n, out, err, errdir)
        if ok < n and self.args.verbose:
            sys.stderr.write(f"  {tool}: {n - ok} of {n} hosts failed; first errors:\n")
            # vorn reports failures in its result lines, the peers on standard error.
            lines = err.strip().splitlines() or [l for l in out.splitlines() if "[false:" in l]
            for line in lines[:5]:
                sys.stderr.write(f"    {line}\n")
        shutil.rmtree(errdir, ignore_errors=True)
        return {
            "wall": wall,
            "cpu": user + sys_,
            "user": user,
            "sys": sys_,
            "maxrss_kb": maxrss,
            "tree_rss_kb": (sampler.peak_rss // 1024) if sampler else None,
            "procs": sampler.peak_procs if sampler else None,
            "ok": ok,
            "n": n,
            "sshd_cpu": (sshd1 - sshd0) / CLK_TCK,
            "machine_cpu": (busy1 - busy0) / CLK_TCK,
            "window": window,
            "rc": proc.returncode,
            "stderr_head": err.strip().splitlines()[:3],
        }


def median(xs):
    xs = [x for x in xs if x is not None and x == x]
    return statistics.median(xs) if xs else float("nan")


def describe_machine():
    def first(cmd):
        try:
            return subprocess.run(cmd, capture_output=True, text=True, check=False).stdout.strip().splitlines()[0]
        except (OSError, IndexError):
            return "?"

    def pkg(name):
        out = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", name], capture_output=True, text=True,
                             check=False).stdout.strip()
        return out or "not installed"

    cpu = "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem = "?"
    try:
        with open("/proc/meminfo") as f:
            mem = f"{int(f.readline().split()[1]) / 1024 / 1024:.1f} GiB"
    except (OSError, ValueError):
        pass
    debian = "?"
    try:
        with open("/etc/debian_version") as f:
            debian = f.read().strip()
    except OSError:
        pass
    return {
        "cpu": f"{cpu}, {os.cpu_count()} cores",
        "memory": mem,
        "system": f"Debian {debian}, Linux {platform.release()} {platform.machine()}",
        "openssh": pkg("openssh-server"),
        "libssh": pkg("libssh-4"),
        "pssh": pkg("pssh"),
        "pdsh": pkg("pdsh"),
        "clustershell": pkg("clustershell"),
        "python3": platform.python_version(),
    }


def fmt(x, form):
    if x is None or x != x:
        return "-"
    return format(x, form)


def table(rows, tools):
    head = ("| N | parallel | tool | wall s | client CPU s | CPU/host ms | peak RSS MB (largest process) "
            "| RSS MB (sum over tree) | processes | hosts ok | sshd CPU s | machine busy |")
    lines = [head, "|" + "|".join(["---"] * (head.count("|") - 1)) + "|"]
    for (n, p), by_tool in rows:
        for tool in tools:
            runs = by_tool.get(tool)
            if not runs:
                continue
            wall = median([r["wall"] for r in runs])
            cpu = median([r["cpu"] for r in runs])
            maxrss = median([r["maxrss_kb"] for r in runs]) / 1024
            tree = median([r["tree_rss_kb"] for r in runs])
            tree = tree / 1024 if tree == tree else tree
            procs = median([r["procs"] for r in runs])
            ok_min = min(r["ok"] for r in runs)
            sshd = median([r["sshd_cpu"] for r in runs])
            busy = median([r["machine_cpu"] / (r["window"] * os.cpu_count()) for r in runs if r["window"] > 0])
            lines.append(
                f"| {n} | {p} | {tool} | {fmt(wall, '.2f')} | {fmt(cpu, '.2f')} | {fmt(cpu / n * 1000, '.1f')} "
                f"| {fmt(maxrss, '.1f')} | {fmt(tree, '.0f')} | {fmt(procs, '.0f')} | {ok_min}/{n} "
                f"| {fmt(sshd, '.1f')} | {fmt(busy * 100, '.0f')}% |")
    return "\n".join(lines)


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--fleet-dir", required=True)
    ap.add_argument("--vorn", required=True)
    ap.add_argument("--vornx", help="the vornx binary (default: beside --vorn)")
    ap.add_argument("--sizes", default="100,500,1000,2000")
    ap.add_argument("--parallel", default="200,2000")
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--tools", default=",".join(TOOLS))
    ap.add_argument("--peer-kex", choices=["same", "default"], default="same")
    ap.add_argument("--tree-rss", action=argparse.BooleanOptionalAction, default=True)
    ap.add_argument("--sample-interval", type=float, default=0.5)
    ap.add_argument("--deadline", type=int, default=600,
                    help="per-host deadline (or connect timeout) given to every tool, seconds")
    ap.add_argument("--run-limit", type=float, default=1800)
    ap.add_argument("--out", required=True, help="markdown file to write")
    ap.add_argument("--json", help="also write every run as JSON here")
    ap.add_argument("--verbose", action="store_true")
    ap.add_argument("--command-line", default="bench/run.sh", help="how the run was asked for, for the report")
    args = ap.parse_args()

    if args.vornx is None:
        args.vornx = os.path.join(os.path.dirname(args.vorn), "vornx")
    tools = [t for t in args.tools.split(",") if t]
    for t in tools:
        if t not in TOOLS:
            ap.error(f"unknown tool {t}; known: {', '.join(TOOLS)}")
    sizes = [int(x) for x in args.sizes.split(",")]
    pars = [int(x) for x in args.parallel.split(",")]
    bench = Bench(args)
    try:
        run_all(args, bench, tools, sizes, pars)
    finally:
        shutil.rmtree(bench.work, ignore_errors=True)


def run_all(args, bench, tools, sizes, pars):
    if max(sizes) > len(bench.hosts_all):
        sys.exit(f"bench: the fleet has {len(bench.hosts_all)} hosts, fewer than {max(sizes)}")

    # A parallelism at or above N runs every host at once: the smallest such one stands for all.
    configs = []
    for n in sizes:
        seen_all = False
        for p in sorted(pars):
            if p >= n:
                if seen_all:
                    continue
                seen_all = True
            configs.append((n, p))

    vorn_version = "?"
    if "vorn" in tools:
        r = subprocess.run([args.vorn, "--version"], capture_output=True, text=True, check=False)
        vorn_version = r.stdout.strip() or r.stderr.strip() or f"exit {r.returncode}"

    started = datetime.datetime.now(datetime.timezone.utc)
    load_at_start = " ".join(f"{x:.2f}" for x in os.getloadavg())
    print(f"bench: {len(configs)} configurations x {args.repeats} repeats x {len(tools)} tools", flush=True)
    # One untimed pass on a few hosts warms caches (binaries, Python modules, key files).
    for t in tools:
        bench.run_once(t, min(20, min(sizes)), 20)

    rows = []
    all_runs = []
    for n, p in configs:
        by_tool = {t: [] for t in tools}
        for rep in range(args.repeats):
            for t in tools:
                r = bench.run_once(t, n, p)
                r.update(tool=t, p=p, repeat=rep)
                by_tool[t].append(r)
                all_runs.append(r)
                print(f"  N={n:<5} P={p:<5} {t:<6} #{rep + 1}: wall {r['wall']:.2f}s  cpu {r['cpu']:.2f}s  "
                      f"maxrss {r['maxrss_kb'] / 1024:.1f}MB  tree {fmt((r['tree_rss_kb'] or 0) / 1024, '.0f')}MB  "
                      f"ok {r['ok']}/{n}  sshd {r['sshd_cpu']:.1f}s", flush=True)
        rows.append(((n, p), by_tool))
        # Written after every configuration, so that a run cut short still leaves its figures.
        md = write_report(args, bench, rows, tools, started, load_at_start, vorn_version,
                          partial=(n, p) != configs[-1])

    if args.json:
        with open(args.json, "w") as f:
            json.dump({"machine": describe_machine(), "vorn": vorn_version, "runs": all_runs}, f, indent=1)
    print()
    print(md)
    print(f"\nwritten to {args.out}")


def write_report(args, bench, rows, tools, started, load_at_start, vorn_version, partial):
    md = table(rows, tools)
    machine = describe_machine()
    finished = datetime.datetime.now(datetime.timezone.utc)
    with open(args.out, "w") as f:
        f.write("# vorn benchmark against peer tools\n\n")
        f.write(f"Run {started:%Y-%m-%d %H:%M} to {finished:%H:%M} UTC by `{args.command_line}`.\n\n")
        f.write("## Machine\n\n")
        for k in ("cpu", "memory", "system"):
            f.write(f"- {k}: {machine[k]}\n")
        f.write(f"- load average when the benchmark started: {load_at_start}\n")
        f.write(f"- vorn: {vorn_version}\n")
        f.write(f"- peers (Debian packages): pssh {machine['pssh']}, pdsh {machine['pdsh']}, "
                f"clustershell {machine['clustershell']}; OpenSSH {machine['openssh']}; libssh {machine['libssh']}\n\n")
        f.write("## Set-up\n\n")
        f.write(f"- Job: `true` on N hosts of the sandbox fleet (`sandbox/fleet.sh`, {len(bench.hosts_all)} hosts, "
                f"{len(bench.sshd_pids)} OpenSSH sshd listeners in a private network namespace, hosts listed "
                "round-robin over the listeners). Client and servers share the machine's cores.\n")
        f.write(f"- Every tool logs in as {bench.login} with the same Ed25519 key and known_hosts, no agent, inside the "
                "namespace; the OpenSSH-based peers read the fleet's ssh_config (`-F`)"
                + (f" with `KexAlgorithms {KEX}`, the key exchange vorn's library chooses against this sshd"
                   if args.peer_kex != "default" else " with OpenSSH's default key exchange") + ".\n")
        f.write(f"- Every tool gets a per-host deadline (or connect timeout) of {args.deadline} s: the defaults (10 to "
                "60 s) count hosts as failed that a small machine merely serves late when thousands log in at once "
                "(vorn `-t`, pssh `-t`, pdsh and clush `-t`, ssh `ConnectTimeout`).\n")
        f.write(f"- Runs alternate between the tools (A B C … A B C …), {args.repeats} repeat(s) each; "
                "figures are medians, `hosts ok` is the worst run.\n")
        f.write("- wall, client CPU (user+sys of the client and every child it reaped) and peak RSS of the largest "
                "process come from `/usr/bin/time`; RSS summed over the client's process tree is the peak of "
                f"samples every {args.sample_interval} s or more (at most a tenth of one core; shared pages counted in "
                "every process), "
                "`processes` the most client processes seen at once.\n")
        f.write("- sshd CPU: user+sys of the sshd listeners and everything they reaped during the run (key exchange, "
                "authentication, the session and the remote shell); machine busy: all CPU time used on the machine "
                "from the start of the run until its last session closed, over that time × cores.\n\n")
        f.write("## Results\n\n")
        if partial:
            f.write("(The run is still going or was cut short: only the configurations below are done.)\n\n")
        f.write(md + "\n")
    return md


if __name__ == "__main__":
    main()
