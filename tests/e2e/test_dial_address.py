"""Dial addresses: the port is a number up to 65535 or a service name, and the host and
port are taken apart once, so the port dialled is the port looked up in known_hosts."""

import os
import subprocess

import pytest

from bed import bed_unavailable
from homes import host_pattern, known_hosts_lines
from reports import check_times
from runners import run_vorn_json

SERVICE = "vorn-e2e-ssh"


@pytest.fixture(scope="module")
def services(bed, sshd):
    """A services database of our own that names the test sshd's port, shown to vorn as
    /etc/services in a private mount namespace."""
    probe = subprocess.run(["unshare", "-m", "true"], capture_output=True, text=True)
    if probe.returncode:
        bed_unavailable(f"cannot make a mount namespace: {probe.stderr.strip()}")
    path = bed / "services-dial-address"
    path.write_text(f"{SERVICE}\t{sshd.port}/tcp\nssh\t22/tcp\n")
    os.chmod(path, 0o644)
    return {"/etc/services": path}


def assert_dial_failed(rec, text):
    assert (rec["success"], rec["exit_code"], rec["result"]) == (False, -1, text), rec
    assert rec["end_time"] == rec["connect_time"], rec
    check_times(rec)


def test_service_name_ports_for_names_and_literals(make_home, sshd, keys, services):
    hosts = [f"localhost:{SERVICE}", f"127.0.0.1:{SERVICE}", f"[::1]:{SERVICE}",
             "localhost:no-such-service", "127.0.0.1:no-such-service"]
    home = make_home(sshd.known_hosts(), keys["ed25519"].data)
    r, recs = run_vorn_json(["-d", "-l", "root", "-H", " ".join(hosts), "echo $SSH_CONNECTION"],
                            home, mounts=services)
    assert sorted(recs) == sorted(hosts), str(r)
    for h in hosts[:3]:
        rec = recs[h]
        assert (rec["success"], rec["exit_code"]) == (True, 0), rec
        # The server saw the connection on its own port.
        assert rec["result"].endswith(f" {sshd.port}"), rec
    for h in hosts[3:]:
        assert_dial_failed(recs[h], "dial tcp: lookup tcp/no-such-service: unknown port")


def test_port_past_65535_is_refused_not_wrapped(make_home, sshd, keys):
    # 65536 more than the sshd's port: a dial that wrapped to 16 bits would reach the sshd,
    # and the known_hosts entries for the large number would then let it in.
    big = sshd.port + 65536
    lines = sshd.known_hosts() + known_hosts_lines(
        [host_pattern(h, big) for h in ("localhost", "127.0.0.1")], sshd.host_pubs)
    home = make_home(lines, keys["ed25519"].data)
    hosts = [f"localhost:{big}", f"127.0.0.1:{big}"]
    r, recs = run_vorn_json(["-d", "-l", "root", "-H", " ".join(hosts), "true"], home)
    assert sorted(recs) == sorted(hosts), str(r)
    for h in hosts:
        assert_dial_failed(recs[h], f"dial tcp: address {big}: invalid port")


def test_nul_byte_in_an_entry_dials_nothing(make_home, sshd, keys):
    # Only a hosts file can carry a NUL byte. The prefix of each entry is the sshd itself.
    home = make_home(sshd.known_hosts(), keys["ed25519"].data)
    entries = [f"127.0.0.1\0junk:{sshd.port}", f"localhost\0.example:{sshd.port}",
               f"127.0.0.1:{sshd.port}"]
    hosts_file = home.file("hosts", "".join(e + "\n" for e in entries).encode())
    r, recs = run_vorn_json(["-d", "-l", "root", "-h", hosts_file, "true"], home)
    assert sorted(recs) == sorted(entries), str(r)
    assert_dial_failed(recs[entries[0]], "dial tcp: lookup 127.0.0.1\0junk: no such host")
    assert_dial_failed(recs[entries[1]], "dial tcp: lookup localhost\0.example: no such host")
    # The same server without the NUL byte is reached.
    assert (recs[entries[2]]["success"], recs[entries[2]]["exit_code"]) == (True, 0), recs
