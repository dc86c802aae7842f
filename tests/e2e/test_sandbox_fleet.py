"""sandbox/fleet.sh, the local fleet behind `make demo`: it comes up however slowly its sshd
starts, an sshd that exits is reported with what it said, and a state directory that vorn could
not reach is refused before anything starts.

Each test starts a fleet of its own in a state directory under the bed (VORN_SANDBOX_DIR), with
an sshd program of the test's choosing (VORN_SANDBOX_SSHD), and stops it again. As root the
fleet lives in a private network namespace; the loopback mode is the one of a user without root.
"""

import json
import os
import subprocess

import pytest

from bed import REPO, vorn_bin
from processes import processes_mentioning

FLEET = REPO / "sandbox" / "fleet.sh"
SSHD = "/usr/sbin/sshd"

# A child that fleet.sh starts in the background runs fleet.sh's own code, and shows its command
# line, until it has exec'd; on a machine with cold caches that took long enough for the fleet to
# take sshd for dead. This sshd is half a second late and shows none of its arguments meanwhile.
SLOW_SSHD = f"""#!/usr/bin/perl
$0 = "not-yet-sshd";
select(undef, undef, undef, 0.5);
exec("{SSHD}", @ARGV) or die "exec {SSHD}: $!\\n";
"""

# An sshd that really exits: it refuses an option it does not know, on its standard error.
EXITING_SSHD = f"""#!/bin/sh
exec {SSHD} -o NoSuchOption=yes "$@"
"""


def write_program(path, text):
    path.write_text(text)
    path.chmod(0o755)
    return path


class Fleet:
    def __init__(self, state, sshd, mode):
        self.state = state
        self.env = {**os.environ, "VORN_SANDBOX_DIR": str(state), "VORN_SANDBOX_SSHD": str(sshd),
                    "VORN_SANDBOX_MODE": mode, "VORN_BIN": str(vorn_bin())}

    def run(self, *args, timeout=120):
        return subprocess.run([str(FLEET), *args], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=timeout)

    def stop(self):
        r = self.run("stop")
        assert r.returncode == 0, r.stderr
        assert processes_mentioning(str(self.state)) == []
        assert not self.state.exists(), sorted(p.name for p in self.state.iterdir())


@pytest.fixture
def fleet_dir(bed, request):
    """A state directory for one fleet; whatever the test leaves running is stopped."""
    d = bed / f"fleet-{request.node.name}".replace("[", "-").replace("]", "")
    yield d
    subprocess.run([str(FLEET), "stop"], env={**os.environ, "VORN_SANDBOX_DIR": str(d)},
                   capture_output=True, timeout=120)


@pytest.mark.parametrize("mode", ["netns", "loopback"])
def test_fleet_comes_up_when_its_sshd_is_slow_to_start(bed, fleet_dir, mode):
    fleet = Fleet(fleet_dir, write_program(bed / "slow-sshd", SLOW_SSHD), mode)
    r = fleet.run("start", "3")
    assert r.returncode == 0, r.stderr
    assert f"3 hosts, mode {mode}" in r.stdout and "sshd: 1 of 1 running" in r.stdout, r.stdout

    r = fleet.run("vorn", "-h", str(fleet_dir / "hosts.all"), "-j", "-d", "echo up")
    assert r.returncode == 0, r.stderr
    records = json.loads(r.stdout)
    hosts = (fleet_dir / "hosts.all").read_text().split()
    assert sorted((x["address"], x["exit_code"], x["result"]) for x in records) == \
        sorted((h, 0, "up") for h in hosts)
    fleet.stop()


@pytest.mark.parametrize("mode", ["netns", "loopback"])
def test_fleet_start_fails_with_the_words_of_an_sshd_that_exits(bed, fleet_dir, mode):
    fleet = Fleet(fleet_dir, write_program(bed / "exiting-sshd", EXITING_SSHD), mode)
    r = fleet.run("start", "2")
    assert r.returncode == 1, r
    assert "fleet: sshd 0 exited: " in r.stderr, r.stderr
    assert "Bad configuration option: NoSuchOption" in r.stderr, r.stderr
    # Nothing of the failed start is left: no process, no recorded fleet.
    assert processes_mentioning(str(fleet_dir)) == []
    assert not (fleet_dir / "mode").exists()


def test_fleet_start_refuses_a_directory_that_vorn_cannot_reach(bed, fleet_dir):
    # As under /root: the user id vorn runs as could read neither the key nor known_hosts.
    closed = fleet_dir.parent / "closed"
    closed.mkdir(mode=0o700)
    state = closed / "run"
    fleet = Fleet(state, SSHD, "netns")
    try:
        r = fleet.run("start", "1")
    finally:
        fleet.run("stop")
    assert r.returncode == 1, r
    assert f"which cannot reach {state} (a directory above it is closed to other users" in r.stderr
    assert "export VORN_SANDBOX_DIR=/tmp/vorn-fleet" in r.stderr
    assert processes_mentioning(str(state)) == []
    assert not state.exists()
