"""Throwaway homes for the uid vorn runs as, and the known_hosts lines put in them."""

import os
import pathlib

from bed import VORN_UID


def host_pattern(host, port):
    """known_hosts form of a host: bare for port 22, else "[host]:port"."""
    return host if port == 22 else f"[{host}]:{port}"


def known_hosts_lines(hosts, pub_lines):
    """One line per (host pattern, public key); pub_lines are "type base64 [comment]"."""
    out = []
    for h in hosts:
        for pub in pub_lines:
            kind, b64 = pub.split()[:2]
            out.append(f"{h} {kind} {b64}")
    return out


class Home:
    """A throwaway home for the uid vorn runs as: .ssh/known_hosts and a key."""

    def __init__(self, path):
        self.path = pathlib.Path(path)
        self.ssh = self.path / ".ssh"
        self.ssh.mkdir(parents=True, exist_ok=True)
        self._fix()

    def _fix(self):
        for p in [self.path, *self.path.rglob("*")]:
            os.chown(p, VORN_UID, VORN_UID)
            os.chmod(p, 0o700 if p.is_dir() else 0o600)

    @property
    def known_hosts(self):
        return self.ssh / "known_hosts"

    def write_known_hosts(self, lines):
        self.known_hosts.write_text("".join(line + "\n" for line in lines))
        self._fix()
        return self

    def remove_known_hosts(self):
        self.known_hosts.unlink(missing_ok=True)
        return self

    def write_key(self, data, name="id_rsa"):
        """Puts key bytes in .ssh under name (id_rsa is vorn's default key)."""
        (self.ssh / name).write_bytes(data)
        self._fix()
        return self.ssh / name

    def file(self, name, data=b""):
        p = self.path / name
        p.write_bytes(data)
        self._fix()
        return p

    def __str__(self):
        return str(self.path)
