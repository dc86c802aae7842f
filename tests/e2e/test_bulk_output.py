"""Large outputs: byte-exact through the chunked capture, and deadlines that hold while hosts
stream as fast as they can.

Memory and throughput figures live in bench/large_output.py; here only what must be true.
"""

import pytest

from reports import ZERO_TIME, check_times, parse_json_report, parse_text_report
from runners import run_vorn

DEADLINE = 10

# 8 MiB of known lines: many capture chunks, a final newline for the trailing-newline rule.
LINE = b"0123456789 the quick brown fox <&> jumps\n"
SIZE = 8 * 1024 * 1024
BIG = (LINE * (SIZE // len(LINE) + 1))[:SIZE - 1] + b"\n"
BIG_COMMAND = f"yes '{LINE[:-1].decode()}' | head -c {SIZE - 1}; echo"


@pytest.mark.parametrize("mode", ["text", "json"])
def test_large_output_is_byte_exact(home, sshd, mode):
    flags = ["-j"] if mode == "json" else []
    r = run_vorn([*flags, "-l", "root", "-H", sshd.addr, BIG_COMMAND], home, timeout=120)
    assert r.rc == 0, f"vorn exit {r.rc}: {r.err!r}"
    want = BIG[:-1]  # the final newline is dropped
    if mode == "json":
        (rec,) = parse_json_report(r)
        assert (rec["success"], rec["exit_code"]) == (True, 0)
        got = rec["result"].encode()
    else:
        (rec,) = parse_text_report(r.out)
        assert (rec.success, rec.exit_code) == (True, 0)
        got = rec.result[1:]  # after the line break under the header
    assert len(got) == len(want)
    if got != want:  # say where, without printing megabytes
        at = next(i for i, (a, b) in enumerate(zip(got, want)) if a != b)
        pytest.fail(f"output differs from byte {at}: {got[at:at + 40]!r} != {want[at:at + 40]!r}")


def test_deadline_holds_while_hosts_stream_without_pause(home, sshd):
    # Four sessions pour out data as fast as the link allows until the deadline. No step of the
    # loop may copy a whole capture, or the deadline fires seconds late. -q keeps the report
    # small; the capture is made all the same.
    hosts = [sshd.addr, sshd.addr6, f"localhost:{sshd.port}", f"[127.0.0.1]:{sshd.port}"]
    r = run_vorn(["-j", "-q", "-t", DEADLINE, "-l", "root", "-H", " ".join(hosts),
                  "cat /dev/zero"], home, timeout=120)
    recs = parse_json_report(r)
    assert len(recs) == 4, str(r)
    for rec in recs:
        assert (rec["exit_code"], rec["result"]) == (-4, ""), rec
        took = check_times(rec, connected=rec["connect_time"] != ZERO_TIME)
        # A generous bound for a loaded machine: the deadline plus the grace is 10.2 s.
        assert DEADLINE - 0.1 <= took < 12, rec
    assert r.elapsed < 12, str(r)
