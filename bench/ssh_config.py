#!/usr/bin/python3
"""vornx -G against a large ssh_config: 20,000 lines (Host blocks of plain names, a few
wildcard blocks and Match lines among them), once for one target and once for 5,000. The
difference is the cost of resolving 5,000 targets; parsing is paid once either way.

    bench/ssh_config.py [BUILD_DIR]
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import time

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build")
vornx = str(build / "vornx")

with tempfile.TemporaryDirectory() as tmp:
    lines = []
    n = 0
    while len(lines) < 20_000:
        if n % 500 == 0:
            lines += [f"Host rack{n}-*", f"  ProxyJump bastion{n}",
                      f"Match originalhost web{n}* user root", "  Port 2200"]
        lines += [f"Host web{n} db{n}", f"  HostName 10.0.{n // 250}.{n % 250}",
                  f"  IdentityFile ~/.ssh/k{n}", "  User ops"]
        n += 1
    lines += ["Host *", "  IdentityFile ~/.ssh/common", "  ConnectTimeout 10"]
    cfg = pathlib.Path(tmp) / "config"
    cfg.write_text("\n".join(lines) + "\n")
    targets = [f"web{i * 3}" for i in range(5_000)]
    env = {"PATH": "/usr/bin:/bin", "HOME": tmp}

    def timed(args):
        best = None
        for _ in range(3):
            start = time.perf_counter()
            r = subprocess.run([vornx, "-G", "-F", str(cfg), *args], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            took = time.perf_counter() - start
            assert r.returncode == 0, r.stderr
            best = took if best is None else min(best, took)
        return best

    one = timed(targets[:1])
    many = timed(targets)
    print(f"config: {len(lines)} lines, {n} plain Host blocks")
    print(f"1 target:      {one * 1000:.1f} ms (reading the config once)")
    print(f"5000 targets:  {many * 1000:.1f} ms")
    print(f"per target:    {(many - one) / 4999 * 1e6:.1f} us")
