"""Running the command: exit codes, signals, broken sessions, async, scripts."""

import pytest

from processes import wait_until
from reports import check_times, parse_json_report
from runners import run_one, run_vorn, run_vorn_json


def outcome(rec):
    return rec["success"], rec["exit_code"], rec["result"]


# ------------------------------------------------------------- exit status

SSHD_EXITS = [
    ("true", (True, 0, "")),
    ("echo out", (True, 0, "out")),
    ("exit 3", (False, 3, "")),
    ("echo out; echo err >&2; exit 7", (False, 7, "out\nerr")),
    ("exit 255", (False, 255, "")),
    # A shell killed by a signal: sshd sends exit-signal and no exit-status.
    ("kill -TERM $$", (False, 143, "")),
    ("kill -KILL $$", (False, 137, "")),
    ("kill -HUP $$", (False, 129, "")),
    ("kill -USR1 $$", (False, 128, "")),
]


@pytest.mark.parametrize("command,expected", SSHD_EXITS, ids=[c for c, _ in SSHD_EXITS])
def test_exit_codes_with_sshd(home, sshd, command, expected):
    _, rec = run_one(["-d", "-l", "root", command], home, sshd.addr)
    assert outcome(rec) == expected, rec
    check_times(rec)


SIGNALS = [("TERM", 143), ("KILL", 137), ("HUP", 129), ("INT", 130), ("QUIT", 131),
           ("ILL", 132), ("ABRT", 134), ("FPE", 136), ("SEGV", 139), ("PIPE", 141),
           ("ALRM", 142), ("USR1", 128), ("WINCH", 128), ("NOSUCH", 128)]


@pytest.mark.parametrize("sig,code", SIGNALS, ids=[s for s, _ in SIGNALS])
def test_exit_signal_without_exit_status(home, scripted, sig, code):
    _, rec = run_one(["-d", "-l", "root", rf"out:before\n|signal:{sig}"], home,
                     scripted.addr("script"))
    assert outcome(rec) == (False, code, "before"), rec


# A name is compared whole: "KILL" followed by a NUL and more is no name of the table. libssh
# hands the name over as a C string, cut at the NUL, so vorn sees "KILL" and reports 137; this
# turns green once the library passes the whole name.
@pytest.mark.xfail(reason="libssh cuts an exit-signal name at its first NUL byte",
                   raises=AssertionError, strict=False)
@pytest.mark.parametrize("sig", [r"KILL\x00X", r"TERM\x00"])
def test_exit_signal_name_with_a_nul_is_no_known_signal(home, scripted, sig):
    _, rec = run_one(["-d", "-l", "root", rf"out:before\n|signal:{sig}"], home,
                     scripted.addr("script"))
    assert outcome(rec) == (False, 128, "before"), rec


SESSION_ERRORS = [
    # (listener, command, flags, result): no exit status and no signal, so
    # success false and exit code 0, with whatever output arrived.
    ("refuse-session", "x", ["-d"], ""),
    ("refuse-exec", "x", ["-d"], ""),
    ("script", r"out:part1\n|sleep:0.2|drop", ["-d"], "part1"),
    ("script", r"out:y|close", ["-d"], "y"),
    ("script", r"out:y|err:e|close", ["-d"], "ye"),
    ("script", r"out:y|err:e|close", ["-S"], "e"),
]


@pytest.mark.parametrize("listener,command,flags,result", SESSION_ERRORS)
def test_session_errors(home, scripted, listener, command, flags, result):
    _, rec = run_one([*flags, "-l", "root", command], home, scripted.addr(listener))
    assert outcome(rec) == (False, 0, result), rec
    check_times(rec)


def test_no_pty_and_no_environment_requested(home, scripted):
    mark = scripted.records.mark()
    _, rec = run_one(["-d", "-l", "plain-session", "out:x"], home, scripted.addr("script"))
    assert outcome(rec) == (True, 0, "x"), rec
    events = scripted.records.since(mark, user="plain-session")
    assert [e["event"] for e in events if e["event"] in ("session", "exec", "pty", "shell")] \
        == ["session", "exec"]
    ex = [e for e in events if e["event"] == "exec"][0]
    assert (ex["command"], ex["term"], ex["env"]) == ("out:x", None, {})


