"""vornx, the everyday front end, on the bed's sshd: targets with ranges, the checks before
any connection, every output form, the files it writes, its exit statuses and Ctrl-C.

The hosts are names in a private /etc/hosts (a mount namespace of vornx's own): web01 to
web06 stand for 127.0.0.1 and db1, db2 for ::1, all served by the bed's sshd. A command tells
them apart by the address the connection came in on ($SSH_CONNECTION).
"""

import json
import os
import pathlib
import re
import signal
import subprocess
import time

import pytest

from bed import REPO, VORN_UID, sanitizer_build
from homes import host_pattern
from processes import wait_until
from reports import parse_json_report
from runners import LiveVorn, _env, run_vorn

WEB = [f"web{i:02d}" for i in range(1, 7)]
DB = ["db1", "db2"]
# "web" on 127.0.0.1, "db" on ::1.
CLOSED = 1  # nothing listens on this port of 127.0.0.1
WHO = 'case "$SSH_CONNECTION" in ::1*) echo db;; *) echo web;; esac'


def vornx_bin():
    build = pathlib.Path(os.environ.get("VORN_BUILD_DIR", REPO / "build"))
    path = build / "vornx"
    if not (path.is_file() and os.access(path, os.X_OK)):
        pytest.fail(f"vornx not found at {path}: build it or set VORN_BUILD_DIR", pytrace=False)
    return path


def report_bin():
    return vornx_bin().parent / "vorn-report"


@pytest.fixture(scope="module")
def names(bed):
    d = bed / "vornx-names"
    d.mkdir(exist_ok=True)  # other vornx test modules take this fixture too
    os.chmod(d, 0o755)
    hosts = d / "hosts"
    hosts.write_text("127.0.0.1 localhost\n::1 localhost ip6-localhost\n" +
                     "".join(f"127.0.0.1 {n}\n" for n in WEB) +
                     "".join(f"::1 {n}\n" for n in DB))
    os.chmod(hosts, 0o644)
    return hosts


@pytest.fixture
def xhome(make_home, sshd, keys):
    """Knows every name's host key; its key is named in the defaults file, not id_rsa."""
    # 127.0.0.1:1, where nothing listens, is known too: the checks before the run let it through.
    lines = sshd.known_hosts(hosts=WEB + DB + ["127.0.0.1", "::1"]) + \
        sshd.known_hosts(hosts=["127.0.0.1"], port=CLOSED)
    h = make_home(lines)
    h.write_key(keys["ed25519"].data, name="id_ed25519")
    config = h.path / ".config" / "vorn"
    config.mkdir(parents=True)
    (config / "config").write_text(f"key = ~/.ssh/id_ed25519\nlogin = root\n")
    h._fix()
    return h


def vornx(args, home, names, **kw):
    kw.setdefault("timeout", 120)
    return run_vorn(args, home, binary=vornx_bin(), mounts={"/etc/hosts": names}, **kw)


def web(port, first=1, last=6):
    return f"web[{first:02d}-{last:02d}]:{port}"


def text(r):
    return r.out.decode()


# ------------------------------------------------------------------ the fold and exit statuses


def test_fold_groups_identical_results_largest_first(xhome, names, sshd):
    p = sshd.port
    r = vornx(["-w", f"{web(p)},db[1-2]:{p}", WHO], xhome, names)
    assert r.rc == 0, str(r)
    assert text(r) == (
        f"8 hosts: 8 succeeded, 0 failed\n"
        f"slowest: {text(r).splitlines()[1].split(': ', 1)[1]}\n\n"
        f"==== 6 hosts, succeeded: web[01-06]:{p}\n"
        f"web\n\n"
        f"==== 2 hosts, succeeded: db[1-2]:{p}\n"
        f"db\n\n"), str(r)


def test_a_failing_host_gives_status_1_and_its_reason(xhome, names, sshd):
    p = sshd.port
    closed = CLOSED
    r = vornx(["-w", f"web[01-02]:{p},127.0.0.1:{closed}", f"{WHO}; exit 3"], xhome, names)
    assert r.rc == 1, str(r)
    out = text(r)
    assert out.startswith("3 hosts: 0 succeeded, 3 failed: 2 exit 3, 1 connection refused or "
                          f"unreachable (-1)\n  exit 3: web[01-02]:{p}\n  connection refused or "
                          f"unreachable (-1): 127.0.0.1:{closed}\nslowest: "), out
    assert f"==== 2 hosts, exit 3: web[01-02]:{p}\nweb\n" in out
    assert f"==== 1 host, connection refused or unreachable (-1): 127.0.0.1:{closed}\n" \
           f"dial tcp 127.0.0.1:{closed}: connect: connection refused\n" in out, out


