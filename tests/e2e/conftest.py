"""Fixtures of the end-to-end suite: keys, OpenSSH sshd, scripted servers, homes.

Everything lives in one throwaway directory per session (readable by the uid vorn
runs as) and is removed at the end; servers are started once per session on free
loopback ports and stopped by their pid. Nothing here touches the machine's own
~/.ssh. Under CI (CI=true) a part of the bed that cannot be set up fails the tests
that need it; elsewhere they are skipped with the reason.

Run as root: /usr/bin/python3 -m pytest tests/e2e, with VORN_BIN naming the binary
(default: build/vorn of this tree). test_bed.py checks the bed with OpenSSH's and
asyncssh's clients alone, without vorn.
"""

import dataclasses
import fcntl
import os
import pathlib
import shutil
import socket
import subprocess
import tempfile
import warnings

import pytest

from bed import VORN_UID, bed_unavailable, run
from homes import Home, host_pattern, known_hosts_lines
from loopback_servers import ServerRecords, free_port, start_scripted, wait_for_banner
from processes import stop_process

SSHD = "/usr/sbin/sshd"
PYTHON = "/usr/bin/python3"

# An ordinary account: OpenSSH refuses signal requests in root sessions.
TEST_USER = "vorntest"
TEST_USER_PASSWORD = "Vt-e2e-pass-4242"
KEY_PASSPHRASE = "e2e-passphrase"

# Root's shell start-up files are slow on these machines. Bash skips ~/.bashrc
# under sshd when SHLVL says it is not a top-level shell, so every authorized key
# carries this option (sshd lets it through with PermitUserEnvironment SHLVL).
AUTHORIZED_KEY_OPTIONS = 'environment="SHLVL=1"'


@dataclasses.dataclass
class Key:
    name: str
    path: pathlib.Path
    pub: str = ""  # "type base64 comment", empty for files that hold no usable key
    fingerprint: str = ""

    @property
    def data(self):
        return self.path.read_bytes()


def _import_asyncssh():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        import asyncssh
    return asyncssh


# ------------------------------------------------------------------------ bed


@pytest.fixture(scope="session")
def bed():
    """The session's directory: traversable by the uid vorn runs as."""
    if os.geteuid() != 0:
        bed_unavailable("the suite runs as root (sshd, setpriv, unshare, useradd)")
    for tool in ("setpriv", "unshare", "ip", "ssh-keygen", "ssh", "openssl"):
        if shutil.which(tool) is None:
            bed_unavailable(f"{tool} is not installed")
    path = pathlib.Path(tempfile.mkdtemp(prefix="vorn-e2e-"))
    os.chmod(path, 0o755)
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture(scope="session")
def keys(bed):
    """Client keys in every encoding the tests use, by name."""
    d = bed / "keys"
    d.mkdir()
    os.chmod(d, 0o755)
    out = {}

    def keygen(name, *opts, passphrase=""):
        path = d / name
        run(["ssh-keygen", "-q", "-N", passphrase, "-C", f"e2e-{name}",
             "-f", str(path), *opts])
        out[name] = Key(name, path, (d / f"{name}.pub").read_text().strip())

    keygen("ed25519", "-t", "ed25519")
    keygen("ecdsa256", "-t", "ecdsa", "-b", "256")
    keygen("ecdsa384", "-t", "ecdsa", "-b", "384")
    keygen("ecdsa521", "-t", "ecdsa", "-b", "521")
    keygen("rsa", "-t", "rsa", "-b", "2048")
    keygen("rsa-pem", "-t", "rsa", "-b", "2048", "-m", "PEM")
    keygen("rsa-pkcs8", "-t", "rsa", "-b", "2048", "-m", "PKCS8")
    keygen("ecdsa256-pem", "-t", "ecdsa", "-b", "256", "-m", "PEM")
    keygen("ecdsa384-pkcs8", "-t", "ecdsa", "-b", "384", "-m", "PKCS8")
    keygen("unauthorized", "-t", "ed25519")
    keygen("revoked", "-t", "ed25519")
    keygen("encrypted-openssh", "-t", "ed25519", passphrase=KEY_PASSPHRASE)
    keygen("encrypted-pem", "-t", "rsa", "-b", "2048", "-m", "PEM",
           passphrase=KEY_PASSPHRASE)

    # OpenSSH writes Ed25519 only in its own format; PKCS #8 comes from OpenSSL.
    path = d / "ed25519-pkcs8"
    run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", str(path)])
    pub = _import_asyncssh().read_private_key(str(path)).export_public_key("openssh")
    pub = pub.decode().strip() + " e2e-ed25519-pkcs8"
    (d / "ed25519-pkcs8.pub").write_text(pub + "\n")
    out["ed25519-pkcs8"] = Key("ed25519-pkcs8", path, pub)

    for key in out.values():
        key.fingerprint = run(["ssh-keygen", "-l", "-f", f"{key.path}.pub"],
                              text=True).stdout.split()[1]

    # Files that hold no usable private key.
    path = d / "encrypted-pkcs8"
    run(["openssl", "pkcs8", "-topk8", "-v2", "aes256", "-in", str(out["rsa-pkcs8"].path),
         "-passout", f"pass:{KEY_PASSPHRASE}", "-out", str(path)])
    out["encrypted-pkcs8"] = Key("encrypted-pkcs8", path)
    cert = d / "cert.pem"
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-subj", "/CN=vorn-e2e", "-keyout", str(d / "cert.key"), "-out", str(cert)])
    path = d / "cert-first"
    path.write_bytes(cert.read_bytes() + out["rsa-pem"].data)
    out["cert-first"] = Key("cert-first", path)
    path = d / "public-pem"
    run(["openssl", "pkey", "-in", str(out["rsa-pkcs8"].path), "-pubout", "-out", str(path)])
    out["public-pem"] = Key("public-pem", path)
    path = d / "empty"
    path.write_bytes(b"")
    out["empty"] = Key("empty", path)
    path = d / "openssh-public"
    path.write_text(out["ed25519"].pub + "\n")
    out["openssh-public"] = Key("openssh-public", path)

    for p in d.iterdir():
        os.chown(p, VORN_UID, VORN_UID)
        os.chmod(p, 0o600)
    return out


