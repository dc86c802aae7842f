"""vornx's files when writing goes wrong: --outdir on a disk that fills up or with a file swapped
under it, and the --failed retry list when a run is refused. Every host is still accounted for,
no status file describes files it did not write, and a refused run leaves the retry list it
reads its hosts from as it was.

Same bed as test_vornx.py: web01 stands for 127.0.0.1 and db1 for ::1 in a private /etc/hosts.
"""

import os
import stat
import subprocess
import time

import pytest

from bed import bed_unavailable
from processes import wait_until
from runners import LiveVorn, run_vorn
from test_vornx import CLOSED, WHO, names, text, vornx, vornx_bin, xhome  # noqa: F401


def fresh_dir(bed, what):
    d = bed / f"vornx-{what}-{os.getpid()}-{time.monotonic_ns()}"
    d.mkdir()
    os.chown(d, 4242, 4242)
    return d


@pytest.fixture
def small_disk(bed, names):  # noqa: F811
    """A mount namespace of its own, held by a process, where a tmpfs of 128 KiB is mounted on a
    directory and /etc/hosts shows the bed's names. vornx joins it (nsenter); the test reads the
    files through /proc/PID/root."""
    d = fresh_dir(bed, "small-disk")
    holder = subprocess.Popen(
        ["unshare", "-m", "--propagation", "private", "sh", "-c",
         f"mount -t tmpfs -o size=128k,mode=0777 tmpfs {d} && mount --bind {names} /etc/hosts "
         "&& echo ready && exec sleep 600"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if holder.stdout.readline() != b"ready\n":
        holder.kill()
        bed_unavailable(f"a tmpfs in a private mount namespace: {holder.communicate()[1]!r}")
    try:
        yield holder.pid, d
    finally:
        holder.kill()
        holder.wait()


def test_a_full_disk_still_accounts_for_every_host(xhome, sshd, small_disk):  # noqa: F811
    holder, d = small_disk
    seen = f"/proc/{holder}/root{d}"
    p = sshd.port
    failed = xhome.path / "failed.txt"
    # db1 answers at once, 127.0.0.1:1 fails at once; web01 prints three times what the disk
    # holds and would go on running: the failure cancels it.
    cmd = 'case "$SSH_CONNECTION" in ::1*) echo db;; *) sleep 1; yes | head -c 400000; sleep 60;; esac'
    r = run_vorn(["--outdir", d, "--failed", failed, "-w",
                  f"web01:{p},db1:{p},127.0.0.1:{CLOSED}", cmd], xhome, binary=vornx_bin(),
                 join_mountns=holder, timeout=120)
    assert r.rc == 1, str(r)
    # The failure is named once.
    assert r.err.decode() == f"vornx: {d}/web01:{p}.out: no space left on device\n", str(r)
    out = text(r)
    assert out.startswith("3 hosts: 1 succeeded, 2 failed: "), out
    assert f"\nincomplete files in {d}: web01:{p}\n" in out, out
    assert f"==== 1 host, succeeded: db1:{p}\ndb\n" in out, out
    assert f"==== 1 host, connection refused or unreachable (-1): 127.0.0.1:{CLOSED}\n" in out
    status = sorted(open(f"{seen}/%status").read().splitlines())
    assert status[0].startswith(f"127.0.0.1:{CLOSED}\tconnection refused or unreachable (-1)\t"
                                '"dial tcp'), status
    assert status[0].endswith('"'), status
    assert status[1] == f"db1:{p}\tsucceeded", status
    assert status[2].startswith(f"web01:{p}\t") and status[2].endswith("\tincomplete"), status
    assert open(f"{seen}/db1:{p}.out").read() == "db\n"
    assert 0 < os.path.getsize(f"{seen}/web01:{p}.out") < 400000
    assert not [n for n in os.listdir(seen) if n.startswith(".")], os.listdir(seen)
    assert sorted(failed.read_text().splitlines()) == [f"127.0.0.1:{CLOSED}", f"web01:{p}"]


def test_a_new_run_never_leaves_an_old_status_beside_its_files(xhome, names, sshd, bed):  # noqa: F811
    p = sshd.port
    out = fresh_dir(bed, "swapped")
    hosts = ["-w", f"web01:{p},db1:{p}"]
    r = vornx(["--outdir", out, *hosts, WHO], xhome, names)
    assert r.rc == 0 and (out / "%status").is_file(), str(r)
    # Overwriting: web01 writes late, and its file is swapped for a directory meanwhile.
    late = 'case "$SSH_CONNECTION" in ::1*) echo db2;; *) sleep 4; echo web2;; esac'
    v = LiveVorn(["--outdir", out, "--overwrite", *hosts, late], xhome, binary=vornx_bin(),
                 mounts={"/etc/hosts": names})
    try:
        # The old status file goes as the run starts: it would describe files being replaced.
        assert wait_until(lambda: not (out / "%status").exists(), 30), "old %status kept"
        (out / f"web01:{p}.out").unlink()
        (out / f"web01:{p}.out").mkdir()
        r = v.finish(timeout=60)
    finally:
        v.kill()
    assert r.rc == 1, str(r)
    assert r.err.decode() == f"vornx: {out}/web01:{p}.out: is a directory\n", str(r)
    assert f"\nincomplete files in {out}: web01:{p}\n" in text(r), str(r)
    status = sorted((out / "%status").read_text().splitlines())
    assert status[0] == f"db1:{p}\tsucceeded", status
    assert status[1].startswith(f"web01:{p}\t") and status[1].endswith("\tincomplete"), status
    assert (out / f"db1:{p}.out").read_text() == "db2\n"
    assert sorted(os.listdir(out)) == sorted(
        ["%status", f"db1:{p}.out", f"db1:{p}.err", f"web01:{p}.out", f"web01:{p}.err"])


@pytest.mark.parametrize("refusal", ["outdir taken", "password refused"])
def test_a_refused_run_leaves_the_retry_list_it_reads(xhome, names, sshd, bed,  # noqa: F811
                                                      refusal):
    p = sshd.port
    failed = xhome.file("failed.txt", f"web01:{p}\n127.0.0.1:{CLOSED}\n".encode())
    args = ["--failed", failed, "-w", f"@{failed}", "true"]
    if refusal == "outdir taken":
        out = fresh_dir(bed, "taken")
        (out / f"web01:{p}.out").write_text("earlier\n")
        args = ["--outdir", out, *args]
        said = "already exists; nothing run"
    else:
        # No terminal to ask on: the prompt is refused.
        args = ["-a", *args]
        said = "/dev/tty"
    r = vornx(args, xhome, names)
    assert r.rc == 2 and said in r.err.decode(), str(r)
    assert failed.read_text() == f"web01:{p}\n127.0.0.1:{CLOSED}\n"
    assert sorted(os.listdir(failed.parent)) == sorted([".ssh", ".config", "failed.txt"])


def test_the_retry_list_is_replaced_whole_keeping_its_mode(xhome, names, sshd):  # noqa: F811
    p = sshd.port
    failed = xhome.file("failed.txt", f"web01:{p}\n127.0.0.1:{CLOSED}\n".encode())
    os.chmod(failed, 0o640)
    r = vornx(["--failed", failed, "-w", f"@{failed}", "true"], xhome, names)
    assert r.rc == 1, str(r)
    assert failed.read_text() == f"127.0.0.1:{CLOSED}\n"
    assert stat.S_IMODE(os.stat(failed).st_mode) == 0o640
    assert sorted(os.listdir(failed.parent)) == sorted([".ssh", ".config", "failed.txt"])
