"""The host-key check against the user's known_hosts file (OpenSSH format)."""

import subprocess

import pytest

from homes import host_pattern, known_hosts_lines
from reports import check_times
from runners import run_one

HANDSHAKE_FAILED = "ssh: handshake failed: "


def _other_keys(keys):
    """Valid public keys of all three kinds that are not the server's."""
    return [keys[k].pub for k in ("ed25519", "ecdsa256", "rsa")]


def _hashed(lines, tmp):
    f = tmp / "known_hosts"
    f.write_text("".join(line + "\n" for line in lines))
    subprocess.run(["ssh-keygen", "-q", "-H", "-f", str(f)], check=True,
                   capture_output=True)
    hashed = f.read_text().splitlines()
    assert all(line.startswith("|1|") for line in hashed)
    return hashed


# Each case builds the known_hosts lines from (sshd, keys, tmp path); the server
# is always dialled as 127.0.0.1 on sshd's port.
FAILING = {
    "no line for the host": lambda s, k, t: known_hosts_lines(
        ["otherhost", "[127.0.0.2]:%d" % s.port], s.host_pubs),
    "changed key": lambda s, k, t: known_hosts_lines(
        [host_pattern("127.0.0.1", s.port)], _other_keys(k)),
    "listed for port 22 only": lambda s, k, t: known_hosts_lines(["127.0.0.1"], s.host_pubs),
    "listed for another port": lambda s, k, t: known_hosts_lines(
        [host_pattern("127.0.0.1", s.port + 1)], s.host_pubs),
    "listed for ::1 only": lambda s, k, t: known_hosts_lines(
        [host_pattern("::1", s.port)], s.host_pubs),
    "empty file": lambda s, k, t: [],
    "revoked": lambda s, k, t: s.known_hosts(hosts=("127.0.0.1",)) + [
        "@revoked * " + " ".join(p.split()[:2]) for p in s.host_pubs],
}

WORKING = {
    "plain": lambda s, k, t: s.known_hosts(hosts=("127.0.0.1",)),
    "hashed": lambda s, k, t: _hashed(s.known_hosts(hosts=("127.0.0.1",)), t),
    "comma list": lambda s, k, t: [
        f"[localhost]:{s.port},[127.0.0.1]:{s.port} {' '.join(p.split()[:2])}"
        for p in s.host_pubs],
    "comments and blank lines": lambda s, k, t: [
        "# known hosts of the test bed", ""] + s.known_hosts(hosts=("127.0.0.1",)) + [""],
    "other hosts' keys around it": lambda s, k, t: known_hosts_lines(
        ["otherhost", "127.0.0.1"], _other_keys(k)) + s.known_hosts(hosts=("127.0.0.1",)),
}


@pytest.mark.parametrize("case", FAILING)
def test_host_key_not_trusted(make_home, sshd, keys, tmp_path, case):
    home = make_home(FAILING[case](sshd, keys, tmp_path), keys["ed25519"].data)
    _, rec = run_one(["-d", "-l", "root", "echo reached"], home, sshd.addr)
    assert (rec["success"], rec["exit_code"]) == (False, -2), rec
    assert rec["result"].startswith(HANDSHAKE_FAILED), rec
    assert rec["end_time"] == rec["connect_time"], rec
    check_times(rec)


def test_missing_known_hosts_file(make_home, sshd, keys):
    home = make_home(None, keys["ed25519"].data)
    assert not home.known_hosts.exists()
    _, rec = run_one(["-d", "-l", "root", "echo reached"], home, sshd.addr)
    assert (rec["success"], rec["exit_code"]) == (False, -2), rec
    assert rec["result"].startswith(HANDSHAKE_FAILED), rec
    # No key is ever added to the file.
    assert not home.known_hosts.exists()


@pytest.mark.parametrize("case", WORKING)
def test_host_key_trusted(make_home, sshd, keys, tmp_path, case):
    lines = WORKING[case](sshd, keys, tmp_path)
    home = make_home(lines, keys["ed25519"].data)
    before = home.known_hosts.read_bytes()
    _, rec = run_one(["-d", "-l", "root", "echo reached"], home, sshd.addr)
    assert (rec["success"], rec["exit_code"], rec["result"]) == (True, 0, "reached"), rec
    assert home.known_hosts.read_bytes() == before


def test_ipv6_host_key(make_home, sshd, keys):
    home = make_home(sshd.known_hosts(hosts=("::1",)), keys["ed25519"].data)
    _, rec = run_one(["-d", "-l", "root", "echo reached"], home, sshd.addr6)
    assert (rec["success"], rec["exit_code"], rec["result"]) == (True, 0, "reached"), rec
