"""The test bed proves itself with clients other than vorn.

If these fail, the fault is in the bed (sshd, scripted servers, homes, namespaces),
not in vorn: OpenSSH's own client and asyncssh's client see every server behave as
the other modules expect.
"""

import asyncio
import os
import socket
import subprocess
import time
import warnings

import pytest

from bed import VORN_UID
from conftest import TEST_USER_PASSWORD, UNANSWERED_ADDR
from loopback_servers import read_banner
from processes import pid_alive, wait_until

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    import asyncssh
    from servers.scripted import PASSWORD as SCRIPTED_PASSWORD


def openssh(home, key, user, port, command, host="127.0.0.1", timeout=20):
    """OpenSSH's client, kept away from every file of the machine's own ~/.ssh."""
    cmd = ["ssh", "-F", "/dev/null",
           "-o", f"UserKnownHostsFile={home.known_hosts}",
           "-o", "GlobalKnownHostsFile=/dev/null",
           "-o", "StrictHostKeyChecking=yes", "-o", "UpdateHostKeys=no",
           "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o", "IdentityAgent=none",
           "-o", f"IdentityFile={key}", "-o", "ControlMaster=no", "-o", "ControlPath=none",
           "-o", "ConnectTimeout=5", "-p", str(port), f"{user}@{host}", command]
    env = {"PATH": "/usr/bin:/bin", "HOME": str(home)}
    return subprocess.run(cmd, capture_output=True, env=env, timeout=timeout,
                          stdin=subprocess.DEVNULL)


def aconnect(home, port, user, host="127.0.0.1", **kw):
    kw.setdefault("client_keys", None)
    return asyncssh.connect(host, port, username=user, known_hosts=str(home.known_hosts),
                            config=None, agent_path=None, **kw)


def arun(home, port, user, command, **kw):
    async def go():
        async with aconnect(home, port, user, **kw) as conn:
            return await conn.run(command, encoding=None, check=False)
    return asyncio.run(go())


# ---------------------------------------------------------------------- sshd


@pytest.mark.parametrize("user", ["root", "vorntest"])
@pytest.mark.parametrize("host", ["127.0.0.1", "::1"])
def test_sshd_runs_commands_for_openssh(home, keys, sshd, user, host):
    # SHLVL=1 from the key's options, raised by the non-interactive bash that ran
    # the command, which therefore skipped ~/.bashrc.
    p = openssh(home, keys["ed25519"].path, user, sshd.port,
                'echo "out $SHLVL"; echo err >&2; exit 3', host=host)
    assert (p.returncode, p.stdout, p.stderr) == (3, b"out 2\n", b"err\n")


@pytest.mark.parametrize("name", ["ed25519", "ecdsa256", "ecdsa384", "ecdsa521", "rsa",
                                  "rsa-pem", "rsa-pkcs8", "ecdsa256-pem", "ecdsa384-pkcs8"])
def test_sshd_accepts_each_key_for_openssh(home, keys, sshd, name):
    p = openssh(home, keys[name].path, "root", sshd.port, "echo ok")
    assert (p.returncode, p.stdout) == (0, b"ok\n"), p.stderr


def test_sshd_accepts_pkcs8_ed25519_for_asyncssh(home, keys, sshd):
    # OpenSSH's client cannot read this encoding; asyncssh can.
    r = arun(home, sshd.port, "root", "echo ok", client_keys=[str(keys["ed25519-pkcs8"].path)])
    assert (r.exit_status, r.stdout) == (0, b"ok\n")


@pytest.mark.parametrize("name", ["unauthorized", "revoked"])
def test_sshd_refuses_unlisted_and_revoked_keys(home, keys, sshd, name):
    p = openssh(home, keys[name].path, "root", sshd.port, "echo ok")
    assert p.returncode == 255
    assert b"Permission denied (publickey,password)" in p.stderr


def test_sshd_host_keys_are_checked(make_home, keys, sshd):
    p = openssh(make_home(known_hosts=[]), keys["ed25519"].path, "root", sshd.port, "true")
    assert p.returncode == 255 and b"Host key verification failed" in p.stderr


def test_sshd_password_for_test_user(home, sshd):
    r = arun(home, sshd.port, "vorntest", "id -un", password=TEST_USER_PASSWORD)
    assert (r.exit_status, r.stdout) == (0, b"vorntest\n")
    with pytest.raises(asyncssh.PermissionDenied):
        arun(home, sshd.port, "vorntest", "true", password="wrong")


