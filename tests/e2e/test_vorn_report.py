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

from bed import REPO
from loopback_servers import free_port
from runners import run_vorn

# The timeline's colours: (start to connection, connection to end) by outcome.
SHADES = {
    "succeeded": ((0xa6, 0xdb, 0xa0), (0x1b, 0x78, 0x37)),
    "failed": ((0xf4, 0xa5, 0x82), (0xb2, 0x18, 0x2b)),
    "unreachable": ((0xfd, 0xd4, 0x9e), (0xe6, 0x61, 0x01)),
    "timed out": ((0xc2, 0xb5, 0xe0), (0x54, 0x27, 0x88)),
    "cancelled": ((0xd0, 0xd0, 0xd0), (0x60, 0x60, 0x60)),
}
BAR_COLOURS = {c for pair in SHADES.values() for c in pair}
NEVER_STARTED = (0, 0, 0)  # the outline of a host never started
DEADLINE = (0xe7, 0x29, 0x8a)
ZERO = "0001-01-01T00:00:00Z"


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
    split = tmp_path / "split"
    rep = vorn_report(["--failed", failed_list, "--timeline", svg, "--split", split], stdin=r.out)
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

    # Output files for what the hosts printed; vorn's own text about the closed port only in
    # the index.
    name = {a: a.replace("[", "%5B").replace("]", "%5D") for a in fleet.values()}
    assert sorted(p.name for p in split.iterdir()) == sorted(
        ["%index", name[ok4], name[ok6], name[noexec]])
    assert (split / name[ok4]).read_bytes() == (split / name[ok6]).read_bytes() == b"same"
    assert (split / name[noexec]).read_bytes() == b""
    index = dict(line.split("\t", 1) for line in (split / "%index").read_text().splitlines())
    assert index == {name[ok4]: "succeeded", name[ok6]: "succeeded",
                     name[noexec]: "no exit status (0)",
                     name[dead]: "connection refused or unreachable (-1)\t"
                                 f'"dial tcp {dead}: connect: connection refused"'}, index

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
    # The full report starts with the same summary, less the lines naming the failed hosts
    # (its groups name them).
    summary = b"\n".join(x for x in last.stdout.split(b"\n") if not x.startswith(b"  "))
    assert full.returncode == 1 and full.stdout.startswith(summary + b"\n===="), full
    trunc = vorn_report([], stdin=cut)
    assert trunc.returncode == 2 and trunc.stdout == b"", trunc
    assert trunc.stderr.startswith(f"vorn-report: standard input: byte {len(cut)}: ".encode())


@pytest.mark.parametrize("options,tty", [([], False), (["--datetime", "-o"], False), ([], True)])
def test_text_report_asks_for_json(home, fleet, options, tty):
    """vorn's result lines, plain, with the end time and on one line, or painted for a terminal."""
    hosts = f"{fleet['ok4']} {fleet['dead']}"
    r = run_vorn([*options, "-l", "root", "-H", hosts, "echo same"], home, tty_stdout=tty)
    assert r.rc == 0 and r.out.startswith(b"[1] "), str(r)
    assert (b"\x1b[" in r.out) == tty, str(r)
    rep = vorn_report([], stdin=r.out)
    assert rep.returncode == 2 and rep.stdout == b"", rep
    assert rep.stderr == (b"vorn-report: standard input: vorn's text report, not its JSON report: "
                          b"run vorn with -j\n"), rep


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


def never_started(records):
    """Addresses of the hosts a cancelled run never started (one run): -5 hosts that started no
    earlier than the first -5 host ended."""
    ends = [seconds(r["end_time"]) for r in records if r["exit_code"] == -5]
    return {r["address"] for r in records
            if r["exit_code"] == -5 and not r["success"] and seconds(r["start_time"]) >= min(ends)}


def deadline_seconds(records):
    """The run's -t, from the hosts that reached it; None when none did."""
    took = [seconds(r["end_time"]) - seconds(r["start_time"]) for r in records
            if r["exit_code"] in (-3, -4)]
    return round(min(took)) if took and round(min(took)) >= 1 else None