# Keys that sshd accepts for root and for TEST_USER ("revoked" is listed but revoked).
AUTHORIZED = ["ed25519", "ed25519-pkcs8", "ecdsa256", "ecdsa384", "ecdsa521", "rsa",
              "rsa-pem", "rsa-pkcs8", "ecdsa256-pem", "ecdsa384-pkcs8", "revoked"]


@pytest.fixture(scope="session")
def test_user(bed):
    """The ordinary account, made if missing, with a known password."""
    try:
        # Test modules may run in parallel processes: one sets the account up at a time.
        with open("/run/vorn-e2e-account.lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if subprocess.run(["getent", "passwd", TEST_USER], capture_output=True).returncode:
                run(["useradd", "-m", "-s", "/bin/bash", TEST_USER])
            run(["chpasswd"], input=f"{TEST_USER}:{TEST_USER_PASSWORD}\n".encode())
            entry = run(["getent", "passwd", TEST_USER], text=True).stdout.strip().split(":")
    except (RuntimeError, OSError) as e:
        bed_unavailable(f"cannot set up the account {TEST_USER}: {e}")
    if entry[6] != "/bin/bash" or not os.path.isdir(entry[5]):
        bed_unavailable(f"account {TEST_USER} has shell {entry[6]} and home {entry[5]};"
                        " expected /bin/bash and an existing home")
    return TEST_USER


# ----------------------------------------------------------------------- sshd


@dataclasses.dataclass
class Sshd:
    dir: pathlib.Path
    port: int
    host_pubs: list
    log: pathlib.Path
    marks: pathlib.Path
    proc: subprocess.Popen = None

    @property
    def addr(self):
        return f"127.0.0.1:{self.port}"

    @property
    def addr6(self):
        return f"[::1]:{self.port}"

    def known_hosts(self, hosts=("127.0.0.1", "::1", "localhost"), port=None):
        port = self.port if port is None else port
        return known_hosts_lines([host_pattern(h, port) for h in hosts], self.host_pubs)

    def log_mark(self):
        return self.log.stat().st_size

    def log_since(self, mark):
        with open(self.log, "rb") as f:
            f.seek(mark)
            return f.read().decode("utf-8", "replace")

    def config(self, port, pidfile, listen=("127.0.0.1", "::1")):
        d = self.dir
        lines = [f"Port {port}"] + [f"ListenAddress {a}" for a in listen] + [
            f"HostKey {d}/host_ed25519",
            f"HostKey {d}/host_ecdsa",
            f"HostKey {d}/host_rsa",
            f"PidFile {pidfile}",
            f"AuthorizedKeysFile {d}/authorized_keys/%u",
            f"RevokedKeys {d}/revoked_keys",
            "PermitRootLogin yes",
            "PubkeyAuthentication yes",
            "PasswordAuthentication yes",
            "KbdInteractiveAuthentication no",
            "PermitEmptyPasswords no",
            "UsePAM no",
            "StrictModes no",
            "PermitUserEnvironment SHLVL",
            "UseDNS no",
            "PrintMotd no",
            "PrintLastLog no",
            "X11Forwarding no",
            "MaxStartups 200:30:400",
            "MaxAuthTries 10",
            # DEBUG3: the log names the signature algorithm of each user key.
            "LogLevel DEBUG3",
        ]
        return "".join(line + "\n" for line in lines)


def _start_sshd(s):
    if not os.path.exists(SSHD):
        bed_unavailable(f"{SSHD} is missing (package openssh-server)")
    os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
    last = ""
    for _ in range(3):
        s.port = free_dual_port()
        cfg = s.dir / "sshd_config"
        cfg.write_text(s.config(s.port, s.dir / "sshd.pid"))
        check = subprocess.run([SSHD, "-t", "-f", str(cfg)], capture_output=True, text=True)
        if check.returncode:
            bed_unavailable(f"sshd rejects its configuration: {check.stderr.strip()}")
        s.proc = subprocess.Popen([SSHD, "-D", "-f", str(cfg), "-E", str(s.log)],
                                  stdin=subprocess.DEVNULL)
        if wait_for_banner("127.0.0.1", s.port, 10, s.proc) and \
                wait_for_banner("::1", s.port, 5, s.proc):
            return
        s.proc.terminate()
        s.proc.wait(5)
        last = s.log.read_text(errors="replace")[-2000:] if s.log.exists() else ""
    bed_unavailable(f"sshd did not start; its log ends with:\n{last}")


def free_dual_port():
    return free_port(socket.AF_INET, socket.AF_INET6)


@pytest.fixture(scope="session")
def sshd(bed, keys, test_user):
    """OpenSSH sshd on 127.0.0.1 and ::1, a free port, throwaway host keys."""
    d = bed / "sshd"
    d.mkdir()
    for kind, opts in (("ed25519", []), ("ecdsa", []), ("rsa", ["-b", "2048"])):
        run(["ssh-keygen", "-q", "-N", "", "-t", kind, *opts, "-f", str(d / f"host_{kind}")])
    (d / "authorized_keys").mkdir()
    lines = "".join(f"{AUTHORIZED_KEY_OPTIONS} {keys[k].pub}\n" for k in AUTHORIZED)
    for user in ("root", test_user):
        (d / "authorized_keys" / user).write_text(lines)
    (d / "revoked_keys").write_text(keys["revoked"].pub + "\n")
    marks = d / "marks"
    marks.mkdir()
    os.chmod(marks, 0o1777)
    pubs = [(d / f"host_{k}.pub").read_text().strip() for k in ("ed25519", "ecdsa", "rsa")]
    s = Sshd(d, 0, pubs, d / "sshd.log", marks)
    _start_sshd(s)
    yield s
    s.proc.terminate()
    try:
        s.proc.wait(10)
    except subprocess.TimeoutExpired:
        s.proc.kill()
        s.proc.wait()


# ------------------------------------------------------------ scripted servers

SCRIPTED_LISTENERS = [
    "silent", "close", "close-after-banner", "garbage", "prelude", "none", "kbdint",
    "password", "pubkey", "sig-noext", "sig-other", "sig-sha256", "sig-sha512",
    "sig-both", "refuse-session", "refuse-exec", "hang", "script",
]


@dataclasses.dataclass
class Scripted:
    ports: dict
    host_pub: str
    records: ServerRecords
    proc: subprocess.Popen

    def addr(self, name):
        return f"127.0.0.1:{self.ports[name]}"

    def known_hosts(self):
        return known_hosts_lines([host_pattern("127.0.0.1", p) for p in self.ports.values()],
                                 [self.host_pub])


@pytest.fixture(scope="session")
def scripted(bed):
    """One process serving every scripted listener (see servers/scripted.py)."""
    proc, ports, pub, records = start_scripted(bed / "scripted", SCRIPTED_LISTENERS)
    yield Scripted(ports, pub, records, proc)
    stop_process(proc)


# ---------------------------------------------------------------------- homes


@pytest.fixture
def make_home(bed):
    """Factory of homes for the uid vorn runs as: make_home(known_hosts, key)."""
    homes = bed / "homes"
    homes.mkdir(exist_ok=True)
    os.chmod(homes, 0o755)

    def make(known_hosts=None, key=None):
        h = Home(tempfile.mkdtemp(dir=homes))
        if known_hosts is not None:
            h.write_known_hosts(known_hosts)
        if key is not None:
            h.write_key(key)
        return h

    return make


@pytest.fixture
def home(make_home, sshd, scripted, keys):
    """Knows every server of the bed; its default key (.ssh/id_rsa) is Ed25519."""
    return make_home(sshd.known_hosts() + scripted.known_hosts(), keys["ed25519"].data)


# ------------------------------------------------------------ network namespace

# A route that swallows packets: inside a fresh namespace, 10.255.255.1 is routed
# to the loopback device, where nobody owns the address and nothing forwards it,
# so a connect gets no answer at all and runs into its time limit. Nothing leaves
# the namespace.
UNANSWERED_ADDR = "10.255.255.1"
NETNS_BLACKHOLE = (f"ip link set lo up && ip route add {UNANSWERED_ADDR}/32 dev lo", ":")
NETNS_LOOPBACK_ONLY = ("ip link set lo up", ":")


@pytest.fixture(scope="session")
def netns(bed):
    """Checks once that `unshare -n` works here."""
    probe = subprocess.run(["unshare", "-n", "sh", "-c", NETNS_BLACKHOLE[0]],
                           capture_output=True, text=True)
    if probe.returncode:
        bed_unavailable(f"cannot make a network namespace: {probe.stderr.strip()}")
    return {"blackhole": NETNS_BLACKHOLE, "loopback": NETNS_LOOPBACK_ONLY}
