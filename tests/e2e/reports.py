"""What vorn prints and how to read it: JSON records, text result lines, colours, times."""

import dataclasses
import datetime
import json
import re

# Keys of a JSON result record, in the order vorn writes them.
RESULT_KEYS = ["id", "address", "success", "exit_code", "result",
               "start_time", "connect_time", "end_time"]
ZERO_TIME = "0001-01-01T00:00:00Z"

# ECMA-48 sequences as vorn paints them.
YELLOW = b"\x1b[33m"
GREEN = b"\x1b[32m"
RED = b"\x1b[31m"
RESET = b"\x1b[0m"

# The password prompt: a -j report follows it on the same output when a password was typed.
PROMPT = b"Enter Password: "


def parse_json_report(run_, password_typed=False):
    """The records of a -j report; checks the report's shape on the way."""
    assert run_.rc == 0, str(run_)
    out = run_.out
    if password_typed:
        assert out.startswith(PROMPT + b"\n"), str(run_)
        out = out[len(PROMPT) + 1:]
    assert out.endswith(b"]\n") and out.count(b"\n") == 1, str(run_)
    records = json.loads(out)
    assert isinstance(records, list), str(run_)
    for i, rec in enumerate(records, 1):
        assert list(rec) == RESULT_KEYS, str(run_)
        assert rec["id"] == i, str(run_)
        check_failure_text(rec)
    return records


def check_failure_text(rec):
    """Every failure of vorn's own names its reason: no text ends where the reason should be."""
    text = rec["result"].rstrip("\n")
    if rec["exit_code"] < 0 and text:  # -q and some capture modes leave the text out
        assert not text.endswith(":") and not text.endswith(": "), \
            f"a failure without its reason: {rec!r}"


def parse_time(text):
    """RFC 3339 with up to nine fractional digits, as vorn writes it."""
    m = re.fullmatch(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d{1,9}))?"
                     r"(Z|[+-]\d\d:\d\d)", text)
    assert m, f"not an RFC 3339 timestamp: {text!r}"
    base = datetime.datetime.fromisoformat(m.group(1) + (
        "+00:00" if m.group(3) == "Z" else m.group(3)))
    frac = m.group(2) or ""
    assert not frac.endswith("0"), f"trailing zero in fraction: {text!r}"
    return base.timestamp() + (int(frac.ljust(9, "0")) / 1e9 if frac else 0.0)


def check_times(rec, connected=True):
    """start <= connect <= end, or a zero connect time when none was made."""
    start, end = parse_time(rec["start_time"]), parse_time(rec["end_time"])
    assert start <= end, rec
    if connected:
        conn = parse_time(rec["connect_time"])
        assert start <= conn <= end, rec
    else:
        assert rec["connect_time"] == ZERO_TIME, rec
    return end - start


# Header of a result line: "[id] took[ [date time]] [success:code] address ".
RESULT_HEADER = re.compile(
    rb"\[(\d+)\] (\d+)s(?: \[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\])? "
    rb"\[(true|false):(-?\d+)\] (\S+) ")
SGR = re.compile(rb"\x1b\[\d+m")


@dataclasses.dataclass
class TextRecord:
    id: int
    took: int          # whole seconds as printed
    datetime: str      # "YYYY-MM-DD HH:MM:SS" with --datetime, else None
    success: bool
    exit_code: int
    address: str
    result: bytes      # what follows "address ", without the line's final newline


def parse_text_report(out):
    """The result lines of an unpainted text report, in printed order.

    A record runs from its header to the newline before the next header (the
    output may span lines), so every byte of the report belongs to one record.
    """
    records = []
    pos = 0
    while pos < len(out):
        m = RESULT_HEADER.match(out, pos)
        assert m, f"no result header at byte {pos}: {out[pos:pos + 80]!r} in {out!r}"
        end = out.find(b"\n[", m.end())
        while end != -1 and not RESULT_HEADER.match(out, end + 1):
            end = out.find(b"\n[", end + 1)
        if end == -1:
            assert out.endswith(b"\n"), f"report does not end with a newline: {out!r}"
            end = len(out) - 1
        dt = m.group(3)
        records.append(TextRecord(int(m.group(1)), int(m.group(2)),
                                  dt.decode() if dt else None, m.group(4) == b"true",
                                  int(m.group(5)), m.group(6).decode(), out[m.end():end]))
        pos = end + 1
    return records