def test_sshd_signals_only_outside_root_sessions(home, keys, sshd):
    """The reason for the ordinary account: sshd ignores "signal" for root."""
    async def go(user):
        marker = sshd.marks / f"bed-signal-{user}"
        async with aconnect(home, sshd.port, user,
                            client_keys=[str(keys["ed25519"].path)]) as conn:
            chan, _ = await conn.create_session(
                asyncssh.SSHClientSession, f"echo $$ > {marker}; exec sleep 60")
            for _ in range(100):
                if marker.exists() and marker.read_text().strip():
                    break
                await asyncio.sleep(0.05)
            chan.send_signal("KILL")
            await asyncio.wait_for(chan.wait_closed(), 15) if user != "root" else \
                await asyncio.sleep(0.5)
            return int(marker.read_text()), chan.get_exit_signal()

    pid, sig = asyncio.run(go("vorntest"))
    assert sig and sig[0] == "KILL"
    assert wait_until(lambda: not pid_alive(pid), 15)
    pid, sig = asyncio.run(go("root"))
    try:
        assert sig is None and pid_alive(pid)
    finally:
        os.kill(pid, 9)


def test_sshd_leaves_a_command_running_when_the_connection_closes(home, keys, sshd):
    """Without a kill signal, closing the connection does not end the command."""
    async def go():
        marker = sshd.marks / "bed-close"
        async with aconnect(home, sshd.port, "vorntest",
                            client_keys=[str(keys["ed25519"].path)]) as conn:
            await conn.create_session(asyncssh.SSHClientSession,
                                      f"echo $$ > {marker}; exec sleep 60")
            for _ in range(100):
                if marker.exists() and marker.read_text().strip():
                    break
                await asyncio.sleep(0.05)
        return int(marker.read_text())

    pid = asyncio.run(go())
    try:
        time.sleep(0.5)
        assert pid_alive(pid)
    finally:
        os.kill(pid, 9)


# ------------------------------------------------------------ scripted servers


def test_scripted_none_for_openssh(home, keys, scripted):
    p = openssh(home, keys["unauthorized"].path, "anyone", scripted.ports["none"], "x")
    assert (p.returncode, p.stdout) == (0, b"none-ok\n"), p.stderr


def test_scripted_prelude_lines_then_ssh(home, keys, scripted):
    banner = read_banner("127.0.0.1", scripted.ports["prelude"])
    assert banner == b"Welcome, traveller.\r\n"
    p = openssh(home, keys["unauthorized"].path, "anyone", scripted.ports["prelude"], "x")
    assert (p.returncode, p.stdout) == (0, b"none-ok\n"), p.stderr


def test_scripted_kbdint_offers_only_keyboard_interactive(home, keys, scripted):
    p = openssh(home, keys["ed25519"].path, "u", scripted.ports["kbdint"], "x")
    assert p.returncode == 255 and b"Permission denied (keyboard-interactive)" in p.stderr


def test_scripted_password(home, scripted):
    mark = scripted.records.mark()
    r = arun(home, scripted.ports["password"], "bed-pw", "x", password=SCRIPTED_PASSWORD)
    assert (r.exit_status, r.stdout) == (0, b"password-ok\n")
    with pytest.raises(asyncssh.PermissionDenied):
        arun(home, scripted.ports["password"], "bed-pw", "x", password="wrong")
    got = [r["password"] for r in scripted.records.since(mark, event="password")]
    assert got == [SCRIPTED_PASSWORD, "wrong"]


@pytest.mark.parametrize("listener,announced", [
    ("sig-noext", set()),
    ("sig-other", {b"ssh-ed25519", b"ecdsa-sha2-nistp256"}),
    ("sig-sha256", {b"rsa-sha2-256"}),
    ("sig-sha512", {b"rsa-sha2-512"}),
    ("sig-both", {b"rsa-sha2-512", b"rsa-sha2-256"}),
])
def test_scripted_server_sig_algs_as_announced(home, keys, scripted, listener, announced):
    async def go():
        async with aconnect(home, scripted.ports[listener], f"bed-{listener}",
                            client_keys=[str(keys["rsa"].path)]) as conn:
            seen = set(conn._server_sig_algs) - {b""}
            r = await conn.run("x", check=False)
            return seen, r.stdout
    mark = scripted.records.mark()
    seen, out = asyncio.run(go())
    assert seen == announced and out == f"{listener}-ok\n"
    signed = scripted.records.since(mark, event="publickey-signed")
    assert len(signed) == 1 and signed[0]["request_alg"] == signed[0]["sig_alg"]
    if announced & {b"rsa-sha2-256", b"rsa-sha2-512"}:
        assert signed[0]["sig_alg"].encode() in announced


def test_scripted_script_steps(home, scripted):
    r = arun(home, scripted.ports["script"], "bed-script",
             r"out:A\n|sleep:0.2|err:B\n|out:C|exit:4")
    assert (r.exit_status, r.stdout, r.stderr) == (4, b"A\nC", b"B\n")


