"""vornx -G against OpenSSH's own `ssh -G`: for a table of ssh_config files and targets, both
agree on hostname, user, port, identity files and jump host. Nothing is contacted.

ssh -G prints identity files as written; vornx prints the paths it will open. The comparison
expands ssh's leading "~" to the home both are given, and drops ssh's "identityfile none".
The default files are read inside a private mount namespace whose /etc/ssh and home are the
test's own, so the machine's ~/.ssh and /etc/ssh/ssh_config are never read."""

import os
import pwd
import shutil
import subprocess

import pytest

from vornx_options import vornx_bin

KEYS = ("hostname", "user", "port", "identityfile", "proxyjump")

CASES = [
    # (config, targets)
    ("Host web* !web3\n  HostName %h.example.COM\n  User alice\n  Port 2200\n"
     "  IdentityFile /k/web\nHost *\n  IdentityFile /k/any\n  ProxyJump bastion\n  User bob\n",
     ["web1", "Web1", "web3", "carol@web2", "web4:22", "db"]),
    ("Host a b\n User ab\nHost \"x y\" z\n Port=33\n User = \"q r\"\n"
     "Host *\n IdentityFile /k/1\n IdentityFile /k/2\n IdentityFile /k/1\n",
     ["a", "z", "other"]),
    ("Host x\n ProxyJump none\n IdentityFile none\nHost *\n ProxyJump b1,b2\n"
     " IdentityFile /z\n", ["x", "y"]),
    ("Host alias\n HostName real.example\n"
     "Match host real.example originalhost alias\n User matched\n"
     "Match !host web* user root\n Port 2222\n"
     "Match localuser root\n IdentityFile /k/local\n"
     "Match all\n User all\n", ["alias", "web1", "db", "someone@db"]),
    ("HOST one\n  PORT 2001\n  identityFILE ~/.ssh/one\n# a comment\n"
     "Host two # trailing\n  User two\n", ["one", "two", "three"]),
]


def parse(text, home, drop_none=False):
    found = {}
    for line in text.splitlines():
        key, _, value = line.partition(" ")
        if key not in KEYS:
            continue
        if key == "identityfile":
            if drop_none and value == "none":
                continue
            if value == "~" or value.startswith("~/"):
                value = home + value[1:]
        found.setdefault(key, []).append(value)
    return found


def ssh_args(target):
    """ssh takes a port with -p: "user@host:port" is "-p port user@host" there."""
    host, _, port = target.rpartition(":") if ":" in target else (target, "", "")
    return ["-p", port, host] if port else [target]


def blocks(text):
    return [b for b in text.split("\n\n") if b.strip()]


@pytest.mark.parametrize("config,targets", CASES)
def test_dash_f_agrees_with_ssh(tmp_path, config, targets):
    cfg = tmp_path / "config"
    cfg.write_text(config)
    home = str(tmp_path / "home")
    os.mkdir(home)
    # ssh takes "~" from the user database; vornx from HOME.
    ssh_home = pwd.getpwuid(os.getuid()).pw_dir
    env = {"PATH": "/usr/bin:/bin", "HOME": home}
    vornx = subprocess.run([str(vornx_bin()), "-G", "-F", str(cfg), *targets],
                           capture_output=True, text=True, env=env, timeout=30)
    assert vornx.returncode == 0, vornx.stderr
    assert vornx.stderr == ""
    ours = blocks(vornx.stdout)
    assert len(ours) == len(targets)
    for target, block in zip(targets, ours):
        ssh = subprocess.run(["ssh", "-G", "-F", str(cfg), *ssh_args(target)], stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, env=env, timeout=30)
        assert ssh.returncode == 0, ssh.stderr
        theirs = parse(ssh.stdout, ssh_home, drop_none=True)
        # ssh's own defaults are written with ~, which is its home, not ours.
        mine = parse(block.replace(home + "/", ssh_home + "/"), ssh_home)
        assert mine == theirs, target


def test_default_files_and_relative_includes_agree_with_ssh(tmp_path):
    if shutil.which("unshare") is None:
        pytest.skip("unshare is missing")
    ssh_home = pwd.getpwuid(os.getuid()).pw_dir
    home = tmp_path / "home"
    etc = tmp_path / "etc_ssh"
    (home / ".ssh" / "conf.d").mkdir(parents=True)
    etc.mkdir()
    (etc / "sys.d").mkdir()
    (home / ".ssh" / "config").write_text(
        "Host a\n Include conf.d/*.conf\n Port 2001\nHost *\n User last\n")
    (home / ".ssh" / "conf.d" / "1.conf").write_text("User from1\nHost *\n IdentityFile /k/any\n")
    (home / ".ssh" / "conf.d" / "2.conf").write_text("HostName two\n")
    (etc / "ssh_config").write_text("Include sys.d/*\nHost *\n IdentityFile /k/sys\n")
    (etc / "sys.d" / "x").write_text("ProxyJump jump\nPort 2022\n")
    for f in [home / ".ssh" / "config", *(home / ".ssh" / "conf.d").iterdir()]:
        f.chmod(0o600)
    # The account's home and /etc/ssh are the test's own, in this namespace only.
    script = (f'mount --bind {home} {ssh_home} && mount --bind {etc} /etc/ssh && '
              f'for t in a b; do ssh -G "$t" </dev/null; echo "=="; done; echo "@@"; '
              f'exec {vornx_bin()} -G a b')
    r = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script],
                       capture_output=True, text=True, timeout=60,
                       env={"PATH": "/usr/bin:/bin:/usr/sbin:/sbin", "HOME": ssh_home})
    assert r.returncode == 0, r.stderr
    ssh_out, ours = r.stdout.split("@@\n")
    theirs = [parse(b, ssh_home) for b in ssh_out.split("==\n") if b.strip()]
    assert [parse(b, ssh_home) for b in blocks(ours)] == theirs
    assert theirs[0]["hostname"] == ["two"] and theirs[0]["port"] == ["2001"]