def test_all_succeeded_is_status_0_and_usage_errors_are_2(xhome, names, sshd):
    assert vornx(["-w", f"web01:{sshd.port}", "true"], xhome, names).rc == 0
    for args, message in [
        (["-w", "web[3-1]", "true"], "vornx: "),
        (["-z", "-w", "web01", "true"], "vornx: unknown option -z\n"),
        (["-w", f"web01:{sshd.port}", "-p", "0", "true"], "parallel must be from 1 to 2000"),
        (["true"], "vornx: no hosts: name them with -w LIST or -g GROUP"),
        (["-L", "--json", "-w", "web01", "true"], "-L and --json cannot be used together"),
        (["-w", "web01", "-p", "99999999999999999999", "true"],
         "vornx: option -p: '99999999999999999999' is out of range (1 to 2000)\n"),
    ]:
        r = vornx(args, xhome, names)
        assert r.rc == 2 and r.out == b"" and message in r.err.decode(), (args, str(r))


def test_a_malformed_list_points_at_the_character(xhome, names):
    r = vornx(["-w", "web01,web[01-x]", "true"], xhome, names)
    assert r.rc == 2, str(r)
    first, caret = r.err.decode().splitlines()[:2]
    assert first == "vornx: a malformed target list:", r.err
    assert caret == "web01,web[01-x]", r.err
    pointer = r.err.decode().splitlines()[2]
    assert pointer.index("^") == len("web01,web[01-"), r.err


def test_an_entry_of_too_many_targets_is_refused_at_once(xhome):
    """200 ranges of 999,999 in 2 KB: counted, not expanded, so refused with the limit's message
    under a 1 GB address-space limit, where expanding each range first ran out of memory (134).
    A sanitizer build reserves terabytes of address space at start, so it runs without it."""
    entry = "web" + "[1-999999]" * 200
    limit = [] if sanitizer_build() else ["prlimit", f"--as={1 << 30}"]
    p = subprocess.run([*limit, "setpriv", f"--reuid={VORN_UID}", f"--regid={VORN_UID}",
                        "--clear-groups", str(vornx_bin()), "-w", entry, "true"],
                       env=_env(xhome, None), stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=120)
    assert (p.returncode, p.stdout) == (2, b""), p
    assert p.stderr.decode() == ("vornx: a malformed target list:\n" + entry +
                                 "\n^ expands past the limit of 1000000 targets\n"), p


def test_the_command_screen_names_the_word_and_the_option(xhome, names, sshd):
    r = vornx(["-w", f"web01:{sshd.port}", "systemctl status cloud-init"], xhome, names)
    assert r.rc == 2, str(r)
    assert r.err == (b'vornx: the command holds "init", which vorn refuses anywhere in a '
                     b'command; --kestrid sends it anyway\n'), str(r)
    r = vornx(["--kestrid", "-w", f"web01:{sshd.port}", "echo cloud-init"], xhome, names)
    assert r.rc == 0 and "cloud-init" in text(r), str(r)


def test_a_script_on_standard_input(xhome, names, sshd):
    r = vornx(["-w", f"web[01-03]:{sshd.port}"], xhome, names,
              stdin=b"x=4\necho $((x * 2))\n")
    assert r.rc == 0, str(r)
    assert f"==== 3 hosts, succeeded: web[01-03]:{sshd.port}\n8\n" in text(r)


def test_a_short_deadline_is_kept(xhome, names, sshd):
    r = vornx(["-t", "2", "-w", f"web01:{sshd.port}", "echo started; sleep 20"], xhome, names)
    assert r.rc == 1, str(r)
    assert r.elapsed < 15, str(r)
    assert "timed out while running (-4)" in text(r), str(r)
    assert "started\n" in text(r)


# ------------------------------------------------------------------------- checks before a run


