"""The test bed: where the suite and the binary under test are, the uid vorn runs as,
set-up commands that must succeed, and what a part of the bed that cannot be set up means."""

import os
import pathlib
import re
import subprocess

import pytest

E2E_DIR = pathlib.Path(__file__).resolve().parent
REPO = E2E_DIR.parents[1]

# vorn runs as a uid with no passwd entry, so the program has to take HOME and
# USER from the environment, and nothing of the machine's own ~/.ssh is reachable.
VORN_UID = 4242


def in_ci():
    return os.environ.get("CI") == "true"


def bed_unavailable(why):
    """A part of the test bed cannot be set up: under CI that is a failure."""
    if in_ci():
        pytest.fail(f"test bed unavailable under CI: {why}", pytrace=False)
    pytest.skip(f"test bed unavailable: {why}")


def vorn_bin():
    path = pathlib.Path(os.environ.get("VORN_BIN", REPO / "build" / "vorn"))
    if not (path.is_file() and os.access(path, os.X_OK)):
        pytest.fail(f"vorn binary not found at {path}: build it or set VORN_BIN",
                    pytrace=False)
    return path


def sanitizer_build():
    """The binary under test is an AddressSanitizer or ThreadSanitizer build."""
    cache = pathlib.Path(os.environ.get("VORN_BUILD_DIR", "")) / "CMakeCache.txt"
    return cache.is_file() and re.search(r"^VORN_SANITIZE:\w+=(address|thread)$",
                                         cache.read_text(), re.M) is not None


def run(cmd, **kw):
    """A set-up command that must succeed; its output is shown when it does not."""
    kw.setdefault("capture_output", True)
    proc = subprocess.run(cmd, **kw)
    if proc.returncode != 0:
        raise RuntimeError(f"{cmd!r} exited {proc.returncode}: "
                           f"{proc.stdout!r} {proc.stderr!r}")
    return proc
