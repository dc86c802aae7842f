"""The report: result lines, filters and numbering, JSON form, colour, output file.

Most runs mix four kinds of host reached in one go: the sshd over 127.0.0.1
(command succeeds), the sshd over ::1 (the command sees the server address in
$SSH_CONNECTION and fails there), a scripted server that refuses the exec
request (failure with exit code 0 and no output), and a closed port (-1).
"""

import datetime
import os
import re
import signal
import subprocess
import time
import zoneinfo

import pytest

from bed import VORN_UID, vorn_bin
from loopback_servers import free_port
from reports import (GREEN, RED, RESET, RESULT_KEYS, SGR, check_times, parse_json_report,
                     parse_text_report, parse_time)
from runners import _env, run_vorn, run_vorn_json

FAILS_ON_V6 = 'case "$SSH_CONNECTION" in *" ::1 "*) echo oops; exit 3;; esac; '


def dial_refused(addr):
    return f"dial tcp {addr}: connect: connection refused"


@pytest.fixture
def mixed(sshd, scripted):
    """Addresses by role; `dead` is a loopback port nobody listens on."""
    return {"ok": sshd.addr, "bad": sshd.addr6, "noexec": scripted.addr("refuse-exec"),
            "dead": f"127.0.0.1:{free_port()}"}


def hosts_arg(hosts):
    return " ".join(hosts.values() if isinstance(hosts, dict) else hosts)


def by_address(text_records):
    out = {x.address: x for x in text_records}
    assert len(out) == len(text_records), text_records
    return out


def assert_numbered(ids):
    assert ids == list(range(1, len(ids) + 1)), ids


# ---------------------------------------------------------------- line shape

# What follows "address " on each host's line (its final newline left out).
LINE_CASES = [
    ([], {"ok": b"\na\nb", "bad": b"\noops", "noexec": b"", "dead": b"\n<dial>"}),
    (["-o"], {"ok": b"a\nb", "bad": b"oops", "noexec": b"", "dead": b"<dial>"}),
    (["-q"], {"ok": b"", "bad": b"", "noexec": b"", "dead": b""}),
    (["-q", "-o"], {"ok": b"", "bad": b"", "noexec": b"", "dead": b""}),
]


@pytest.mark.parametrize("flags,expected", LINE_CASES,
                         ids=["default", "one-line", "quiet", "quiet-one-line"])
def test_result_lines(home, mixed, flags, expected):
    r = run_vorn(["-d", *flags, "-l", "root", "-H", hosts_arg(mixed),
                  FAILS_ON_V6 + r"printf 'a\nb'"], home)
    assert r.rc == 0 and r.err == b"", str(r)
    recs = parse_text_report(r.out)
    assert_numbered([x.id for x in recs])
    got = by_address(recs)
    assert sorted(got) == sorted(mixed.values()), str(r)
    outcome = {"ok": (True, 0), "bad": (False, 3), "noexec": (False, 0), "dead": (False, -1)}
    for role, addr in mixed.items():
        want = expected[role].replace(b"<dial>", dial_refused(addr).encode())
        assert (got[addr].success, got[addr].exit_code, got[addr].result) == \
            (*outcome[role], want), str(r)
        assert got[addr].datetime is None


def test_quiet_json_results_are_empty(home, mixed):
    r, recs = run_vorn_json(["-d", "-q", "-l", "root", "-H", hosts_arg(mixed),
                             FAILS_ON_V6 + "echo hello"], home)
    assert sorted(recs) == sorted(mixed.values()), str(r)
    assert [recs[a]["result"] for a in mixed.values()] == ["", "", "", ""], str(r)
    assert (recs[mixed["ok"]]["success"], recs[mixed["dead"]]["exit_code"]) == (True, -1)


# --------------------------------------------------------------- filters

# Failures on ::1 come last and the success on 127.0.0.1 after a pause, so that
# records the filter drops arrive before ones it keeps, whichever filter is on.
FILTER_COMMAND = ('case "$SSH_CONNECTION" in *" ::1 "*) sleep 1; echo oops; exit 3;; esac; '
                  'sleep 0.5; echo fine')

