"""vorn-report on vorn's JSON reports: a real run piped into it, the retry list fed back to
vorn, several runs in one -O file, and the timeline picture rendered by a real SVG renderer
(rsvg-convert) and checked pixel by pixel where the records put the bars.
"""

import json
import os
import pathlib
import re
import shutil
import struct
import subprocess
import zlib

import pytest

from helpers import REPO, free_port, run_vorn

# The timeline's colours: (start to connection, connection to end) by outcome.
SHADES = {
    "succeeded": ((0xa6, 0xdb, 0xa0), (0x1b, 0x78, 0x37)),
    "failed": ((0xf4, 0xa5, 0x82), (0xb2, 0x18, 0x2b)),
    "unreachable": ((0xfd, 0xd4, 0x9e), (0xe6, 0x61, 0x01)),
    "timed out": ((0xc2, 0xb5, 0xe0), (0x54, 0x27, 0x88)),
    "cancelled": ((0xd0, 0xd0, 0xd0), (0x60, 0x60, 0x60)),
}
BAR_COLOURS = {c for pair in SHADES.values() for c in pair}


def report_bin():
    build = pathlib.Path(os.environ.get("VORN_BUILD_DIR", REPO / "build"))
    path = build / "vorn-report"
    if not (path.is_file() and os.access(path, os.X_OK)):
        pytest.fail(f"vorn-report not found at {path}: build it or set VORN_BUILD_DIR",
                    pytrace=False)
    return path


def vorn_report(args, stdin=b""):
    return subprocess.run([str(report_bin()), *map(str, args)], input=stdin,
                          capture_output=True, timeout=120)


def outcome_class(rec):
    if rec["success"]:
        return "succeeded"
    code = rec["exit_code"]
    if code in (-1, -2, -6):
        return "unreachable"
    if code in (-3, -4):
        return "timed out"
    if code < 0:
        return "cancelled"
    return "failed"


# ------------------------------------------------------------------ a real run


@pytest.fixture
def fleet(sshd, scripted):
    """Two addresses of the same sshd, a server that refuses the command, a closed port."""
    return {"ok4": sshd.addr, "ok6": sshd.addr6, "noexec": scripted.addr("refuse-exec"),
            "dead": f"127.0.0.1:{free_port()}"}


def test_real_run_piped_into_report(home, fleet, tmp_path):
    r = run_vorn(["-j", "-l", "root", "-H", " ".join(fleet.values()), "echo same"], home)
    assert r.rc == 0, str(r)
    failed_list = tmp_path / "failed"
    svg = tmp_path / "run.svg"
    rep = vorn_report(["--failed", failed_list, "--timeline", svg], stdin=r.out)
    assert rep.returncode == 1, rep
    assert rep.stderr == b""
    out = rep.stdout.decode()
    ok4, ok6, noexec, dead = fleet["ok4"], fleet["ok6"], fleet["noexec"], fleet["dead"]
    lines = out.split("\n")
    assert lines[0] == ("4 hosts: 2 succeeded, 2 failed: 1 no exit status (0), "
                        "1 connection refused or unreachable (-1)"), out
    assert re.fullmatch(r"slowest: \S+, \d+\.\d\d s", lines[1]), out
    # Both sshd addresses fold under one header: same success, exit code and output.
    port = ok4.rsplit(":", 1)[1]
    assert f"==== 2 hosts, succeeded: 127.0.0.1:{port},[::1]:{port}\nsame\n\n" in out, out
    assert f"==== 1 host, no exit status (0): {noexec}\n(no output)\n\n" in out, out
    assert (f"==== 1 host, connection refused or unreachable (-1): {dead}\n"
            f"dial tcp {dead}: connect: connection refused\n\n") in out, out
    assert out.index("==== 2 hosts") < out.index("==== 1 host")
    assert failed_list.read_text() in (f"{noexec}\n{dead}\n", f"{dead}\n{noexec}\n")

    # The retry list as a hosts file: vorn reruns just those hosts.
    retry = home.file("retry", failed_list.read_bytes())
    again = run_vorn(["-j", "-l", "root", "-h", retry, "true"], home)
    assert sorted(x["address"] for x in json.loads(again.out)) == sorted([noexec, dead])

    check_picture(svg, json.loads(r.out), tmp_path)


