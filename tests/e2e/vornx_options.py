"""vornx's options as its command line has them, and as `vornx --help` lists them: what its bash
completion offers and its manual page describes."""

import os
import re
import subprocess

import pytest

from bed import vorn_bin

VORNX_OPTIONS = sorted(["-w", "-x", "-g", "-h", "-l", "-K", "-a", "-p", "-t", "-k", "--kestrid",
                        "--check", "-G", "-F", "-L", "--json", "--diff", "--outdir", "--overwrite", "--failed",
                        "--help", "--version"])


def vornx_bin():
    path = vorn_bin().parent / "vornx"
    if not (path.is_file() and os.access(path, os.X_OK)):
        pytest.fail(f"vornx binary not found at {path}: build it", pytrace=False)
    return path


def help_options():
    """The options of `vornx --help`: every token starting with "-" in the option cell of a line
    that starts with two spaces and "-" (the cell ends where two spaces begin the description)."""
    r = subprocess.run([str(vornx_bin()), "--help"], capture_output=True, text=True, timeout=30)
    assert r.returncode == 0, r.stderr
    names = set()
    for line in r.stdout.splitlines():
        if re.match(r"  -", line):
            names |= set(re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", line[2:].split("  ", 1)[0]))
    assert names, r.stdout
    return sorted(names)