def test_large_output_on_both_streams(home, sshd):
    command = ("head -c 1500000 /dev/zero | tr '\\0' o; "
               "head -c 700000 /dev/zero | tr '\\0' e >&2")
    _, rec = run_one(["-d", "-l", "root", command], home, sshd.addr)
    assert (rec["success"], rec["exit_code"]) == (True, 0)
    out = rec["result"]
    assert len(out) == 2200000 and out.count("o") == 1500000 and out.count("e") == 700000


def test_many_hosts_one_run(home, sshd, scripted):
    hosts = [sshd.addr, sshd.addr6, f"localhost:{sshd.port}", scripted.addr("none")]
    r, recs = run_vorn_json(["-d", "-l", "root", "-H", " ".join(hosts), "echo none-ok"], home)
    assert sorted(recs) == sorted(hosts), str(r)
    for addr in hosts:
        assert outcome(recs[addr]) == (True, 0, "none-ok"), recs[addr]


# ------------------------------------------------------------------ async


def test_async_returns_at_once(home, sshd):
    marker = sshd.marks / "async-marker"
    marker.unlink(missing_ok=True)
    r, rec = run_one(["-d", "-a", "-l", "root", f"sleep 10; touch {marker}"], home, sshd.addr)
    assert outcome(rec) == (True, 0, ""), rec
    # Ended before the command did (it sleeps 10 s).
    assert not marker.exists()
    assert r.elapsed < 10, str(r)
    # The command goes on without vorn.
    assert wait_until(marker.exists, 30)


def test_async_success_whatever_the_command_does(home, scripted):
    mark = scripted.records.mark()
    _, rec = run_one(["-d", "-a", "-l", "async-user", "sleep:0.5|exit:1"], home,
                     scripted.addr("script"))
    assert (rec["success"], rec["exit_code"]) == (True, 0), rec
    assert scripted.records.since(mark, user="async-user", event="exec")
    # Nothing is ever signalled in asynchronous mode.
    assert scripted.records.since(mark, user="async-user", event="signal") == []


# ---------------------------------------------------------------- scripts

# Script parameters travel as double-quoted words after "/bin/bash -s --", read by
# the remote login shell; each value must reach the script byte for byte, so
# nothing in it may be expanded there.
PARAMS = [
    "plain",
    "two words",
    'a "quoted" word',
    "'single quoted'",
    "back\\slash",
    "trailing backslash\\",
    "it's",
    "$HOME",
    "a$b",
    "\\$HOME",
    "`id -u`",
    "$(id -u)",
    "dollar at the end$",
    "!bang",
    "raw\nnewline",
    "a\ttab",
    "bell\x07",
    "caf\u00e9 \u65e5\u672c",
]


def test_script_parameters(home, sshd):
    args = ["-d", "-l", "root", "-i", "shell"]
    for value in PARAMS:
        args += ["--params", value]
    script = 'printf "%s\\0" "$#"; for a; do printf "%s\\0" "$a"; done'
    _, rec = run_one([*args, script], home, sshd.addr)
    assert (rec["success"], rec["exit_code"]) == (True, 0), rec
    got = rec["result"].split("\0")
    assert got[0] == str(len(PARAMS)), rec
    assert got[1:-1] == PARAMS
    assert got[-1] == ""


def test_params_split_at_commas_and_trimmed(home, sshd):
    script = 'printf "[%s]" "$@"'
    _, rec = run_one(["-d", "-l", "root", "--params", "x, y z ,", "--params", " w",
                      script], home, sshd.addr)
    assert outcome(rec) == (True, 0, "[x][y z][][w]"), rec


@pytest.mark.parametrize("interpreter,script,output", [
    ("python", "import sys\nprint(sys.version_info[0] + 39)", "42"),
    ("perl", 'print "perl ", 6 * 7, "\\n";', "perl 42"),
    ("shell", "echo shell-ok", "shell-ok"),
])
def test_interpreters(home, sshd, interpreter, script, output):
    _, rec = run_one(["-d", "-l", "root", "-i", interpreter, script], home, sshd.addr)
    assert outcome(rec) == (True, 0, output), rec


def test_script_on_standard_input(home, sshd):
    r = run_vorn(["-j", "-d", "-l", "root", "-H", sshd.addr], home,
                 stdin=b"echo from-stdin\necho second line\n")
    assert r.rc == 0, str(r)
    (rec,) = parse_json_report(r)
    assert outcome(rec) == (True, 0, "from-stdin\nsecond line"), rec