class Picture:
    """The rendered timeline and where the records put each row."""

    def __init__(self, svg, records, tmp_path):
        self.text = svg.read_text()
        assert "<script" not in self.text and "href" not in self.text, "not self-contained"
        attrs = dict(re.findall(r'data-([a-z-]+)="([0-9.]+)"', self.text))
        self.left, self.width = float(attrs["plot-left"]), float(attrs["plot-width"])
        self.top, self.pitch = float(attrs["rows-top"]), float(attrs["row-height"])
        png = tmp_path / (svg.stem + ".png")
        subprocess.run(["rsvg-convert", "-b", "white", "-o", str(png), str(svg)], check=True,
                       timeout=300)
        _, _, self.px = read_png(png)
        self.rows = sorted(records, key=lambda r: seconds(r["start_time"]))
        self.t0 = min(seconds(r["start_time"]) for r in self.rows)
        t1 = max(max(seconds(r["end_time"]), seconds(r["start_time"])) for r in self.rows)
        self.span = max(t1 - self.t0, 0.001)
        assert abs(float(attrs["span"]) - self.span) < 1e-6, (attrs["span"], self.span)
        self.never = never_started(self.rows)
        deadline = deadline_seconds(self.rows)
        # Each row's deadline on whole pixels, as drawn: none for hosts never started, nor
        # past the end of the plot.
        self.deadline_x = {}
        for i, r in enumerate(self.rows):
            if deadline and r["address"] not in self.never:
                x = round(self.x_of(seconds(r["start_time"]) + deadline))
                if x <= self.left + self.width + 1:
                    self.deadline_x[i] = x

    def x_of(self, t):
        return self.left + (t - self.t0) / self.span * self.width

    def y_of(self, i):
        """The middle of row i, in pixels."""
        return int(self.top + i * self.pitch + self.pitch / 2)

    def on_deadline(self, i, x):
        """Whether x is on the deadline line in row i, or on its step from the row before."""
        if i not in self.deadline_x:
            return False
        here, before = self.deadline_x[i], self.deadline_x.get(i - 1, self.deadline_x[i])
        return min(here, before) - 2 <= x <= max(here, before) + 2


def check_picture(svg, records, tmp_path, every=1):
    """Renders the SVG and checks each sampled host's row: the light shade from its start to its
    connection, the dark one from there to its end, no bar colour left of its start; a host
    never started is a dark outline at its start."""
    pic = Picture(svg, records, tmp_path)
    px = pic.px
    checked = 0
    for i, rec in enumerate(pic.rows):
        if i % every:
            continue
        y = pic.y_of(i)
        start, end = seconds(rec["start_time"]), max(seconds(rec["end_time"]),
                                                     seconds(rec["start_time"]))
        if rec["address"] in pic.never:
            x = int(pic.x_of(start))
            assert any(close(px[y][x + d], NEVER_STARTED, 128) for d in (-1, 0, 1)), rec
            continue
        connected = rec["connect_time"] != ZERO
        mid = min(seconds(rec["connect_time"]), end) if connected else end
        light, dark = SHADES[outcome_class(rec)]
        for a, b, colour in ((start, mid, light), (mid, end, dark)):
            xa, xb = pic.x_of(a), pic.x_of(b)
            # Near both ends and in the middle: a bar shifted or cut short shows.
            if xb - xa >= 6:
                for x in (xa + 2, (xa + xb) / 2, xb - 2):
                    if pic.on_deadline(i, int(x)):
                        continue
                    pixel = px[y][int(x)]
                    assert close(pixel, colour), (rec["address"], pixel, colour, xa, x, xb)
                checked += 1
        if pic.x_of(start) - pic.left >= 4:
            pixel = px[y][int(pic.x_of(start)) - 2]
            assert not any(close(pixel, c) for c in BAR_COLOURS), (rec["address"], pixel)
    assert checked > 0
    return pic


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


def stamp(t):
    """vorn's timestamp of t seconds since 1970 (exact to the microsecond)."""
    import time
    whole = int(t)
    micros = round((t - whole) * 1e6)
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(whole)) + \
        (f".{micros:06d}".rstrip("0") if micros else "") + "Z"


