"""README's "Try it" fleet and its "Troubleshooting" table, checked against the real thing.

Try it: the block that keeps a sandbox fleet is run line by line as it stands, in a directory
holding a copy of sandbox/ and this build as build/, so that its sandbox/run is the test's own.

Troubleshooting: every message the table quotes is made by vorn in the situation of its row,
byte for byte, on the first host of a sandbox fleet (127.0.1.1:2201 in its network namespace) and
for a user whose home is /home/ops (a directory of the test, shown there in a private mount
namespace). The manual page's TROUBLESHOOTING section quotes the same messages, and the sshd log
lines the table tells apart are those OpenSSH writes.
"""

import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import tempfile

import pytest

from bed import REPO, VORN_UID, run, vorn_bin
from processes import pid_alive, processes_mentioning, wait_until
from reports import parse_text_report
from runners import run_vorn

FLEET = REPO / "sandbox" / "fleet.sh"
MANPAGE = REPO / "doc" / "vorn.1"
HOST = "127.0.1.1:2201"
OPS = pathlib.PurePosixPath("/home/ops")


def readme_section(title):
    readme = (REPO / "README.md").read_text()
    return readme.split(f"\n## {title}\n", 1)[1].split("\n## ", 1)[0]


# ------------------------------------------------------------------------------- Try it


def test_try_it_keeps_a_fleet_until_it_is_stopped(bed):
    block = next(b for b in re.findall(r"^```sh\n(.*?)^```$", readme_section("Try it"), re.M | re.S)
                 if "fleet.sh start" in b)
    lines = block.splitlines()
    assert [line.split()[1] for line in lines] == ["start", "vorn", "vorn", "status", "stop"], lines

    d = bed / "try-it"
    (d / "sandbox").mkdir(parents=True)
    shutil.copy2(FLEET, d / "sandbox" / "fleet.sh")
    (d / "build").symlink_to(vorn_bin().parent)
    env = {k: v for k, v in os.environ.items() if not k.startswith("VORN_")}
    outputs = []
    try:
        for line in lines:
            r = subprocess.run(["bash", "-o", "pipefail", "-c", line], cwd=d, env=env,
                               stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
            assert r.returncode == 0, (line, r.stdout, r.stderr)
            outputs.append(r.stdout)
    finally:
        subprocess.run([str(d / "sandbox" / "fleet.sh"), "stop"], env=env, capture_output=True,
                       timeout=120)
    started, everywhere, db_report, status, _ = outputs
    n = int(lines[0].split()[2])
    assert f"fleet in {d}/sandbox/run: {n} hosts" in started, started
    records = parse_text_report(everywhere.encode())
    assert len(records) == n and all(x.success and b"load average" in x.result for x in records)
    # vorn-report folds the db half's identical df output into one.
    assert db_report.count("Filesystem") == 1, db_report
    assert "sshd: 1 of 1 running" in status, status
    # Stopped: nothing runs from it, nothing is left of it.
    assert processes_mentioning(str(d)) == []
    assert not (d / "sandbox" / "run").exists()


# ----------------------------------------------------------------------------- Examples


def examples():
    """(command, output) of each block of the Examples section that shows a command."""
    blocks = re.findall(r"^```\n\$ (.*?)\n(.*?)^```$", readme_section("Examples"), re.M | re.S)
    assert len(blocks) == 4, blocks
    return blocks


def comparable(output):
    """What the same command prints twice: the records in address order, without times.

    The README shows this machine's kernel and host name; here they are replaced by the local
    ones, and the fleet's started-at line of the hosts file by a mark.
    """
    kernel = subprocess.run(["uname", "-sr"], capture_output=True, text=True).stdout.strip()
    output = re.sub(r"Linux \S+", "KERNEL", output.replace(kernel, "KERNEL"))
    output = re.sub(r"started \S+Z", "started WHEN", output)
    if output.startswith("[{"):
        return sorted(({k: v for k, v in r.items() if not k.endswith("_time") and k != "id"}
                       for r in json.loads(output)), key=lambda r: r["address"])
    if output.startswith("["):
        return sorted((r.success, r.exit_code, r.address, r.result)
                      for r in parse_text_report(output.encode()))
    return output


def test_examples_are_what_the_sandbox_fleet_prints(fleet):
    fleet_dir, _ = fleet
    hostname = subprocess.run(["hostname", "-s"], capture_output=True, text=True).stdout.strip()
    env = {**os.environ, "VORN_SANDBOX_DIR": str(fleet_dir), "VORN_BIN": str(vorn_bin())}
    for command, shown in examples():
        if "hostname -s" in command:
            shown = shown.replace("\nvm\n", f"\n{hostname}\n")
        r = subprocess.run(["bash", "-c", command.replace("sandbox/run/", f"{fleet_dir}/")
                            .replace("sandbox/fleet.sh", str(FLEET))],
                           env=env, capture_output=True, text=True, timeout=120)
        assert r.returncode == 0 and r.stderr == "", (command, r.stderr)
        assert comparable(r.stdout) == comparable(shown), command


# ---------------------------------------------------------------------- Troubleshooting


def sandbox_fleet(d, hosts):
    """Starts a sandbox fleet of `hosts` hosts in a network namespace, its state in d; yields
    the netns holder's pid and stops the fleet after."""
    env = {**os.environ, "VORN_SANDBOX_DIR": str(d), "VORN_SANDBOX_MODE": "netns"}
    r = subprocess.run([str(FLEET), "start", str(hosts)], env=env, capture_output=True,
                       text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    values = dict(re.findall(r"^(\w+)='(.*)'$", (d / "env.sh").read_text(), re.M))
    yield int(values["VORN_SANDBOX_NETNS_PID"])
    subprocess.run([str(FLEET), "stop"], env=env, capture_output=True, timeout=120)


@pytest.fixture(scope="module")
def fleet(bed):
    """The sandbox fleet of the examples, in a network namespace: 127.0.1.1:2201 to 127.0.1.4:2201."""
    d = bed / "readme-fleet"
    for netns_pid in sandbox_fleet(d, 4):
        yield d, netns_pid


def key_pub(path):
    return " ".join(path.read_text().split()[:2])


@pytest.fixture(scope="module")
def ops_keys(bed, fleet):
    """The fleet's user key, one it does not authorise and one with a passphrase."""
    d = bed / "ops-keys"
    d.mkdir()
    shutil.copy(fleet[0] / "home" / ".ssh" / "id_ed25519", d / "id_ed25519")
    shutil.copy(fleet[0] / "home" / ".ssh" / "id_ed25519.pub", d / "id_ed25519.pub")
    run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(d / "other")])
    run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "secret", "-f", str(d / "vorn_ed25519")])
    return d