FILTERS = [
    ([], {"ok", "none", "bad", "noexec", "dead"}),
    (["-s"], {"ok", "none"}),
    (["-f"], {"bad", "noexec", "dead"}),
    (["-s", "-f"], {"bad", "noexec", "dead"}),   # failure wins
    (["-f", "-s"], {"bad", "noexec", "dead"}),
]


@pytest.mark.parametrize("flags,roles", FILTERS,
                         ids=["all", "success", "failure", "both", "both-reversed"])
def test_filters_and_numbering(home, mixed, scripted, flags, roles):
    hosts = dict(mixed, none=scripted.addr("none"))
    wanted = sorted(hosts[r] for r in roles)
    base = ["-d", "-o", *flags, "-l", "root", "-H", hosts_arg(hosts), FILTER_COMMAND]

    r = run_vorn(base, home)
    assert r.rc == 0, str(r)
    recs = parse_text_report(r.out)
    assert sorted(x.address for x in recs) == wanted, str(r)
    assert_numbered([x.id for x in recs])
    if "-s" in flags and "-f" not in flags:
        assert all(x.success for x in recs), str(r)
    if "-f" in flags:
        assert not any(x.success for x in recs), str(r)

    r = run_vorn(["-j", *base], home)
    recs = parse_json_report(r)  # checks ids 1..k in array order
    assert sorted(x["address"] for x in recs) == wanted, str(r)
    # The filter looks at success alone: exit code 0 with success false is a failure.
    if "-f" in flags:
        assert {x["address"]: x["exit_code"] for x in recs}[hosts["noexec"]] == 0


def test_every_host_failing(home, sshd, scripted):
    hosts = [sshd.addr, sshd.addr6, scripted.addr("password"), scripted.addr("refuse-exec"),
             f"127.0.0.1:{free_port()}"]
    args = ["-d", "-l", "root", "-H", " ".join(hosts), "echo no; exit 5"]

    r = run_vorn(args, home)
    assert r.rc == 0, str(r)
    recs = parse_text_report(r.out)
    assert sorted(x.address for x in recs) == sorted(hosts), str(r)
    assert not any(x.success for x in recs), str(r)
    assert sorted(x.exit_code for x in recs) == [-2, -1, 0, 5, 5], str(r)

    # Nothing passes the filter: no line at all, or an empty array.
    r = run_vorn(["-s", *args], home)
    assert (r.rc, r.out, r.err) == (0, b"", b""), str(r)
    r = run_vorn(["-j", "-s", *args], home)
    assert (r.rc, r.out, r.err) == (0, b"[]\n", b""), str(r)
    r = run_vorn(["-j", "-q", "-s", *args], home)
    assert (r.rc, r.out) == (0, b"[]\n"), str(r)


# ------------------------------------------------------------ JSON form

# printf's view of it: "<b>", tab, ESC "[1m", a lone 0xFF, a cut-off three-byte
# sequence then "A", a quoted word, a backslash, "&", CR, BS, FF, DEL, U+2028,
# a non-ASCII letter, U+0001.
ESCAPE_COMMAND = ("printf '<b>\\t\\033[1m\\377|\\342\\202A|\"q\"\\\\|&|\\r|\\b\\f|\\177|"
                  "\\342\\200\\250|\u00e9|\\001'")
ESCAPED = (b'\\u003cb\\u003e\\t\\u001b[1m\\ufffd|\\ufffd\\ufffdA|\\"q\\"\\\\|\\u0026|\\r|'
           b'\\u0008\\u000c|\x7f|\\u2028|\xc3\xa9|\\u0001')

TIME = rb'"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d{1,9})?(?:Z|[+-]\d\d:\d\d))"'
OBJECT = (rb'\{"id":(\d+),"address":"([^"\\]*)","success":(true|false),"exit_code":(-?\d+),'
          rb'"result":"((?:[^"\\]|\\.)*)","start_time":' + TIME + rb',"connect_time":' +
          TIME + rb',"end_time":' + TIME + rb'\}')