def test_runs_appended_to_one_output_file(home, fleet):
    out_file = home.file("report.json")
    hosts = f"{fleet['ok4']} {fleet['dead']}"
    for command in ("exit 3", "true"):
        r = run_vorn(["-j", "-O", out_file, "-l", "root", "-H", hosts, command], home)
        assert r.rc == 0 and r.out == b"", str(r)
    last = vorn_report(["-s", out_file])
    assert last.returncode == 1, last
    assert last.stdout.decode().startswith(
        "2 hosts: 1 succeeded, 1 failed: 1 connection refused or unreachable (-1)\n"), last
    both = vorn_report(["--all-runs", "-s", out_file])
    assert both.stdout.decode().startswith(
        "4 results of 2 runs: 1 succeeded, 3 failed: 2 connection refused or unreachable (-1), "
        "1 exit 3\n"), both
    cut = out_file.read_bytes()[:-30]
    full = vorn_report([out_file])
    assert full.returncode == 1 and full.stdout.startswith(last.stdout + b"\n===="), full
    trunc = vorn_report([], stdin=cut)
    assert trunc.returncode == 2 and trunc.stdout == b"", trunc
    assert trunc.stderr.startswith(f"vorn-report: standard input: byte {len(cut)}: ".encode())


# ------------------------------------------------------------------ hostile reports


def hostile_record(address, success=False, code=-1, result="x"):
    return {"id": 1, "address": address, "success": success, "exit_code": code, "result": result,
            "start_time": "2026-12-17T10:00:00Z", "connect_time": "2026-12-17T10:00:00.1Z",
            "end_time": "2026-12-17T10:00:01Z"}


def test_retry_list_reruns_exactly_the_failed_hosts(home, tmp_path):
    """An address holding a line feed would read back as two hosts, both of them real here."""
    first, second, good = (f"127.0.0.1:{free_port()}" for _ in range(3))
    report = [hostile_record(f"{first}\n{second}"), hostile_record(good)]
    retry = home.file("retry")
    rep = vorn_report(["-s", "--failed", retry], stdin=json.dumps(report).encode())
    assert rep.returncode == 2, rep
    assert rep.stderr.decode() == (f'vorn-report: {retry}: left out "{first}\\n{second}": '
                                   "vorn -h reads no address that holds a line feed\n"), rep
    again = run_vorn(["-j", "-l", "root", "-h", retry, "true"], home)
    assert [x["address"] for x in json.loads(again.out)] == [good], str(again)


def test_split_overwrite_never_waits_on_a_fifo(tmp_path):
    """Opening a FIFO to write waits for a reader that never comes."""
    out = tmp_path / "out"
    out.mkdir()
    os.mkfifo(out / "web1")
    report = [hostile_record("web1", True, 0, "new"), hostile_record("web2", True, 0, "new")]
    rep = vorn_report(["--split", out, "--overwrite"], stdin=json.dumps(report).encode())
    assert rep.returncode == 2 and rep.stdout == b"", rep
    assert rep.stderr.decode() == f"vorn-report: {out}/web1 is not a regular file; nothing written\n"
    assert sorted(p.name for p in out.iterdir()) == ["web1"]


# ------------------------------------------------------------------ the picture


def read_png(path):
    """Width, height and rows of (r, g, b) of an 8-bit RGB or RGBA PNG, not interlaced."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        ftype = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 0xFF
            elif ftype == 2:
                line[i] = (line[i] + b) & 0xFF
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        prev = line
    return width, height, rows


def seconds(text):
    """Seconds since 1970 of vorn's RFC 3339 timestamps (exact to the nanosecond)."""
    m = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d+))?(Z|([+-])(\d\d):(\d\d))",
                     text)
    import calendar
    secs = calendar.timegm(tuple(int(m.group(i)) for i in range(1, 7)) + (0, 0, 0))
    if m.group(8) != "Z":
        sign = 1 if m.group(9) == "+" else -1
        secs -= sign * (int(m.group(10)) * 3600 + int(m.group(11)) * 60)
    return secs + (int(m.group(7).ljust(9, "0")) / 1e9 if m.group(7) else 0)


def close(pixel, colour, slack=3):
    return all(abs(p - c) <= slack for p, c in zip(pixel, colour))