def test_missing_host_keys_stop_the_run_before_any_connection(make_home, names, sshd, keys):
    h = make_home(sshd.known_hosts(hosts=WEB[:2]))
    h.write_key(keys["ed25519"].data)
    mark = sshd.log_mark()
    r = vornx(["-w", f"web[01-06]:{sshd.port}", "true"], h, names)
    assert r.rc == 2 and r.out == b"", str(r)
    err = r.err.decode()
    assert f"no host key for 4 targets in ~/.ssh/known_hosts: web[03-06]:{sshd.port}\n" in err
    assert "ssh-keyscan -H" in err and "ssh-keygen -lf" in err
    time.sleep(0.5)
    assert "Connection from" not in sshd.log_since(mark)


def test_hosts_whose_every_key_is_revoked_stop_the_run_before_any_connection(make_home, names,
                                                                            sshd, keys):
    # The server's keys are listed for web01 and web02, and marked @revoked for every host: the
    # handshake would refuse them, as ssh does.
    p = sshd.port
    revoked = [f"@revoked * {' '.join(pub.split()[:2])}" for pub in sshd.host_pubs]
    h = make_home(sshd.known_hosts(hosts=WEB[:2]) + revoked)
    h.write_key(keys["ed25519"].data)
    mark = sshd.log_mark()
    r = vornx(["-w", f"web[01-02]:{p}", "true"], h, names)
    assert r.rc == 2 and r.out == b"", str(r)
    assert (f"no host key for 2 targets in ~/.ssh/known_hosts: web[01-02]:{p}\n"
            f"  revoked: the only keys listed for web[01-02]:{p} are marked @revoked, and a "
            "revoked key is never accepted\n") in r.err.decode(), str(r)
    time.sleep(0.5)
    assert "Connection from" not in sshd.log_since(mark)


@pytest.mark.parametrize("key_name, what", [
    ("missing", "no such file"),
    ("pub", "a public key, not a private one"),
    ("passphrase", "passphrase protected"),
])
def test_key_problems_are_named_before_the_run(make_home, names, sshd, keys, key_name, what):
    h = make_home(sshd.known_hosts(hosts=WEB))
    if key_name == "pub":
        h.write_key((keys["ed25519"].pub + "\n").encode(), name="id.pub")
        key = h.ssh / "id.pub"
    elif key_name == "passphrase":
        key = h.write_key(keys["encrypted-openssh"].data, name="locked")
    else:
        key = h.ssh / "nothing-here"
    r = vornx(["-K", key, "-w", f"web01:{sshd.port}", "true"], h, names)
    assert r.rc == 2, str(r)
    assert what in r.err.decode(), str(r)


def test_check_runs_the_checks_alone(xhome, names, sshd):
    mark = sshd.log_mark()
    r = vornx(["--check", "-w", f"web[01-06]:{sshd.port}", "true"], xhome, names)
    assert r.rc == 0, str(r)
    assert r.out == b"ready: 6 hosts, the key, every host key and every group checked\n"
    time.sleep(0.5)
    assert "Connection from" not in sshd.log_since(mark)


# ---------------------------------------------------------------------------- defaults file


def test_defaults_file_gives_hosts_groups_and_limits(xhome, names, sshd):
    hosts = xhome.file("fleet", (f"[web]\nweb[01-03]:{sshd.port}\n[db]\ndb1:{sshd.port}\n"
                                 ).encode())
    config = xhome.path / ".config" / "vorn" / "config"
    config.write_text(config.read_text() + f"hosts = {hosts}\nparallel = 1\ntimeout = 30\n")
    r = vornx(["-g", "db,web", WHO], xhome, names)
    assert r.rc == 0, str(r)
    assert f"==== 3 hosts, succeeded: web[01-03]:{sshd.port}\nweb\n" in text(r)
    assert f"==== 1 host, succeeded: db1:{sshd.port}\ndb\n" in text(r)
    r = vornx(["-g", "nope", "true"], xhome, names)
    assert r.rc == 2 and "no group 'nope' in" in r.err.decode(), str(r)


def test_a_bad_line_of_the_defaults_file_is_named(xhome, names, sshd):
    config = xhome.path / ".config" / "vorn" / "config"
    config.write_text(config.read_text() + "parralel = 3\n")
    r = vornx(["-w", f"web01:{sshd.port}", "true"], xhome, names)
    assert r.rc == 2, str(r)
    assert r.err.decode().startswith("vornx: ~/.config/vorn/config:3: "), str(r)