def raw_objects(out, n):
    """The array's objects as regex matches; the output must be exactly n of them."""
    plain = re.sub(rb"\((?!\?)", b"(?:", OBJECT)
    assert re.fullmatch(rb"\[" + b",".join([plain] * n) + rb"\]\n", out, re.S), out
    return list(re.finditer(OBJECT, out, re.S))


def test_json_escapes_and_member_order(home, sshd, mixed):
    dead = mixed["dead"]
    r = run_vorn(["-j", "-d", "-l", "root", "-H", f"{sshd.addr} {dead}", ESCAPE_COMMAND],
                 home)
    assert r.rc == 0 and r.err == b"", str(r)
    objs = {m.group(2).decode(): m for m in raw_objects(r.out, 2)}
    ok, refused = objs[sshd.addr], objs[dead]
    assert ok.group(3, 4) == (b"true", b"0"), str(r)
    assert ok.group(5) == ESCAPED, ok.group(5)
    assert refused.group(3, 4, 5) == (b"false", b"-1", dial_refused(dead).encode()), str(r)
    # Parsed, the same records; the lone and the cut-off bytes each became U+FFFD.
    recs = parse_json_report(r)
    for rec in recs:
        assert list(rec) == RESULT_KEYS
    got = {rec["address"]: rec for rec in recs}
    assert got[sshd.addr]["result"] == ("<b>\t\x1b[1m\ufffd|\ufffd\ufffdA|\"q\"\\|&|\r|\b\f|"
                                        "\x7f|\u2028|\u00e9|\x01")
    check_times(got[sshd.addr])
    # A refused connection ends when the attempt ends.
    assert got[dead]["connect_time"] == got[dead]["end_time"], got[dead]


def zone_suffix(tz, instant):
    off = datetime.datetime.fromtimestamp(instant, zoneinfo.ZoneInfo(tz)).utcoffset()
    minutes = int(off.total_seconds()) // 60
    if minutes == 0:
        return "Z"
    sign = "+" if minutes > 0 else "-"
    return f"{sign}{abs(minutes) // 60:02d}:{abs(minutes) % 60:02d}"


ZONES = ["UTC", "Asia/Kolkata", "America/St_Johns"]


@pytest.mark.parametrize("tz", ZONES)
def test_timestamps_in_local_zone(home, sshd, mixed, tz):
    hosts = f"{sshd.addr} {mixed['dead']}"
    before = time.time()
    r, recs = run_vorn_json(["-d", "-l", "root", "-H", hosts, "echo t"], home,
                            env={"TZ": tz})
    after = time.time()
    for rec in recs.values():
        for key in ("start_time", "connect_time", "end_time"):
            text = rec[key]
            instant = parse_time(text)  # also: no trailing zero in the fraction
            assert before - 1 <= instant <= after + 1, (key, rec)
            want = zone_suffix(tz, instant)
            assert text.endswith(want) and text[19:].lstrip(".0123456789") == want, \
                (key, text, want)
    check_times(recs[sshd.addr])

    # --datetime: the end time in the same zone, to the second.
    r = run_vorn(["-d", "--datetime", "-l", "root", "-H", hosts, "echo t"], home,
                 env={"TZ": tz})
    after = time.time()
    assert r.rc == 0, str(r)
    lines = parse_text_report(r.out)
    assert len(lines) == 2, str(r)
    for x in lines:
        assert x.datetime is not None, str(r)
        local = datetime.datetime.strptime(x.datetime, "%Y-%m-%d %H:%M:%S")
        instant = local.replace(tzinfo=zoneinfo.ZoneInfo(tz)).timestamp()
        assert after - r.elapsed - 2 <= instant <= after + 1, (x, tz)
    assert re.search(rb"^\[1\] \d+s \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[", r.out), r.out


# ------------------------------------------------------------------ colour

COLOUR_COMMAND = 'case "$SSH_CONNECTION" in *" ::1 "*) echo bad; exit 3;; esac; echo ok'

