"""Bash completion of vorn, vorn-report and vornx (completion/*.bash), driven through their completion
functions.

Each case sets up COMP_WORDS and COMP_CWORD as bash does for a command line typed up to its end
(words broken at blanks, "=" and ":"), calls the function bash-completion would call and reads
COMPREPLY. Needs bash-completion (its _init_completion and _filedir).
"""

import os
import pathlib
import re
import shlex
import shutil
import subprocess

import pytest

from bed import bed_unavailable, vorn_bin

REPO = pathlib.Path(__file__).resolve().parents[2]
BASH_COMPLETION = pathlib.Path("/usr/share/bash-completion/bash_completion")

HOSTS = """\
# hosts with groups
before.example:22
[web]
web1.example
  [ db ]\t
db1.example:2222
#[commented]
x[notgroup]
[bad-name]
[]
[Mixed9]
"""


def comp_words(line):
    """The words bash hands a completion function: blanks separate, "=" and ":" are words."""
    words = []
    for token in re.split(r"[ \t]+", line):
        words += [w for w in re.split(r"([=:]+)", token) if w != ""] or [""]
    return words


def complete(line, cwd):
    """What completion/PROGRAM.bash offers for the line, PROGRAM being its first word."""
    words = comp_words(line)
    program = words[0]
    script = f"""
source {shlex.quote(str(BASH_COMPLETION))}
source {shlex.quote(str(REPO / "completion" / f"{program}.bash"))}
COMP_LINE={shlex.quote(line)}
COMP_POINT=${{#COMP_LINE}}
COMP_WORDS=({' '.join(shlex.quote(w) for w in words)})
COMP_CWORD={len(words) - 1}
COMP_TYPE=9
_{program.replace("-", "_")} {program} {shlex.quote(words[-1])} {shlex.quote(words[-2])}
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(cwd), "LC_ALL": "C"}
    r = subprocess.run(["bash", "--norc", "--noprofile", "-c", script], cwd=cwd, env=env,
                       capture_output=True, text=True, timeout=30)
    assert r.returncode == 0 and r.stderr == "", f"{line!r}: {r.stderr}"
    return sorted(x.rstrip(" ") for x in r.stdout.splitlines() if x != "")


@pytest.fixture(scope="module")
def cwd(tmp_path_factory):
    if not BASH_COMPLETION.exists():
        bed_unavailable("bash-completion is not installed")
    d = tmp_path_factory.mktemp("completion")
    (d / "hosts").write_text(HOSTS)
    (d / "id_ed25519").write_text("")
    (d / "id_ed25519.pub").write_text("")
    (d / "report.json").write_text("")
    (d / "timeline.svg").write_text("")
    (d / "keys").mkdir()
    return d


def option_names(cells):
    """The option names of help-screen cells, long names with two dashes, aliases with one."""
    names = set()
    for cell in cells:
        names |= set(re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", cell))
    return sorted(names)


def help_screen(binary):
    r = subprocess.run([str(binary), "--help"], capture_output=True, text=True, timeout=30)
    assert r.returncode == 0, r.stderr
    return r.stdout


def help_options():
    screen = help_screen(vorn_bin())
    return option_names(line[3:].split("  ", 1)[0]
                        for line in screen.split("GLOBAL OPTIONS:\n", 1)[1].splitlines())


def report_help_options():
    # Option lines start with two spaces; the names end where two spaces begin the description.
    screen = help_screen(vorn_bin().parent / "vorn-report")
    return option_names(line.strip().split("  ", 1)[0]
                        for line in screen.splitlines() if re.match(r"  +-", line))


def vornx_help_options():
    screen = help_screen(vorn_bin().parent / "vornx")
    return option_names(line.strip().split(" ", 1)[0]
                        for line in screen.splitlines() if re.match(r"  +-", line))


def test_vornx_options_are_those_of_its_help_screen(cwd):
    offered = complete("vornx -", cwd)
    assert offered == vornx_help_options()
    assert "--outdir" in offered and "-L" in offered and "--kestrid" in offered


def test_vornx_groups_come_from_the_defaults_file_without_h(cwd):
    config = cwd / ".config" / "vorn"
    config.mkdir(parents=True, exist_ok=True)
    (config / "config").write_text("key = ~/id_ed25519\nhosts = ~/hosts\n")
    try:
        assert complete("vornx -g ", cwd) == ["Mixed9", "db", "web"]
        assert complete("vornx -g web,d", cwd) == ["web,db"]
        # -h on the line wins over the file.
        (cwd / "other").write_text("[only]\nh1\n")
        assert complete("vornx -h other -g ", cwd) == ["only"]
    finally:
        shutil.rmtree(cwd / ".config")
        (cwd / "other").unlink(missing_ok=True)


def test_options_are_those_of_the_help_screen(cwd):
    offered = complete("vorn -", cwd)
    assert offered == help_options()
    assert "--kestrid" not in offered and "--help" in offered and "-g" in offered


def test_vorn_report_options_are_those_of_its_help_screen(cwd):
    offered = complete("vorn-report -", cwd)
    assert offered == report_help_options()
    assert "--timeline" in offered and "-V" in offered


CASES = [
    # typed line, expected completions
    ("vorn --k", ["--key-file"]),  # the hidden --kestrid is never offered
    ("vorn --time", ["--timeout", "--timeout-kill"]),
    ("vorn -i ", ["perl", "python", "shell"]),
    ("vorn -p 5 --interpreter p", ["perl", "python"]),
    ("vorn --interpreter=pe", ["perl"]),
    # Groups of the hosts file given with -h, read as vorn reads them: trimmed [name] lines;
    # names vorn refuses with -g (bad-name, the empty one) are left out.
    ("vorn -h hosts -g ", ["Mixed9", "db", "web"]),
    ("vorn -h hosts -g w", ["web"]),
    ("vorn -h hosts -g web,", ["web,Mixed9", "web,db", "web,web"]),
    ("vorn -h hosts -g web,d", ["web,db"]),
    ("vorn --hosts-file=hosts -d --group ", ["Mixed9", "db", "web"]),
    ("vorn -g web -hosts-file hosts -g d", ["db"]),
    ("vorn -h ~/hosts -g M", ["Mixed9"]),
    ("vorn -g ", []),  # no hosts file, no groups
    ("vorn -h missing -g ", []),
    # Files for the hosts file, the key and the output file.
    ("vorn -h ho", ["hosts"]),
    # The key file is a private key: its .pub is left out.
    ("vorn -K id", ["id_ed25519"]),
    ("vorn --key-file=id", ["id_ed25519"]),
    ("vorn -K ", ["hosts", "id_ed25519", "keys", "report.json", "timeline.svg"]),
    ("vorn -O rep", ["report.json"]),
    ("vorn -d -O ", ["hosts", "id_ed25519", "id_ed25519.pub", "keys", "report.json", "timeline.svg"]),
    ("vorn -h id", ["id_ed25519", "id_ed25519.pub"]),
    # Values that are not files, and what follows the command, are the user's.
    ("vorn -t ", []),
    ("vorn -l ", []),
    ("vorn -H ", []),
    ("vorn -h hosts uptime -", []),
    ("vorn -- -", []),
    ("vorn -h hosts uptime ho", []),
    # vorn-report: report files and options in any order, a file or a directory after those that
    # take one.
    ("vorn-report --ti", ["--timeline"]),
    ("vorn-report rep", ["report.json"]),
    ("vorn-report -s report.json --failed ", ["hosts", "id_ed25519", "id_ed25519.pub", "keys",
                                              "report.json", "timeline.svg"]),
    ("vorn-report --failed=re", ["report.json"]),
    ("vorn-report --split ", ["keys"]),
    ("vorn-report --split=k", ["keys"]),
    ("vorn-report --timeline ", ["keys", "timeline.svg"]),
    ("vorn-report --timeline t", ["timeline.svg"]),
    ("vorn-report -- -", []),
    ("vorn-report -- rep", ["report.json"]),
    # vornx: groups of the file given with -h (without a defaults file), key files without
    # .pub, directories for --outdir, files after @ in a target list.
    ("vornx -h hosts -g ", ["Mixed9", "db", "web"]),
    ("vornx -h hosts -g web,", ["web,Mixed9", "web,db", "web,web"]),
    ("vornx -g ", []),
    ("vornx -K id", ["id_ed25519"]),
    ("vornx --outdir ", ["keys"]),
    ("vornx --failed re", ["report.json"]),
    ("vornx -w @ho", ["@hosts"]),
    ("vornx -w web", []),
    ("vornx -x @rep", ["@report.json"]),
    ("vornx -t ", []),
    ("vornx --js", ["--json"]),
    ("vornx -w web01 uptime -", []),
    ("vornx -- -", []),
]


@pytest.mark.parametrize("line,expected", CASES, ids=[c[0] for c in CASES])
def test_completion(cwd, line, expected):
    assert complete(line, cwd) == expected