def cancelled_run(n, t0=1_800_000_000.0):
    """A run as vorn reports it, -t 10, half the hosts at once: the first wave succeeds, fails
    (one host refused within a millisecond), or reaches its deadline; the second starts as slots
    free up and is cancelled at 11 s, the hosts still waiting for their turn never started."""
    recs = []

    def add(address, success, code, start, connect, end):
        recs.append({"id": len(recs) + 1, "address": address, "success": success,
                     "exit_code": code, "result": "x", "start_time": stamp(start),
                     "connect_time": ZERO if connect is None else stamp(connect),
                     "end_time": stamp(end)})

    first, waiting = n // 2, n // 6
    for i in range(first):
        start, kind = t0 + i * 0.2 / first, i % 6
        name = f"web{i + 1:04d}"
        if kind == 0:
            add(name, True, 0, start, start + 0.2, start + 1.5 + (i % 3) * 0.5)
        elif kind == 1:
            add(name, False, 1, start, start + 0.2, start + 2)
        elif kind == 2:
            add(name, False, -1, start, start + 0.001, start + 0.001)
        elif kind == 3:
            add(name, False, -2, start, start + 0.3, start + 0.3)
        elif kind == 4:
            add(name, False, -3, start, None, start + 10)
        else:
            add(name, False, -4, start, start + 0.3, start + 10.05)
    for i in range(first, n - waiting):
        add(f"web{i + 1:04d}", False, -5, t0 + 10.2 + (i - first) * 0.001, None,
            t0 + 11.002 + (i - first) * 1e-6)
    for i in range(n - waiting, n):
        moment = t0 + 11.001 + (i - n + waiting) * 1e-6
        add(f"web{i + 1:04d}", False, -5, moment, None, moment)
    return recs


def saturated(pixel):
    return max(pixel) - min(pixel) > 40


@pytest.mark.skipif(shutil.which("rsvg-convert") is None, reason="rsvg-convert (librsvg2-bin)")
@pytest.mark.parametrize("n", [24, 2000])
def test_timeline_shows_the_worst_first(tmp_path, n):
    recs = cancelled_run(n)
    svg = tmp_path / f"worst{n}.svg"
    rep = vorn_report(["-s", "--timeline", svg], stdin=json.dumps(recs).encode())
    assert rep.returncode == 1 and rep.stderr == b"", rep
    pic = check_picture(svg, recs, tmp_path)
    px, labelled = pic.px, pic.pitch >= 16
    assert len(pic.never) == n // 6 and all(a.startswith("web") for a in pic.never)

    # The header: the date, the hosts, the deadline and how they ended, drawn.
    header = re.search(r'<text id="header"[^>]*>([^<]*)</text>', pic.text).group(1)
    assert header == f"vorn run of 2027-01-15 08:00:00 UTC: {n} hosts over 11.00 s; deadline 10 s"
    counts = re.search(r'<text id="counts"[^>]*>([^<]*)</text>', pic.text).group(1)
    assert counts.startswith(rep.stdout.decode().split(": ", 1)[1].split("\n")[0][:60]), counts
    assert sum(1 for y in range(12, 40) for x in range(12, 400) if max(px[y][x]) < 100) > 100

    for i, rec in enumerate(pic.rows):
        y, x0 = pic.y_of(i), int(pic.x_of(seconds(rec["start_time"])))
        never, failed = rec["address"] in pic.never, not rec["success"]
        # Every row has a mark that shows: the host refused within a millisecond too.
        if never and labelled:
            assert px[y][x0 + 2][0] > 240, (rec["address"], px[y][x0 + 2])  # hollow
        elif not pic.on_deadline(i, x0 + 2):
            want = (NEVER_STARTED,) if never else SHADES[outcome_class(rec)]
            assert any(close(px[y][x0 + 2], c) for c in want), (rec["address"], px[y][x0 + 2])
        # The deadline: at each started host's start plus the run's 10 s, where the plot goes.
        if i in pic.deadline_x:
            xd = pic.deadline_x[i]
            assert any(close(px[y][x], DEADLINE, 10) for x in (xd - 1, xd)), (rec["address"], xd)
        dark = NEVER_STARTED if never else SHADES[outcome_class(rec)][1]
        if labelled:
            # Failed hosts' addresses in their outcome's colour (bold); the others in black.
            box = [px[yy][x] for yy in range(int(pic.top + i * pic.pitch), int(pic.top + (i + 1) * pic.pitch))
                   for x in range(12, int(pic.left) - 4)]
            coloured = sum(1 for p in box if close(p, dark, 60))
            if failed and saturated(dark):
                assert coloured >= 5, (rec["address"], coloured)
            if not failed:
                assert not any(saturated(p) for p in box), rec["address"]
        else:
            # Too thin for addresses: a mark in the outcome's colour left of a failed row.
            mark = px[y][int(pic.left - 3 - 2.5)]
            assert close(mark, dark) if failed else close(mark, (255, 255, 255)), (rec, mark)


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