# (environment, extra flags, standard output on a terminal, painted)
COLOUR_CASES = [
    ({}, [], True, True),
    ({"NO_COLOR": ""}, [], True, True),
    ({"TERM": "DUMB"}, [], True, True),
    ({"TERM": None}, [], True, True),
    ({"NO_COLOR": "1"}, [], True, False),
    ({"NO_COLOR": "0"}, [], True, False),
    ({"TERM": "dumb"}, [], True, False),
    ({}, ["-d"], True, False),
    ({}, [], False, False),
]


def colour_id(case):
    env, flags, tty, painted = case
    parts = [f"{k}={v}" for k, v in env.items()] + flags + ["tty" if tty else "pipe"]
    return ",".join(parts) + ("-painted" if painted else "-plain")


def painted(text, colour):
    return colour + text + RESET


@pytest.mark.parametrize("env,flags,tty,paints", COLOUR_CASES,
                         ids=[colour_id(c) for c in COLOUR_CASES])
def test_colour(home, mixed, env, flags, tty, paints):
    hosts = {k: mixed[k] for k in ("ok", "bad", "dead")}
    r = run_vorn([*flags, "-l", "root", "-H", hosts_arg(hosts), COLOUR_COMMAND], home,
                 env=env, tty_stdout=tty)
    assert r.rc == 0, str(r)
    dead = hosts["dead"].encode()
    if paints:
        for line in (b"[" + painted(b"true", GREEN) + b":0] " + hosts["ok"].encode() +
                     b" \nok\n",
                     b"[" + painted(b"false", RED) + b":3] " + hosts["bad"].encode() +
                     b" \nbad\n",
                     b"[" + painted(b"false", RED) + b":-1] " + dead + b" " +
                     painted(b"\n" + dial_refused(hosts["dead"]).encode(), RED) + b"\n"):
            assert re.search(rb"(^|\n)\[\d\] \d+s " + re.escape(line), r.out), (line, str(r))
        assert len(SGR.findall(r.out)) == 8, str(r)
    else:
        assert b"\x1b" not in r.out, str(r)
    # Without the escapes, the same report as ever.
    recs = by_address(parse_text_report(SGR.sub(b"", r.out)))
    assert {a: (x.success, x.exit_code, x.result) for a, x in recs.items()} == {
        hosts["ok"]: (True, 0, b"\nok"), hosts["bad"]: (False, 3, b"\nbad"),
        hosts["dead"]: (False, -1, b"\n" + dial_refused(hosts["dead"]).encode())}


def test_colour_quiet_paints_success_text_only(home, mixed):
    hosts = {k: mixed[k] for k in ("ok", "dead")}
    r = run_vorn(["-q", "-l", "root", "-H", hosts_arg(hosts), COLOUR_COMMAND], home,
                 tty_stdout=True)
    assert r.rc == 0, str(r)
    for line in (b"[" + painted(b"true", GREEN) + b":0] " + hosts["ok"].encode() + b" \n",
                 b"[" + painted(b"false", RED) + b":-1] " + hosts["dead"].encode() + b" \n"):
        assert re.search(rb"(^|\n)\[\d\] \d+s " + re.escape(line), r.out), (line, str(r))
    assert len(SGR.findall(r.out)) == 4, str(r)


def test_colour_timed_out_paints_final_text_only(home, scripted):
    # The scripted "script" server prints a line that itself says "timed out."
    # and hangs; the "hang" server prints nothing. Both run into the deadline.
    hosts = {"script": scripted.addr("script"), "hang": scripted.addr("hang")}
    r = run_vorn(["-t", "10", "-l", "root", "-H", hosts_arg(hosts),
                  r"out:timed out.\nmore|hang"], home, tty_stdout=True, timeout=40)
    assert r.rc == 0, str(r)
    head = rb"(^|\n)\[\d\] 1\ds \[" + re.escape(painted(b"false", RED)) + rb":-4\] "
    red = painted(b"timed out.", RED)
    for addr, rest in ((hosts["script"], b" \ntimed out.\nmore\n" + red + b"\n"),
                       (hosts["hang"], b" \n" + red + b"\n")):
        assert re.search(head + re.escape(addr.encode() + rest), r.out), str(r)


# -------------------------------------------------------------- output file