def test_options_override_the_defaults_file(xhome, names, sshd, test_user):
    # The file says root; -l says the ordinary account.
    r = vornx(["-l", test_user, "-w", f"web01:{sshd.port}", "id -un"], xhome, names)
    assert r.rc == 0 and f"\n{test_user}\n" in text(r), str(r)


def test_a_password_typed_at_the_terminal(make_home, names, sshd):
    from conftest import TEST_USER, TEST_USER_PASSWORD
    h = make_home(sshd.known_hosts(hosts=WEB))
    r = vornx(["-a", "-l", TEST_USER, "-w", f"web01:{sshd.port}", "id -un"], h, names,
              password=TEST_USER_PASSWORD)
    assert r.rc == 0, str(r)
    # The prompt is not on standard output: it holds only the results.
    assert text(r).startswith("1 host: 1 succeeded, 0 failed\n") and f"\n{TEST_USER}\n" in text(r)


# ------------------------------------------------------------------------------ output forms


def test_lines_come_with_their_host_and_stream_in_order(xhome, names, sshd):
    p = sshd.port
    script = "for i in 1 2 3; do echo out$i; echo err$i >&2; done; printf tail"
    r = vornx(["-L", "-w", f"web[01-03]:{p},db1:{p}", script], xhome, names)
    assert r.rc == 0, str(r)
    lines = text(r).splitlines()
    for host in [f"web0{i}:{p}" for i in (1, 2, 3)] + [f"db1:{p}"]:
        mine = [line for line in lines if line.startswith(host + ":") or
                line.startswith(host + "!:")]
        outs = [line for line in mine if line.startswith(host + ": ")]
        errs = [line for line in mine if line.startswith(host + "!: ")]
        assert outs == [f"{host}: out1", f"{host}: out2", f"{host}: out3", f"{host}: tail"], mine
        assert errs == [f"{host}!: err1", f"{host}!: err2", f"{host}!: err3"], mine
    assert len(lines) == 4 * 7
    assert r.err.decode().startswith("4 hosts: 4 succeeded, 0 failed\nslowest: "), str(r)


def test_lines_tell_a_failure_in_vornxs_words(xhome, names, sshd):
    r = vornx(["-L", "-w", f"127.0.0.1:{CLOSED}", "true"], xhome, names)
    assert r.rc == 1, str(r)
    assert text(r) == f"127.0.0.1:{CLOSED}!: dial tcp 127.0.0.1:{CLOSED}: connect: connection " \
        "refused\n"


def test_lines_keep_memory_flat_on_a_large_output(xhome, names, sshd, bed):
    size_mb = 20 if sanitizer_build() else 100
    line = "x" * 99
    # size_mb MB of 100-byte lines, read by a consumer that only counts.
    cmd = f"yes {line} | head -c {size_mb * 1000 * 1000}"
    stats = bed / "vornx-rss"
    r = vornx(["-L", "-w", f"web01:{sshd.port}", cmd], xhome, names, timeout=300)
    assert r.rc == 0, r.err
    assert len(r.out) == size_mb * 1000 * 1000 // 100 * (100 + len(f"web01:{sshd.port}: ")), \
        len(r.out)
    if not sanitizer_build():
        peak = peak_rss_kb(["-L", "-w", f"web01:{sshd.port}", cmd], xhome, names, stats)
        assert peak < 40 * 1024, f"peak RSS {peak} KiB for {size_mb} MB of output"