def check_picture(svg, records, tmp_path, every=1):
    """Renders the SVG and checks each sampled host's row: the light shade from its start to its
    connection, the dark one from there to its end, no bar colour left of its start."""
    text = svg.read_text()
    assert "<script" not in text and "href" not in text, "not self-contained"
    attrs = dict(re.findall(r'data-([a-z-]+)="([0-9.]+)"', text))
    left, width = float(attrs["plot-left"]), float(attrs["plot-width"])
    top, pitch = float(attrs["rows-top"]), float(attrs["row-height"])
    png = tmp_path / (svg.stem + ".png")
    subprocess.run(["rsvg-convert", "-b", "white", "-o", str(png), str(svg)], check=True,
                   timeout=300)
    _, _, px = read_png(png)

    rows = sorted(records, key=lambda r: seconds(r["start_time"]))
    t0 = min(seconds(r["start_time"]) for r in rows)
    t1 = max(max(seconds(r["end_time"]), seconds(r["start_time"])) for r in rows)
    span = max(t1 - t0, 0.001)
    assert abs(float(attrs["span"]) - span) < 1e-6, (attrs["span"], span)
    x_of = lambda t: left + (t - t0) / span * width  # noqa: E731
    checked = 0
    for i, rec in enumerate(rows):
        if i % every:
            continue
        y = int(top + i * pitch + pitch / 2)
        start, end = seconds(rec["start_time"]), max(seconds(rec["end_time"]),
                                                     seconds(rec["start_time"]))
        connected = rec["connect_time"] != "0001-01-01T00:00:00Z"
        mid = min(seconds(rec["connect_time"]), end) if connected else end
        light, dark = SHADES[outcome_class(rec)]
        for a, b, colour in ((start, mid, light), (mid, end, dark)):
            xa, xb = x_of(a), x_of(b)
            # Near both ends and in the middle: a bar shifted or cut short shows.
            if xb - xa >= 6:
                for x in (xa + 2, (xa + xb) / 2, xb - 2):
                    pixel = px[y][int(x)]
                    assert close(pixel, colour), (rec["address"], pixel, colour, xa, x, xb)
                checked += 1
        if x_of(start) - left >= 4:
            pixel = px[y][int(x_of(start)) - 2]
            assert not any(close(pixel, c) for c in BAR_COLOURS), (rec["address"], pixel)
    assert checked > 0
    return px


def synthetic(n, t0=1_800_000_000.0):
    """n records with starts in order and every outcome, times exact to the microsecond."""
    outcomes = [(True, 0), (False, 1), (False, -1), (False, -3), (False, -4), (False, -5),
                (False, -2), (True, 0), (False, 0), (False, -6)]
    recs = []

    def ts(t):
        whole = int(t)
        micros = round((t - whole) * 1e6)
        import time
        return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(whole)) + \
            (f".{micros:06d}".rstrip("0") if micros else "") + "Z"

    for i in range(n):
        success, code = outcomes[i % len(outcomes)]
        start = t0 + i * 20.0 / n
        connect = start + 0.5 + (i % 7) * 0.4
        end = connect + 1 + (i % 5) * 1.3
        if code == -1:
            end = connect
        recs.append({"id": i + 1, "address": f"web{i + 1:04d}.example.com", "success": success,
                     "exit_code": code, "result": "x",
                     "start_time": ts(start),
                     "connect_time": "0001-01-01T00:00:00Z" if code in (-3, -5) else ts(connect),
                     "end_time": ts(end)})
    return recs


@pytest.mark.skipif(shutil.which("rsvg-convert") is None, reason="rsvg-convert (librsvg2-bin)")
@pytest.mark.parametrize("n,every", [(10, 1), (5000, 37)])
def test_timeline_bars_where_the_records_put_them(tmp_path, n, every):
    recs = synthetic(n)
    svg = tmp_path / f"t{n}.svg"
    rep = vorn_report(["-s", "--timeline", svg], stdin=json.dumps(recs).encode())
    assert rep.returncode == 1 and rep.stderr == b"", rep
    check_picture(svg, recs, tmp_path, every)


# ------------------------------------------------------------------ installation and manual

MANPAGE = REPO / "doc" / "vorn-report.1"


def test_installed_with_its_manual(tmp_path):
    build = report_bin().parent
    r = subprocess.run(["cmake", "--install", str(build), "--prefix", "/usr"],
                       env={**os.environ, "DESTDIR": str(tmp_path)}, capture_output=True,
                       text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    installed = tmp_path / "usr/bin/vorn-report"
    v = subprocess.run([str(installed), "--version"], capture_output=True, text=True, timeout=30)
    assert re.fullmatch(r"vorn-report version \d+\.\d+\.\d+( \([0-9a-f]+\))?\n", v.stdout), v
    import gzip
    with gzip.open(tmp_path / "usr/share/man/man1/vorn-report.1.gz", "rb") as f:
        assert f.read() == MANPAGE.read_bytes()


def test_manual_describes_every_option_of_the_help_screen():
    r = vorn_report(["--help"])
    assert r.returncode == 0 and r.stderr == b""
    names = re.findall(r"--([a-z-]+)", r.stdout.decode())
    assert len(set(names)) >= 7, r.stdout
    page = MANPAGE.read_text()
    assert [n for n in set(names) if "\\-\\-" + n.replace("-", "\\-") not in page] == []


@pytest.mark.skipif(shutil.which("groff") is None, reason="groff is not installed")
def test_manual_renders_without_warnings():
    r = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", str(MANPAGE)], capture_output=True,
                       text=True, timeout=60)
    assert r.returncode == 0 and r.stderr == "", r.stderr