@pytest.mark.parametrize("sig", ["TERM", "KILL", "USR1"])
def test_scripted_exit_signal_without_status(home, scripted, sig):
    r = arun(home, scripted.ports["script"], "bed-sig", f"out:x|signal:{sig}")
    assert r.exit_status == -1 and r.exit_signal[0] == sig and r.stdout == b"x"


def test_scripted_drop_and_close(home, scripted):
    mark = scripted.records.mark()
    try:
        r = arun(home, scripted.ports["script"], "bed-drop", r"out:part\n|drop")
        assert (r.exit_status, r.exit_signal, r.stdout) == (None, None, b"part\n")
    except asyncssh.ConnectionLost:
        pass
    assert scripted.records.wait_for(mark, event="lost", user="bed-drop")
    r = arun(home, scripted.ports["script"], "bed-close", r"out:y|close")
    assert (r.exit_status, r.exit_signal, r.stdout) == (None, None, b"y")


def test_scripted_records_signal_requests(home, scripted):
    async def go():
        async with aconnect(home, scripted.ports["script"], "bed-hang") as conn:
            chan, _ = await conn.create_session(asyncssh.SSHClientSession, "hang")
            await asyncio.sleep(0.2)
            chan.send_signal("KILL")
            await asyncio.sleep(0.2)
    mark = scripted.records.mark()
    asyncio.run(go())
    got = scripted.records.wait_for(mark, event="signal", user="bed-hang")
    assert [r["signal"] for r in got] == ["KILL"]
    ex = scripted.records.since(mark, event="exec", user="bed-hang")
    assert ex[0]["command"] == "hang" and ex[0]["term"] is None and ex[0]["env"] == {}


@pytest.mark.parametrize("listener", ["refuse-session", "refuse-exec"])
def test_scripted_refusals(home, scripted, listener):
    with pytest.raises(asyncssh.ChannelOpenError):
        arun(home, scripted.ports[listener], "bed", "x")


def test_scripted_raw_listeners(scripted):
    ports = scripted.ports
    with socket.create_connection(("127.0.0.1", ports["silent"]), 2) as s:
        s.settimeout(0.5)
        with pytest.raises(socket.timeout):
            s.recv(1)
    with socket.create_connection(("127.0.0.1", ports["close"]), 2) as s:
        s.settimeout(2)
        assert s.recv(1) == b""
    with socket.create_connection(("127.0.0.1", ports["close-after-banner"]), 2) as s:
        s.settimeout(2)
        f = s.makefile("rb")
        assert f.readline() == b"SSH-2.0-Scripted_1.0\r\n"
        s.sendall(b"SSH-2.0-Probe\r\n")
        assert f.read() == b""
    with socket.create_connection(("127.0.0.1", ports["garbage"]), 2) as s:
        s.settimeout(2)
        data = b""
        while len(data) < 300:
            data += s.recv(4096)
        assert b"SSH-" not in data


# -------------------------------------------------------- homes and namespaces


def test_home_is_readable_by_the_vorn_uid(home):
    p = subprocess.run(["setpriv", f"--reuid={VORN_UID}", f"--regid={VORN_UID}",
                        "--clear-groups", "sh", "-c", 'cat "$HOME/.ssh/known_hosts" '
                        '"$HOME/.ssh/id_rsa" >/dev/null && id -u'],
                       capture_output=True, env={"HOME": str(home), "PATH": "/usr/bin:/bin"})
    assert (p.returncode, p.stdout) == (0, f"{VORN_UID}\n".encode()), p.stderr
    assert subprocess.run(["getent", "passwd", str(VORN_UID)]).returncode != 0


PROBE = """
import socket, sys, time
s = socket.socket(); s.settimeout(1.5); t = time.monotonic()
try:
    s.connect((sys.argv[1], 22)); print("connected")
except Exception as e:
    print(type(e).__name__, round(time.monotonic() - t, 1))
"""


def test_netns_swallows_connects(netns):
    setup, _ = netns["blackhole"]
    p = subprocess.run(["unshare", "-n", "sh", "-c", f'{setup} && exec "$@"', "ns",
                        "/usr/bin/python3", "-c", PROBE, UNANSWERED_ADDR],
                       capture_output=True, text=True, timeout=20)
    assert p.stdout.split()[0] in ("TimeoutError", "timeout"), p


def test_netns_fails_lookups_at_once(netns):
    setup, _ = netns["loopback"]
    started = time.monotonic()
    p = subprocess.run(["unshare", "-n", "sh", "-c",
                        f"{setup} && getent hosts no-such-host.invalid"],
                       capture_output=True, timeout=30)
    # A resolver waiting for an answer would spend its timeout (5 s) on every attempt.
    assert p.returncode == 2 and time.monotonic() - started < 9
