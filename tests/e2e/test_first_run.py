"""README's "First run on your fleet", followed step by step against the bed's sshd.

The user has nothing but an Ed25519 key (authorized on the hosts) and an empty known_hosts. The
runnable steps are the section's ```sh blocks, taken from README.md as they stand and run in
order, as that user, in a directory holding the hosts file: the known_hosts recipe must show the
fingerprint of every key of every host, add them hashed, and fetch nothing when followed again;
the last step must be a successful run on every host.
"""

import pathlib
import re
import shutil
import subprocess

from bed import VORN_UID, bed_unavailable, run, vorn_bin
from homes import host_pattern
from reports import parse_text_report
from runners import _env, run_vorn

REPO = pathlib.Path(__file__).resolve().parents[2]


def first_run_steps():
    readme = (REPO / "README.md").read_text()
    section = readme.split("\n## First run on your fleet\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"^```sh\n(.*?)^```$", section, re.M | re.S)


def test_readme_first_run_reaches_a_successful_run(bed, sshd, keys, test_user, make_home):
    steps = first_run_steps()
    *known_hosts_steps, run_step = steps
    assert any("ssh-keyscan" in s for s in known_hosts_steps), steps
    assert "-K ~/.ssh/id_ed25519" in run_step, steps

    home = make_home(known_hosts=[])
    home.write_key(keys["ed25519"].data, "id_ed25519")
    home.file(".ssh/id_ed25519.pub", (keys["ed25519"].pub + "\n").encode())
    hosts = [f"127.0.0.1:{sshd.port}", f"localhost:{sshd.port}"]
    # As operators' files come: CR LF line ends, blanks around an entry, an entry twice.
    home.file("hosts", (f"# the fleet\r\n{hosts[0]}\r\n  {hosts[1]}\t\r\n{hosts[0]}\n").encode())
    env = {"USER": test_user}

    # The walls the section is about: the default key is not there, and no host is known.
    r = run_vorn(["-h", f"{home}/hosts", "uptime"], home, env=env)
    assert r.rc == 1 and b"id_rsa" in r.err, r
    r = run_vorn(["-h", f"{home}/hosts", "-K", f"{home}/.ssh/id_ed25519", "uptime"], home, env=env)
    assert r.rc == 0, r
    assert sorted((x.address, x.exit_code) for x in parse_text_report(r.out)) == \
        sorted((h, -2) for h in hosts), r

    bindir = bed / "first-run-bin"
    bindir.mkdir(exist_ok=True)
    if not (bindir / "vorn").exists():
        (bindir / "vorn").symlink_to(vorn_bin())
    shell_env = _env(home, env)
    shell_env["PATH"] = f"{bindir}:{shell_env['PATH']}"
    # ssh-keygen wants an account for its user id: the operator's, whose home is this one, shows
    # in a private mount namespace only.
    passwd = bed / f"passwd-{home.path.name}"
    passwd.write_text(pathlib.Path("/etc/passwd").read_text()
                      + f"{test_user}:x:{VORN_UID}:{VORN_UID}::{home}:/bin/bash\n")

    def follow(blocks):
        script = "set -euo pipefail\n" + "".join(f"# step {i + 1}\n{s}" for i, s in enumerate(blocks))
        proc = subprocess.run(["unshare", "-m", "sh", "-c", f'mount --bind {passwd} /etc/passwd && exec "$@"',
                               "operator", "setpriv", f"--reuid={VORN_UID}", f"--regid={VORN_UID}",
                               "--clear-groups", "bash", "--norc", "--noprofile", "-c", script],
                              cwd=home.path, env=shell_env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)
        assert proc.returncode == 0, (script, proc.stdout, proc.stderr)
        return proc.stdout.decode()

    # known_hosts first: what the operator is shown to compare is every key of every host.
    listing = follow(known_hosts_steps)
    shown = {tuple(line.split()[1:3]) for line in listing.splitlines()}
    assert shown == {(fp, host_pattern(h.rsplit(":", 1)[0], sshd.port))
                     for h in hosts for fp in host_fingerprints(sshd)}, listing

    results = parse_text_report(follow([run_step]).encode())
    assert sorted((x.address, x.success, x.exit_code) for x in results) == \
        sorted((h, True, 0) for h in hosts), results
    assert all(b"load average" in x.result for x in results), results

    # Hashed entries only, one per key and host.
    lines = [line for line in home.known_hosts.read_text().splitlines() if line.strip()]
    assert lines and all(line.startswith("|1|") for line in lines), lines
    assert len(lines) == len(hosts) * len(sshd.host_pubs), lines

    # Followed again, the recipe fetches nothing: every host is known.
    before = home.known_hosts.read_bytes()
    assert follow(known_hosts_steps) == ""
    assert home.known_hosts.read_bytes() == before
    assert sorted(p.name for p in home.path.iterdir() if p.is_file()) == ["hosts"]


def host_fingerprints(sshd):
    return [run(["ssh-keygen", "-l", "-f", "/dev/stdin"], input=pub, text=True).stdout.split()[1]
            for pub in sshd.host_pubs]


def test_readme_range_expansion_gives_one_host_a_line():
    if shutil.which("nodeset") is None:
        bed_unavailable("nodeset is not installed (package clustershell)")
    readme = (REPO / "README.md").read_text()
    section = readme.split("\n## First run on your fleet\n", 1)[1].split("\n## ", 1)[0]
    line = next(x for x in section.splitlines() if x.startswith("nodeset -e -S"))
    command, target = line.split(" >> ")
    assert target == "hosts"
    r = subprocess.run(["bash", "-c", command], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert r.stdout == "".join(f"web{i:02d}.example.net\n" for i in range(1, 41))