def ops_home(root, keys, known_hosts):
    """root/ops, to be seen as /home/ops: the keys and, unless None, these known_hosts lines."""
    ssh = root / "ops" / ".ssh"
    ssh.mkdir(parents=True)
    for key in keys.iterdir():
        shutil.copy(key, ssh / key.name)
    if known_hosts is not None:
        (ssh / "known_hosts").write_text("".join(line + "\n" for line in known_hosts))
    for p in [root / "ops", *(root / "ops").rglob("*")]:
        os.chown(p, VORN_UID, VORN_UID)
    os.chmod(root, 0o755)
    return root


# known_hosts of the home: the fleet's own, its addresses with another key, empty, or no file.
FLEET_KNOWN, OTHER_KEY, EMPTY, ABSENT = "fleet", "other key", "empty", "absent"

# message, where it shows (None: standard error with exit status 1; else the host's exit code),
# vorn's arguments, known_hosts
CASES = [
    ("commands not specified", None, ["-H", HOST], FLEET_KNOWN),
    ("hosts not specified", None, ["uptime", "-H", HOST], FLEET_KNOWN),
    ("commands not allowed", None, ["-H", HOST, "systemctl status cloud-init"], FLEET_KNOWN),
    ("open /home/ops/.ssh/id_rsa: no such file or directory", None, ["-H", HOST, "uptime"], FLEET_KNOWN),
    ("ssh: no key found", -6, ["-K", OPS / ".ssh/id_ed25519.pub", "-H", HOST, "uptime"], FLEET_KNOWN),
    ("ssh: this private key is passphrase protected", -6,
     ["-K", OPS / ".ssh/vorn_ed25519", "-H", HOST, "uptime"], FLEET_KNOWN),
    # Both causes, one message: a key the host does not take, a login name it does not have.
    ("ssh: handshake failed: ssh: unable to authenticate, attempted methods [none publickey], "
     "no supported methods remain", -2, ["-K", OPS / ".ssh/other", "-H", HOST, "uptime"], FLEET_KNOWN),
    ("ssh: handshake failed: ssh: unable to authenticate, attempted methods [none publickey], "
     "no supported methods remain", -2, ["-l", "ops", "-K", OPS / ".ssh/id_ed25519", "-H", HOST, "uptime"],
     FLEET_KNOWN),
    ("ssh: handshake failed: knownhosts: key is unknown for [127.0.1.1]:2201 in "
     "/home/ops/.ssh/known_hosts", -2, ["-K", OPS / ".ssh/id_ed25519", "-H", HOST, "uptime"], EMPTY),
    ("ssh: handshake failed: knownhosts: key is unknown for [127.0.1.1]:2201: cannot read "
     "/home/ops/.ssh/known_hosts: no such file or directory", -2,
     ["-K", OPS / ".ssh/id_ed25519", "-H", HOST, "uptime"], ABSENT),
    ("ssh: handshake failed: knownhosts: key mismatch for [127.0.1.1]:2201: the key listed in "
     "/home/ops/.ssh/known_hosts differs from the one presented", -2,
     ["-K", OPS / ".ssh/id_ed25519", "-H", HOST, "uptime"], OTHER_KEY),
    ("dial tcp: address web01:2222,web02:2222: too many colons in address", -1,
     ["-K", OPS / ".ssh/id_ed25519", "-H", "web01:2222,web02:2222", "uptime"], FLEET_KNOWN),
    ("dial tcp: address web[01-40]:22: unexpected '[' in address", -1,
     ["-K", OPS / ".ssh/id_ed25519", "-H", "web[01-40]", "uptime"], FLEET_KNOWN),
]