def peak_rss_kb(args, home, names, stats):
    """vornx's peak resident memory under GNU time, its output thrown away."""
    cmd = ["setpriv", "--reuid=4242", "--regid=4242", "--clear-groups", "/usr/bin/time", "-f",
           "%M", "-o", str(stats), str(vornx_bin()), *map(str, args)]
    binds = f"mount --bind {names} /etc/hosts"
    env = {"HOME": str(home), "USER": "root", "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
    os.chmod(stats.parent, 0o777)
    p = subprocess.run(["unshare", "-m", "sh", "-c", f'{binds} && exec "$@" > /dev/null',
                        "mountns", *cmd], env=env, capture_output=True, timeout=300)
    assert p.returncode == 0, p.stderr
    return int(stats.read_text().split()[-1])


def test_json_lines_hold_the_streams_apart_and_vorn_report_reads_them(xhome, names, sshd):
    p = sshd.port
    r = vornx(["--json", "-w", f"web[01-02]:{p},127.0.0.1:1",
               "echo out; echo err >&2; exit 4"], xhome, names)
    assert r.rc == 1, str(r)
    lines = text(r).splitlines()
    records = [json.loads(line) for line in lines]
    assert [list(rec) for rec in records] == [[
        "id", "address", "success", "exit_code", "result", "start_time", "connect_time",
        "end_time", "stdout", "stderr"]] * 3
    assert sorted(rec["id"] for rec in records) == [1, 2, 3]
    by = {rec["address"]: rec for rec in records}
    for host in (f"web01:{p}", f"web02:{p}"):
        assert by[host]["stdout"] == "out\n" and by[host]["stderr"] == "err\n"
        assert by[host]["exit_code"] == 4 and by[host]["success"] is False
        assert by[host]["result"] in ("out\nerr", "err\nout")
    assert by["127.0.0.1:1"]["exit_code"] == -1 and by["127.0.0.1:1"]["stdout"] == ""
    rep = subprocess.run([str(report_bin())], input=r.out, capture_output=True, timeout=60)
    assert rep.returncode == 1, rep
    assert rep.stdout.decode().startswith(
        "3 hosts: 0 succeeded, 3 failed: 2 exit 4, 1 connection refused or unreachable (-1)\n"), rep


def test_json_runs_appended_to_one_file_are_runs_of_their_own(xhome, names, sshd):
    """vornx --json >> FILE, twice: vorn-report reports the last run, not eight hosts with the
    first run's failures, and every run with --all-runs."""
    hosts = f"web[01-04]:{sshd.port}"
    first = vornx(["--json", "-w", hosts, "exit 3"], xhome, names)
    last = vornx(["--json", "-w", hosts, "echo ok"], xhome, names)
    assert (first.rc, last.rc) == (1, 0), (str(first), str(last))
    appended = first.out + last.out
    rep = subprocess.run([str(report_bin()), "-s"], input=appended, capture_output=True,
                         timeout=60)
    assert rep.returncode == 0, rep
    assert rep.stdout.decode().startswith("4 hosts: 4 succeeded, 0 failed\n"), rep
    rep = subprocess.run([str(report_bin()), "-s", "--all-runs"], input=appended,
                         capture_output=True, timeout=60)
    assert rep.returncode == 1, rep
    assert rep.stdout.decode().startswith(
        f"8 results of 2 runs: 4 succeeded, 4 failed: 4 exit 3\n  exit 3: {hosts}\n"), rep


def test_outdir_keeps_each_stream_and_refuses_to_clobber(xhome, names, sshd, bed):
    p = sshd.port
    out = bed / f"vornx-out-{os.getpid()}-{time.monotonic_ns()}"
    out.mkdir()
    os.chown(out, 4242, 4242)
    args = ["--outdir", out, "-w", f"web01:{p},127.0.0.1:1", "echo to-out; echo to-err >&2"]
    r = vornx(args, xhome, names)
    assert r.rc == 1, str(r)
    assert (out / f"web01:{p}.out").read_text() == "to-out\n"
    assert (out / f"web01:{p}.err").read_text() == "to-err\n"
    assert (out / "127.0.0.1:1.out").read_text() == ""
    status = (out / "%status").read_text().splitlines()
    assert sorted(status) == sorted([
        f"web01:{p}\tsucceeded",
        '127.0.0.1:1\tconnection refused or unreachable (-1)\t"dial tcp 127.0.0.1:1: connect: '
        'connection refused"'])
    mark = sshd.log_mark()
    again = vornx(args, xhome, names)
    assert again.rc == 2, str(again)
    assert "already exists; nothing run (--overwrite replaces files)" in again.err.decode()
    assert (out / f"web01:{p}.out").read_text() == "to-out\n"
    assert "Connection from" not in sshd.log_since(mark)
    r = vornx(["--overwrite", *args[:-1], "echo new"], xhome, names)
    assert r.rc == 1 and (out / f"web01:{p}.out").read_text() == "new\n", str(r)
    assert (out / f"web01:{p}.err").read_text() == ""


def test_failed_hosts_are_written_for_a_retry(xhome, names, sshd, bed):
    p = sshd.port
    failed = xhome.path / "failed.txt"
    r = vornx(["--failed", failed, "-w", f"web[01-04]:{p}", "true"], xhome, names)
    assert r.rc == 0 and failed.read_text() == "", str(r)
    # The retry list names the failed host alone, and reads back.
    r = vornx(["--failed", failed, "-w", f"web[01-04]:{p},127.0.0.1:1", "true"], xhome, names)
    assert r.rc == 1
    assert failed.read_text() == "127.0.0.1:1\n", str(r)
    r = vornx(["-w", f"@{failed}", "true"], xhome, names)
    assert r.rc == 1 and text(r).startswith("1 host: 0 succeeded, 1 failed"), str(r)
    # vorn reads the same file as a hosts file.
    r = run_vorn(["-j", "-K", xhome.ssh / "id_ed25519", "-l", "root", "-h", failed, "true"],
                 xhome)
    assert [rec["address"] for rec in json.loads(r.out)] == [f"127.0.0.1:{CLOSED}"], str(r)


def test_diff_shows_each_group_against_the_largest(xhome, names, sshd):
    p = sshd.port
    cmd = f'echo one; {WHO}; echo three'
    r = vornx(["--diff", "-w", f"{web(p, 1, 3)},db1:{p}", cmd], xhome, names)
    assert r.rc == 0, str(r)
    assert text(r).endswith(
        f"--- web[01-03]:{p} (3 hosts, succeeded)\n"
        f"+++ db1:{p} (1 host, succeeded)\n"
        "@@ -1,3 +1,3 @@\n"
        " one\n"
        "-web\n"
        "+db\n"
        " three\n\n"), str(r)


# --------------------------------------------------------------- the terminal and Ctrl-C


def test_status_line_on_a_terminal_only(xhome, names, sshd):
    p = sshd.port
    v = LiveVorn(["-w", f"web[01-03]:{p}", "sleep 1; echo done"], xhome, binary=vornx_bin(),
                 mounts={"/etc/hosts": names}, tty_stderr=True)
    r = v.finish(timeout=60)
    assert r.rc == 0, str(r)
    err = r.err
    assert re.search(rb"\r\x1b\[K\[0/3\] 0 ok, 0 failed, 3 running, \d+\.\ds", err), err
    assert err.endswith(b"\r\x1b[K"), err  # erased at the end
    assert err.count(b"\r\x1b[K[") <= 10 * (r.elapsed + 1), err
    assert b"\x1b" not in r.out
    plain = vornx(["-w", f"web[01-03]:{p}", "true"], xhome, names)
    assert b"\x1b" not in plain.err and b"\r" not in plain.err, str(plain)


def test_ctrl_c_accounts_for_every_host_and_exits_130(xhome, names, sshd):
    p = sshd.port
    v = LiveVorn(["-p", "2", "-w", f"web[01-05]:{p}", "sleep 30"], xhome, binary=vornx_bin(),
                 mounts={"/etc/hosts": names})
    try:
        v.start_reading()
        time.sleep(2)  # two hosts are running, three wait for their turn
        v.signal(signal.SIGINT)
        r = v.finish(timeout=30)
    finally:
        v.kill()
    assert r.rc == 130, str(r)
    out = r.out.decode()
    assert out.startswith(
        "interrupted: 5 hosts: 0 succeeded, 5 failed: 3 cancelled before starting (-5), "
        "2 cancelled by a signal (-5)\n"
        f"  cancelled before starting (-5): web[03-05]:{p}\n"
        f"  cancelled by a signal (-5): web[01-02]:{p}\n"), out
    assert out.endswith(
        f"==== 3 hosts, cancelled before starting (-5): web[03-05]:{p}\nkilled by signal\n\n"
        f"==== 2 hosts, cancelled by a signal (-5): web[01-02]:{p}\nkilled by signal\n\n"), out


def test_kill_at_the_deadline_ends_the_remote_command(xhome, names, sshd, test_user):
    """-k: "KILL" reaches the command of an ordinary account (OpenSSH drops it for root)."""
    from processes import pid_alive
    marks = sshd.marks / "vornx-kill"
    marks.mkdir()
    os.chmod(marks, 0o1777)
    r = vornx(["-t", "2", "-k", "-l", test_user, "-w", f"web01:{sshd.port}",
               f"echo $$ > {marks}/pid; sleep 60"], xhome, names)
    assert r.rc == 1 and "timed out while running (-4)" in text(r), str(r)
    pid = int((marks / "pid").read_text())
    try:
        assert wait_until(lambda: not pid_alive(pid), 15), "the command outlived the deadline"
    finally:
        if pid_alive(pid):
            os.kill(pid, signal.SIGKILL)


def test_an_unwritable_retry_list_stops_the_run_before_any_connection(xhome, names, sshd):
    mark = sshd.log_mark()
    r = vornx(["--failed", "/nonexistent-dir/failed.txt", "-w", f"web01:{sshd.port}", "true"],
              xhome, names)
    assert r.rc == 2 and r.out == b"", str(r)
    assert r.err == b"vornx: open /nonexistent-dir/failed.txt: no such file or directory\n"
    time.sleep(0.5)
    assert "Connection from" not in sshd.log_since(mark)


def test_a_large_hashed_known_hosts_is_checked_and_used(make_home, names, sshd, keys):
    """20,000 hashed lines of other fleets with this fleet's hashed among them: the check before
    the run finds every host, and every host logs in."""
    from test_fleet_files import big_known_hosts
    p = sshd.port
    hosts = WEB + DB
    h = make_home(big_known_hosts([host_pattern(n, p) for n in hosts], sshd.host_pubs, 20_000),
                  keys["ed25519"].data)
    r = vornx(["-p", "8", "-w", f"web[01-06]:{p},db[1-2]:{p}", "true"], h, names, timeout=300)
    assert r.rc == 0, str(r)
    assert text(r).startswith("8 hosts: 8 succeeded, 0 failed\n"), str(r)
    # One host left out of the file is named before any connection.
    lines = big_known_hosts([host_pattern(n, p) for n in hosts[1:]], sshd.host_pubs, 20_000)
    h = make_home(lines, keys["ed25519"].data)
    r = vornx(["-w", f"web[01-06]:{p}", "true"], h, names, timeout=300)
    assert r.rc == 2 and f"no host key for 1 target in ~/.ssh/known_hosts: web01:{p}\n" in \
        r.err.decode(), str(r)


def test_one_home_for_every_file_home_first(make_home, names, sshd, keys, bed):
    """The defaults file, the key and known_hosts all come from HOME, as ssh takes them, when the
    user database gives the uid another home; from that home only when HOME is empty. vorn keeps
    to the user database's home."""
    def full_home():
        h = make_home(sshd.known_hosts(hosts=WEB))
        h.write_key(keys["ed25519"].data, name="id_ed25519")
        (h.path / ".config" / "vorn").mkdir(parents=True)
        h.file(".config/vorn/config", b"key = ~/.ssh/id_ed25519\nlogin = root\n")
        return h

    def account(home):
        # The uid's entry shows in vornx's private mount namespace only.
        passwd = bed / f"passwd-{home.path.name}"
        passwd.write_text(pathlib.Path("/etc/passwd").read_text() +
                          f"operator:x:{VORN_UID}:{VORN_UID}::{home}:/bin/sh\n")
        os.chmod(passwd, 0o644)
        return {"/etc/hosts": names, "/etc/passwd": passwd}

    target = f"web01:{sshd.port}"
    full, empty = full_home(), make_home([])
    cases = [("HOME has the files, the account's home none", full, account(empty), None),
             ("HOME empty: the account's home", full, account(full), {"HOME": ""})]
    for what, home, mounts, env in cases:
        r = run_vorn(["-w", target, "true"], home, binary=vornx_bin(), mounts=mounts, env=env,
                     timeout=120)
        assert r.rc == 0 and text(r).startswith("1 host: 1 succeeded, 0 failed\n"), (what, str(r))
    # vorn reads known_hosts from the account's home, HOME or not.
    vorn_args = ["-j", "-l", "root", "-K", full.ssh / "id_ed25519", "-H", target, "true"]
    [rec] = parse_json_report(run_vorn(vorn_args, full, mounts=account(empty)))
    assert rec["exit_code"] == -2 and "knownhosts: key is unknown" in rec["result"], rec
    [rec] = parse_json_report(run_vorn(vorn_args, empty, mounts=account(full)))
    assert rec["exit_code"] == 0, rec
