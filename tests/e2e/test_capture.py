"""Output capture: smart, plain and colour modes, and the trailing-newline rule.

Colour needs standard output on a terminal: those runs get a pseudo-terminal in
raw mode, so what is read from it is byte for byte what vorn wrote.
"""

import re

import pytest

from reports import GREEN, RESET, YELLOW, parse_json_report
from runners import run_one, run_vorn

Y, R = YELLOW.decode(), RESET.decode()


def outcome(rec):
    return rec["success"], rec["exit_code"], rec["result"]


def stdout_then_stderr(code):
    return f"echo A; sleep 0.3; echo B >&2; exit {code}"


# --------------------------------------------------------------- the modes

# (flags, terminal, environment, exit status, expected result)
MODES = [
    (["-S", "-d"], False, {}, 0, "A"),
    (["-S", "-d"], False, {}, 1, "B"),
    (["-S"], False, {}, 0, "A"),
    (["-S"], False, {}, 1, "B"),
    (["-d"], False, {}, 0, "A\nB"),
    (["-d"], False, {}, 1, "A\nB"),
    ([], False, {}, 0, "A\nB"),       # a pipe: painting is off
    ([], True, {}, 0, f"A\n{Y}B{R}"),  # the newline before the reset is dropped
    ([], True, {}, 1, f"A\n{Y}B{R}"),
    (["-S"], True, {}, 0, "A"),         # smart output is never painted
    (["-S"], True, {}, 1, "B"),
    (["-d"], True, {}, 0, "A\nB"),
    ([], True, {"NO_COLOR": "1"}, 0, "A\nB"),
    ([], True, {"NO_COLOR": ""}, 0, f"A\n{Y}B{R}"),
    ([], True, {"TERM": "dumb"}, 0, "A\nB"),
    ([], True, {"TERM": "DUMB"}, 0, f"A\n{Y}B{R}"),
    ([], True, {"TERM": None}, 0, f"A\n{Y}B{R}"),
]


def _mode_id(case):
    flags, tty, env, code, _ = case
    return "".join(flags) + ("-tty" if tty else "-pipe") + \
        "".join(f"-{k}={v}" for k, v in env.items()) + f"-exit{code}"


@pytest.mark.parametrize("flags,tty,env,code,expected", MODES, ids=map(_mode_id, MODES))
def test_capture_modes(home, sshd, flags, tty, env, code, expected):
    _, rec = run_one([*flags, "-l", "root", stdout_then_stderr(code)], home, sshd.addr,
                     tty_stdout=tty, env=env)
    assert outcome(rec) == (code == 0, code, expected), rec


def test_colour_result_line(home, sshd):
    r = run_vorn(["-l", "root", "-H", sshd.addr, stdout_then_stderr(0)], home,
                 tty_stdout=True)
    assert r.rc == 0, str(r)
    line = (rb"\[1\] \d+s \[" + re.escape(GREEN + b"true" + RESET) + rb":0\] " +
            re.escape(sshd.addr.encode()) + rb" \nA\n" + re.escape(YELLOW + b"B" + RESET) +
            rb"\n")
    assert re.fullmatch(line, r.out), str(r)


def test_plain_result_line(home, sshd):
    r = run_vorn(["-d", "-l", "root", "-H", sshd.addr, stdout_then_stderr(1)], home,
                 tty_stdout=True)
    assert r.rc == 0, str(r)
    line = rb"\[1\] \d+s \[false:1\] " + re.escape(sshd.addr.encode()) + rb" \nA\nB\n"
    assert re.fullmatch(line, r.out), str(r)


def test_each_stderr_chunk_painted_on_its_own(home, scripted):
    script = r"out:o1\n|sleep:0.2|err:e1|sleep:0.2|err:e2\n|sleep:0.2|out:o2\n|sleep:0.2|err:e3\n"
    _, rec = run_one(["-l", "root", script], home, scripted.addr("script"), tty_stdout=True)
    assert outcome(rec) == (True, 0, f"o1\n{Y}e1{R}{Y}e2\n{R}o2\n{Y}e3{R}"), rec


def test_stderr_only_under_smart_output(home, scripted):
    _, rec = run_one(["-S", "-l", "root", r"err:only errors\n|exit:0"], home,
                     scripted.addr("script"))
    assert outcome(rec) == (True, 0, ""), rec


# ------------------------------------------------------ trailing newlines

# The final newline of the output is dropped, only one. In colour, a text painted
# last ends with the reset sequence, so its newline stands just before those four
# bytes and is dropped from there. Output that does not end with a reset keeps a
# newline that happens to stand five bytes from the end: "abcd\nefgh" comes back
# unchanged in every mode.
NEWLINES = [
    # (script of the server, plain result, result when painted on a terminal)
    (r"out:abcd\nefgh", "abcd\nefgh", "abcd\nefgh"),
    (r"out:abc\nefgh", "abc\nefgh", "abc\nefgh"),
    (r"out:abcd\n", "abcd", "abcd"),
    (r"out:abcd\n\n", "abcd\n", "abcd\n"),
    (r"out:\n", "", ""),
    (r"out:", "", ""),
    (r"out:a\r\n", "a\r", "a\r"),
    (r"out:abcd\nefgh\n", "abcd\nefgh", "abcd\nefgh"),
    (r"err:abcd\n", "abcd", f"{Y}abcd{R}"),
    (r"err:abcd\n\n", "abcd\n", f"{Y}abcd\n{R}"),
    (r"err:abcd", "abcd", f"{Y}abcd{R}"),
    (r"err:abcd\n|sleep:0.2|out:efgh", "abcd\nefgh", f"{Y}abcd\n{R}efgh"),
]


@pytest.mark.parametrize("script,plain,painted", NEWLINES, ids=[c[0] for c in NEWLINES])
@pytest.mark.parametrize("mode", ["-d", "pipe", "tty"])
def test_trailing_newline_rule(home, scripted, script, plain, painted, mode):
    flags = ["-d"] if mode == "-d" else []
    _, rec = run_one([*flags, "-l", "root", script], home, scripted.addr("script"),
                     tty_stdout=mode == "tty")
    expected = painted if mode == "tty" else plain
    assert outcome(rec) == (True, 0, expected), rec


@pytest.mark.parametrize("command,expected", [
    ("printf 'abcd\\nefgh'", "abcd\nefgh"),
    ("printf 'abcd\\n'", "abcd"),
    ("printf 'abcd\\n\\n'", "abcd\n"),
])
@pytest.mark.parametrize("flags", [["-d"], [], ["-S"]])
def test_trailing_newline_with_sshd(home, sshd, command, expected, flags):
    _, rec = run_one([*flags, "-l", "root", command], home, sshd.addr)
    assert outcome(rec) == (True, 0, expected), rec


def test_json_under_a_terminal_is_one_line(home, sshd):
    # The report itself is not painted in JSON mode; the capture is.
    r = run_vorn(["-j", "-l", "root", "-H", sshd.addr, stdout_then_stderr(0)], home,
                 tty_stdout=True)
    (rec,) = parse_json_report(r)
    assert b"\\u001b[33mB\\u001b[0m" in r.out, str(r)
    assert outcome(rec) == (True, 0, f"A\n{Y}B{R}"), rec