def troubleshooting_messages():
    """The code spans of the table's first column that are not options."""
    rows = [line for line in readme_section("Troubleshooting").splitlines()
            if line.startswith("| ") and not line.startswith("| vorn prints")]
    assert rows
    return [span for row in rows for span in re.findall(r"`([^`]+)`", row.split(" | ")[0][2:])
            if not span.startswith("-")]


def vorn_as_ops(args, root, fleet):
    return run_vorn(args, OPS, env={"USER": "root"}, join_netns=fleet[1], mounts={"/home": root})


@pytest.mark.parametrize("message,code,args,known_hosts", CASES,
                         ids=[f"{c[0][:40]}-{i}" for i, c in enumerate(CASES)])
def test_troubleshooting_message_is_what_vorn_prints(bed, fleet, ops_keys, message, code, args,
                                                     known_hosts):
    assert message in troubleshooting_messages()
    fleet_dir = fleet[0]
    listed = {FLEET_KNOWN: (fleet_dir / "home" / ".ssh" / "known_hosts").read_text().splitlines(),
              OTHER_KEY: [f"[127.0.1.*]:2201 {key_pub(ops_keys / 'other.pub')}"], EMPTY: [],
              ABSENT: None}
    root = ops_home(pathlib.Path(tempfile.mkdtemp(dir=bed)), ops_keys, listed[known_hosts])
    r = vorn_as_ops(args, root, fleet)
    if code is None:
        assert (r.rc, r.out, r.err) == (1, b"", message.encode() + b"\n"), r
    else:
        [record] = parse_text_report(r.out)
        assert (r.rc, record.exit_code, record.result) == (0, code, b"\n" + message.encode()), r


def test_troubleshooting_quotes_only_messages_that_are_checked():
    assert sorted(set(troubleshooting_messages()) - {"timed out."}) == sorted({c[0] for c in CASES})


def test_kill_at_the_deadline_does_not_reach_a_root_session(bed, fleet, ops_keys):
    assert "timed out." in troubleshooting_messages()
    mark = bed / "root-session.pid"
    root = ops_home(pathlib.Path(tempfile.mkdtemp(dir=bed)), ops_keys,
                    (fleet[0] / "home" / ".ssh" / "known_hosts").read_text().splitlines())
    r = vorn_as_ops(["-K", OPS / ".ssh/id_ed25519", "-l", "root", "-k", "-t", "10", "-H", HOST,
                     f"echo $$ > {mark}; exec sleep 120"], root, fleet)
    [record] = parse_text_report(r.out)
    assert (record.exit_code, record.result) == (-4, b"\ntimed out."), r
    pid = int(mark.read_text())
    try:
        # The KILL went unheeded: the command runs on after the connection is gone.
        assert pid_alive(pid), "the remote command was killed"
    finally:
        os.kill(pid, signal.SIGKILL)


