"""A throwaway OpenSSH sshd on 127.0.0.1 for the single-machine benchmarks (slow_link,
etc_hosts): fresh host key, one authorized key, a free port, root login by key only."""

import contextlib
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SSHD = "/usr/sbin/sshd"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_banner(port, proc, limit=10.0):
    end = time.monotonic() + limit
    while time.monotonic() < end and proc.poll() is None:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5) as s:
                if s.recv(4).startswith(b"SSH-"):
                    return True
        except OSError:
            time.sleep(0.05)
    return False


def start_sshd(d, key_pub, who, max_startups="100:30:200", log_level="VERBOSE"):
    """Starts sshd with its files in folder d; returns (process, port, [key type, base64]).
    `who` names the benchmark in the message when sshd does not start."""
    subprocess.run(["ssh-keygen", "-q", "-N", "", "-t", "ed25519", "-f", str(d / "host")],
                   check=True)
    # SHLVL=1 keeps bash from reading root's start-up files.
    (d / "authorized_keys").write_text(f'environment="SHLVL=1" {key_pub}\n')
    os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
    port = free_port()
    cfg = d / "sshd_config"
    cfg.write_text("".join(line + "\n" for line in [
        f"Port {port}", "ListenAddress 127.0.0.1", f"HostKey {d}/host",
        f"PidFile {d}/sshd.pid", f"AuthorizedKeysFile {d}/authorized_keys",
        "PermitRootLogin yes", "PubkeyAuthentication yes", "PasswordAuthentication no",
        "KbdInteractiveAuthentication no", "UsePAM no", "StrictModes no",
        "PermitUserEnvironment SHLVL", "UseDNS no", "PrintMotd no", "PrintLastLog no",
        f"MaxStartups {max_startups}", f"LogLevel {log_level}"]))
    proc = subprocess.Popen([SSHD, "-D", "-f", str(cfg), "-E", str(d / "sshd.log")],
                            stdin=subprocess.DEVNULL)
    if not wait_for_banner(port, proc):
        proc.kill()
        sys.exit(f"{who}: sshd did not start; see {d}/sshd.log")
    return proc, port, (d / "host.pub").read_text().split()[:2]


def stop(proc):
    """Terminates a server the benchmark started, killing it after 10 s."""
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()


@contextlib.contextmanager
def sshd_bed(prefix, who, **sshd_options):
    """A folder of its own (0755, removed at the end) holding a client key `key` (and key.pub)
    and a throwaway sshd that lets it log in as root, stopped at the end; yields (folder, port,
    "type base64" of the host key). `sshd_options` go to start_sshd."""
    d = pathlib.Path(tempfile.mkdtemp(prefix=prefix))
    os.chmod(d, 0o755)
    sshd = None
    try:
        subprocess.run(["ssh-keygen", "-q", "-N", "", "-t", "ed25519", "-f", str(d / "key")],
                       check=True)
        sshd, port, (kind, b64) = start_sshd(d, (d / "key.pub").read_text().strip(), who,
                                             **sshd_options)
        yield d, port, f"{kind} {b64}"
    finally:
        if sshd is not None:
            stop(sshd)
        shutil.rmtree(d, ignore_errors=True)
