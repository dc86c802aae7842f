"""Bash completion of vorn, vorn-report and vornx (completion/*.bash), driven through their
completion functions.

Each case sets up COMP_WORDS and COMP_CWORD as bash does for a command line typed up to its end
(words broken at blanks, "=" and ":"; bash-completion turns off hostcomplete, which takes "@"
out of the word breaks), calls the function bash-completion would call and reads COMPREPLY.
Needs bash-completion (its _init_completion and _filedir).
"""

import os
import pathlib
import re
import shlex
import subprocess

import pytest

from bed import bed_unavailable, vorn_bin
import vornx_options
from vornx_options import VORNX_OPTIONS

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


def comp_words(line, breaks="=:"):
    """The words bash hands a completion function: blanks separate, the characters of `breaks`
    (those of bash's COMP_WORDBREAKS that a test types) are words of their own."""
    words = []
    for token in re.split(r"[ \t]+", line):
        words += [w for w in re.split(f"([{re.escape(breaks)}]+)", token) if w != ""] or [""]
    return words


def complete(line, cwd, more_env=None, hostcomplete=False):
    """What completion/PROGRAM.bash offers for the line, PROGRAM being its first word. `more_env`
    adds to the environment or replaces in it (HOME is `cwd` unless given). With `hostcomplete`
    the shell option is turned back on, and "@" breaks words too."""
    words = comp_words(line, "=:@" if hostcomplete else "=:")
    program = words[0]
    script = f"""
source {shlex.quote(str(BASH_COMPLETION))}
source {shlex.quote(str(REPO / "completion" / f"{program}.bash"))}
{"shopt -s hostcomplete" if hostcomplete else ""}
COMP_LINE={shlex.quote(line)}
COMP_POINT=${{#COMP_LINE}}
COMP_WORDS=({' '.join(shlex.quote(w) for w in words)})
COMP_CWORD={len(words) - 1}
COMP_TYPE=9
_{program.replace("-", "_")} {program} {shlex.quote(words[-1])} {shlex.quote(words[-2])}
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(cwd), "LC_ALL": "C",
           **(more_env or {})}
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
]


@pytest.mark.parametrize("line,expected", CASES, ids=[c[0] for c in CASES])
def test_completion(cwd, line, expected):
    assert complete(line, cwd) == expected


def test_vornx_options_are_those_of_its_command_line(cwd):
    assert complete("vornx -", cwd) == VORNX_OPTIONS


def test_vornx_options_are_those_of_its_help_screen(cwd):
    # Needs the vornx program beside vorn.
    assert complete("vornx -", cwd) == vornx_options.help_options()


@pytest.fixture(scope="module")
def vornx_env(tmp_path_factory):
    """Environments for vornx's defaults file, by name: a home whose ~/.config/vorn/config names a
    hosts file under "~/", an XDG_CONFIG_HOME whose config names another by its full path, and a
    relative XDG_CONFIG_HOME, which is ignored."""
    d = tmp_path_factory.mktemp("vornx-defaults")
    home = d / "home"
    (home / ".config" / "vorn").mkdir(parents=True)
    (home / ".config" / "vorn" / "config").write_text(
        "# defaults\nkey = ~/.ssh/id_ed25519\r\n  hosts =  ~/fleet/hosts \t\r\nparallel = 50")
    (home / "fleet").mkdir()
    (home / "fleet" / "hosts").write_text("[alpha]\na1\n[beta]\nb[1-3]\n[bad-name]\n")
    xdg = d / "xdg"
    (xdg / "vorn").mkdir(parents=True)
    (d / "other-hosts").write_text("[gamma]\ng1\n")
    (xdg / "vorn" / "config").write_text(f"hosts = {d / 'other-hosts'}\n")
    return {
        "home": {"HOME": str(home)},
        "xdg": {"HOME": str(home), "XDG_CONFIG_HOME": str(xdg)},
        "relative xdg": {"HOME": str(home), "XDG_CONFIG_HOME": "xdg"},
    }


EVERY_FILE = ["hosts", "id_ed25519", "id_ed25519.pub", "keys", "report.json", "timeline.svg"]

VORNX_CASES = [
    # typed line, environment (None: a home without a defaults file), expected completions
    ("vornx --o", None, ["--outdir", "--overwrite"]),
    ("vornx -w web01 -k --js", None, ["--json"]),
    # Groups of the hosts file given with -h, read as vorn reads them.
    ("vornx -h hosts -g ", None, ["Mixed9", "db", "web"]),
    ("vornx -h hosts -g web,d", None, ["web,db"]),
    ("vornx -h ~/hosts -L -g M", None, ["Mixed9"]),
    ("vornx -g ", None, []),  # no -h, no defaults file: no groups
    ("vornx -h missing -g ", "home", []),
    # Else the hosts file of the defaults file: "~/" is the home; XDG_CONFIG_HOME when absolute.
    ("vornx -g ", "home", ["alpha", "beta"]),
    ("vornx -p 5 -g alpha,", "home", ["alpha,alpha", "alpha,beta"]),
    ("vornx -h hosts -g ", "home", ["Mixed9", "db", "web"]),
    ("vornx -g ", "xdg", ["gamma"]),
    ("vornx -g ", "relative xdg", ["alpha", "beta"]),
    # Files: the key (never a .pub), the hosts file, the list of failed targets; a directory for
    # --outdir.
    ("vornx -K ", None, [f for f in EVERY_FILE if not f.endswith(".pub")]),
    ("vornx -K id", None, ["id_ed25519"]),
    ("vornx -h ho", None, ["hosts"]),
    ("vornx --failed ", None, EVERY_FILE),
    ("vornx --failed=re", None, ["report.json"]),
    ("vornx --outdir ", None, ["keys"]),
    ("vornx --outdir=k", None, ["keys"]),
    # Targets are the user's, but "@" starts a file name.
    ("vornx -w ", None, []),
    ("vornx -w we", None, []),
    ("vornx -w @", None, ["@" + f + ("/" if f == "keys" else "") for f in EVERY_FILE]),
    ("vornx -w @re", None, ["@report.json"]),
    ("vornx -w @k", None, ["@keys/"]),
    ("vornx -x @ho", None, ["@hosts"]),
    # Values that are not files, and what follows the command, are the user's.
    ("vornx -l ", None, []),
    ("vornx -t ", None, []),
    ("vornx -p ", None, []),
    ("vornx -w web01 uptime -", None, []),
    ("vornx -w web01 uptime ho", None, []),
    ("vornx -- -", None, []),
]


@pytest.mark.parametrize("line,env_name,expected", VORNX_CASES,
                         ids=[f"{c[0]} ({c[1]})" if c[1] else c[0] for c in VORNX_CASES])
def test_vornx_completion(cwd, vornx_env, line, env_name, expected):
    assert complete(line, cwd, vornx_env.get(env_name)) == expected


@pytest.mark.parametrize("line,expected", [
    ("vornx -w @re", ["report.json"]),
    ("vornx -x @", EVERY_FILE),
])
def test_vornx_target_files_when_at_breaks_words(cwd, line, expected):
    # With hostcomplete on, readline replaces only what follows the "@" (and marks directories).
    assert complete(line, cwd, hostcomplete=True) == expected