def test_sshd_log_tells_a_wrong_login_name_from_a_key_not_taken(sshd, keys, home):
    section = readme_section("Troubleshooting")
    wrong_name, key_not_taken = re.findall(r"`(Invalid user [^`]+|Connection closed by [^`]+)`", section)
    as_pattern = {"NAME": r"(\S+)", "ADDRESS": r"\S+", "N": r"\d+"}

    def pattern(text):
        return re.compile(re.sub(r"\b(NAME|ADDRESS|N)\b", lambda m: as_pattern[m.group(1)],
                                 re.escape(text)))

    for login, key, line in (("nosuchops", keys["ed25519"], wrong_name),
                             ("root", keys["unauthorized"], key_not_taken)):
        mark = sshd.log_mark()
        home.write_key(key.data)
        r = run_vorn(["-l", login, "-H", sshd.addr, "true"], home)
        assert b"attempted methods [none publickey]" in r.out, r
        assert wait_until(lambda: pattern(line).search(sshd.log_since(mark)), 10), sshd.log_since(mark)
        assert pattern(line).search(sshd.log_since(mark)).group(1) == login


# ------------------------------------------------------------------------- manual page


def roff_text(page):
    return page.replace("\\-", "-").replace("\\(aq", "'").replace("\\e", "\\").replace("\\&", "")


def test_manual_page_troubleshooting_quotes_the_same_messages():
    page = MANPAGE.read_text()
    assert ".SH TROUBLESHOOTING\n" in page
    section = roff_text(page.split(".SH TROUBLESHOOTING\n", 1)[1].split("\n.SH ", 1)[0])
    missing = [m for m in troubleshooting_messages() if m not in section]
    assert missing == []


def test_manual_page_first_run_gives_the_known_hosts_recipe_of_the_readme():
    page = MANPAGE.read_text().split(".SH FIRST RUN\n", 1)[1].split("\n.SH ", 1)[0]
    recipe = [roff_text(b) for b in re.findall(r"^\.nf\n(.*?)^\.fi$", page, re.M | re.S)]
    readme = re.findall(r"^```sh\n(.*?)^```$", readme_section("First run on your fleet"), re.M | re.S)
    assert recipe == readme[:-1]


# ------------------------------------------------------------------ Everyday use: vornx


@pytest.fixture(scope="module")
def fleet20(bed):
    """The twenty-host sandbox fleet of "Everyday use", in a network namespace."""
    d = bed / "readme-fleet20"
    for _ in sandbox_fleet(d, 20):
        yield d


def everyday_steps(block):
    """(command, output) of each "$ " line of a block and what follows it."""
    return re.findall(r"^\$ (.*?)\n(.*?)(?=^\$ |\Z)", block, re.M | re.S)


def same_run(output):
    """What the same run prints twice: no timing, this machine's kernel and systemd."""
    kernel = subprocess.run(["uname", "-r"], capture_output=True, text=True).stdout.strip()
    output = re.sub(r"^slowest: .*\n", "", output, flags=re.M)
    output = output.replace(kernel, "KERNEL").replace("6.18.44-fc-v2836", "KERNEL")
    return re.sub(r"^systemd \d+ .*$", "SYSTEMD", output, flags=re.M)


@pytest.mark.parametrize("task", [1, 2, 3])
def test_everyday_examples_are_what_vornx_prints(bed, fleet20, task):
    """Tasks 1 to 3 print the same every time; 4 and 5 show a disk and a random sleep."""
    blocks = re.findall(r"^```\n(\$ .*?)^```$", readme_section("Everyday use: vornx"),
                        re.M | re.S)
    assert len(blocks) == 5, blocks
    work = bed / f"everyday-{task}"
    work.mkdir()
    os.chmod(work, 0o777)
    env = {**os.environ, "VORN_SANDBOX_DIR": str(fleet20),
           "VORN_BIN": str(vorn_bin())}
    last = None
    for command, shown in everyday_steps(blocks[task - 1]):
        if command == "echo $?":
            assert last is not None and f"{last}\n" == shown, (command, shown)
            continue
        command = command.replace("/tmp/", f"{work}/").replace("sandbox/fleet.sh", str(FLEET))
        r = subprocess.run(["bash", "-c", command], env=env, capture_output=True, text=True,
                           timeout=120)
        last = r.returncode
        assert r.stderr == "", (command, r.stderr)
        assert same_run(r.stdout) == same_run(shown.replace("/tmp/", f"{work}/")), command
