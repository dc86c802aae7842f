"""Fixtures of the scale tests: a fleet of OpenSSH sshd listeners in a private network
namespace, many loopback addresses on each.

The end-to-end suite's helpers are reused (tests/e2e on the path); its fixtures are
not, since this suite needs a bed of its own: SSHD_COUNT sshd listeners, tuned for
thousands of logins at once (MaxStartups high, no PAM, LogLevel ERROR, no re-execution
per connection, niceness 19 so that the forking listeners do not starve the client,
and bash told by SHLVL to skip root's start-up files).

Every run spreads its hosts round-robin over all the listeners, so 2000 hosts at once
are 50 connections per sshd on average. That matters: sshd listens with a backlog of
128, and a connection whose final ACK finds the accept queue full is established for the client
but only half-open for the server, which drops it after its SYN-ACK retries; vorn waits
for the server's identification line before it sends anything, so such a host ends at
its deadline (-3); and while the queue is full new SYNs are dropped, so others end
with the 8-second dial limit (-1). 250 connections at once per sshd left 795 of 2000
hosts that way with -t 60, and 272 with -t 300; with 20 listeners, 5000 hosts at -p 2000
still lost 15 on one slow listener, whose share of the hosts in flight grows while it
lags behind the others.

Under CI (CI=true) a bed that cannot be set up fails; elsewhere the tests are skipped
with the reason.
"""

import dataclasses
import os
import pathlib
import shutil
import sys
import tempfile

import pytest

E2E = pathlib.Path(__file__).resolve().parents[1] / "e2e"
sys.path.insert(0, str(E2E))

from bed import VORN_UID, bed_unavailable, run  # noqa: E402
from homes import Home  # noqa: E402
from private_net import PrivateNet  # noqa: E402

SSHD = "/usr/sbin/sshd"
SSHD_COUNT = 40
FIRST_PORT = 2201
REFUSED_PORT = 2300       # nothing listens there
UNANSWERED_NET = "10.255.0.0/16"


@dataclasses.dataclass
class Fleet:
    net: PrivateNet
    home: Home
    dir: pathlib.Path

    @staticmethod
    def hosts(n):
        """n addresses spread round-robin over all sshds: host i is the (i div L + 1)-th
        address of subnet 127.0.(k+1).* on sshd k = i mod L."""
        out = []
        for i in range(n):
            k = i % SSHD_COUNT
            out.append(f"127.0.{k + 1}.{i // SSHD_COUNT + 1}:{FIRST_PORT + k}")
        return out


def _sshd_config(d, port):
    return "".join(line + "\n" for line in [
        f"Port {port}",
        "ListenAddress 0.0.0.0",
        f"HostKey {d}/host_ed25519",
        f"AuthorizedKeysFile {d}/authorized_keys",
        "PidFile none",
        "PermitRootLogin prohibit-password",
        "PubkeyAuthentication yes",
        "PasswordAuthentication no",
        "KbdInteractiveAuthentication no",
        "UsePAM no",
        "StrictModes no",
        "UseDNS no",
        "LogLevel ERROR",
        "MaxStartups 10000:30:10000",
        "LoginGraceTime 300",
        "PrintMotd no",
        "PrintLastLog no",
        "X11Forwarding no",
        "AllowTcpForwarding no",
        # bash skips ~/.bashrc for a command when SHLVL says it is not a top-level shell.
        "PermitUserEnvironment SHLVL",
    ])


@pytest.fixture(scope="session")
def fleet():
    if os.geteuid() != 0:
        bed_unavailable("the scale tests run as root (sshd, setpriv, unshare)")
    for tool in ("setpriv", "unshare", "nsenter", "ip", "ssh-keygen"):
        if shutil.which(tool) is None:
            bed_unavailable(f"{tool} is not installed")
    if not os.path.exists(SSHD):
        bed_unavailable(f"{SSHD} is missing (package openssh-server)")
    if not os.path.exists("/usr/bin/time"):
        bed_unavailable("/usr/bin/time is missing (package time)")
    d = pathlib.Path(tempfile.mkdtemp(prefix="vorn-scale-"))
    os.chmod(d, 0o755)
    try:
        net = PrivateNet(blackholes=[UNANSWERED_NET])
    except RuntimeError as e:
        shutil.rmtree(d, ignore_errors=True)
        bed_unavailable(str(e))
    try:
        run(["ssh-keygen", "-q", "-N", "", "-t", "ed25519", "-f", str(d / "host_ed25519")])
        run(["ssh-keygen", "-q", "-N", "", "-t", "ed25519", "-f", str(d / "user_ed25519")])
        user_pub = (d / "user_ed25519.pub").read_text().strip()
        (d / "authorized_keys").write_text(f'environment="SHLVL=1" {user_pub}\n')
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        for k in range(SSHD_COUNT):
            port = FIRST_PORT + k
            cfg = d / f"sshd_{port}.conf"
            cfg.write_text(_sshd_config(d, port))
            # -r: no re-execution of sshd for every connection, a fifth of its cost per login.
            net.popen(["nice", "-n", "19", SSHD, "-D", "-r", "-f", cfg,
                       "-E", d / f"sshd_{port}.log"])
        for k in range(SSHD_COUNT):
            port = FIRST_PORT + k
            if not net.banner("127.0.0.1", port, 15):
                log = (d / f"sshd_{port}.log").read_text(errors="replace")[-2000:]
                bed_unavailable(f"sshd on port {port} did not start: {log}")

        host_key = " ".join((d / "host_ed25519.pub").read_text().split()[:2])
        home = Home(d / "home")
        home.write_known_hosts([f"[127.0.*.*]:{FIRST_PORT + k} {host_key}"
                                for k in range(SSHD_COUNT)])
        home.write_key((d / "user_ed25519").read_bytes())
        yield Fleet(net, home, d)
    finally:
        net.stop()
        shutil.rmtree(d, ignore_errors=True)


def vorn_command(fleet, args, timing_file):
    """vorn as the test uid inside the fleet's namespace, measured by /usr/bin/time."""
    from bed import vorn_bin
    return fleet.net.cmd(["/usr/bin/time", "-f", "%M %e %U %S", "-o", timing_file,
                          "setpriv", f"--reuid={VORN_UID}", f"--regid={VORN_UID}",
                          "--clear-groups", vorn_bin(), *args])