def test_output_file_is_appended(home, mixed):
    path = home.file("report.txt", b"previous line\n")
    hosts = {k: mixed[k] for k in ("ok", "dead")}
    args = ["-d", "-l", "root", "-O", path, "-H", hosts_arg(hosts), "echo to-file"]

    r = run_vorn(args, home)
    assert (r.rc, r.out, r.err) == (0, b"", b""), str(r)
    data = path.read_bytes()
    assert data.startswith(b"previous line\n"), data
    text = data[len(b"previous line\n"):]
    recs = by_address(parse_text_report(text))
    assert recs[hosts["ok"]].result == b"\nto-file", text

    r = run_vorn(["-j", *args], home)
    assert (r.rc, r.out, r.err) == (0, b"", b""), str(r)
    data2 = path.read_bytes()
    assert data2.startswith(data), data2
    json_part = data2[len(data):]
    assert json_part.startswith(b"[{") and json_part.endswith(b"}]\n"), json_part
    assert json_part.count(b"\n") == 1


@pytest.mark.parametrize("umask,mode", [(0o022, 0o644), (0o077, 0o600), (0o027, 0o640)])
def test_output_file_created_with_mode(home, sshd, umask, mode):
    path = home.path / "new-report.txt"
    old = os.umask(umask)
    try:
        r = run_vorn(["-d", "-l", "root", "-O", path, "-H", sshd.addr, "echo x"], home)
    finally:
        os.umask(old)
    assert (r.rc, r.out) == (0, b""), str(r)
    st = path.stat()
    assert (st.st_mode & 0o7777, st.st_uid) == (mode, VORN_UID), oct(st.st_mode)
    assert parse_text_report(path.read_bytes())[0].result == b"\nx"


def test_output_file_painted_when_stdout_is_a_terminal(home, mixed):
    path = home.path / "painted.txt"
    hosts = {k: mixed[k] for k in ("ok", "dead")}
    r = run_vorn(["-l", "root", "-O", path, "-H", hosts_arg(hosts), "echo p"], home,
                 tty_stdout=True)
    assert (r.rc, r.out) == (0, b""), str(r)
    data = path.read_bytes()
    assert b"[" + painted(b"true", GREEN) + b":0] " + hosts["ok"].encode() + b" \np\n" in data
    assert painted(b"\n" + dial_refused(hosts["dead"]).encode(), RED) in data

    # Standard output a pipe: nothing painted in the file either.
    path2 = home.path / "plain.txt"
    r = run_vorn(["-l", "root", "-O", path2, "-H", hosts_arg(hosts), "echo p"], home)
    assert (r.rc, r.out) == (0, b""), str(r)
    assert b"\x1b" not in path2.read_bytes()


# ---------------------------------------------------------------- broken pipe


def test_head_one_ends_the_run(home, sshd):
    # Three hosts print 200 kB each, more than a pipe holds, and thirty refuse
    # the connection: vorn writes long after `head -1` has gone.
    hosts = [sshd.addr, sshd.addr6, f"localhost:{sshd.port}"] + \
        [f"127.0.0.1:{free_port()}" for _ in range(30)]
    hosts = list(dict.fromkeys(hosts))
    cmd = ["setpriv", f"--reuid={VORN_UID}", f"--regid={VORN_UID}", "--clear-groups",
           str(vorn_bin()), "-d", "-l", "root", "-H", " ".join(hosts),
           r"head -c 200000 /dev/zero | tr '\0' x"]
    vorn = subprocess.Popen(cmd, env=_env(home, None), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)
    head = subprocess.Popen(["head", "-1"], stdin=vorn.stdout, stdout=subprocess.PIPE)
    vorn.stdout.close()
    try:
        out, _ = head.communicate(timeout=30)
        vorn.wait(timeout=30)
        err = vorn.stderr.read()
    finally:
        for p in (vorn, head):
            if p.poll() is None:
                p.kill()
                p.wait()
    assert re.fullmatch(rb"\[1\] \d+s \[(true|false):-?\d+\] \S+ \n", out), out
    # The broken pipe's default action ended it.
    assert vorn.returncode == -signal.SIGPIPE, (vorn.returncode, err)
