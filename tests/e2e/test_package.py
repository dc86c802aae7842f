"""The Debian package and the man page: built from the build tree, unpacked into a scratch root, run.

Needs a complete build (the vorn binary and the compressed man page of the `manpage` target);
ctest passes its directory in VORN_BUILD_DIR. Packaging takes about a second.
"""

import gzip
import os
import pathlib
import re
import shutil
import subprocess

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("VORN_BUILD_DIR", REPO / "build"))
MANPAGE = REPO / "doc" / "vorn.1"


def project_version():
    text = (REPO / "CMakeLists.txt").read_text()
    m = re.search(r"project\(vorn VERSION (\d+\.\d+\.\d+)", text)
    assert m, "project version not found in CMakeLists.txt"
    return m.group(1)


@pytest.fixture(scope="module")
def deb(tmp_path_factory):
    if not (BUILD / "CPackConfig.cmake").exists() or not (BUILD / "vorn").exists():
        pytest.fail(f"no complete build in {BUILD} (set VORN_BUILD_DIR)")
    out = tmp_path_factory.mktemp("package")
    r = subprocess.run(["cpack", "-G", "DEB", "-B", str(out)], cwd=BUILD, capture_output=True, text=True,
                       timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    path = out / f"vorn_{project_version()}_amd64.deb"
    assert path.exists(), f"expected {path.name}; cpack made {sorted(p.name for p in out.iterdir())}"
    return path


def deb_field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", str(deb), name], capture_output=True, text=True,
                          check=True).stdout.strip()


def test_package_metadata(deb):
    assert deb_field(deb, "Package") == "vorn"
    assert deb_field(deb, "Version") == project_version()
    assert deb_field(deb, "Architecture") == "amd64"
    depends = [d.strip().split(" ")[0] for d in deb_field(deb, "Depends").split(",")]
    assert "libssh-4" in depends


def test_package_contents(deb):
    listing = subprocess.run(["dpkg-deb", "-c", str(deb)], capture_output=True, text=True, check=True).stdout
    files = {line.split()[-1] for line in listing.splitlines() if not line.startswith("d")}
    assert files == {"./usr/bin/vorn", "./usr/share/man/man1/vorn.1.gz",
                     "./usr/bin/vorn-report", "./usr/share/man/man1/vorn-report.1.gz"}


def test_unpacked_binary_prints_version(deb, tmp_path):
    root = tmp_path / "root"
    subprocess.run(["dpkg", "-x", str(deb), str(root)], check=True)
    r = subprocess.run([str(root / "usr/bin/vorn"), "--version"], capture_output=True, text=True, timeout=30)
    assert r.returncode == 0, r.stderr
    assert re.fullmatch(rf"vorn version {re.escape(project_version())}( \([0-9a-f]+\))?\n", r.stdout), r.stdout
    assert r.stderr == ""
    with gzip.open(root / "usr/share/man/man1/vorn.1.gz", "rb") as f:
        assert f.read() == MANPAGE.read_bytes()


@pytest.mark.skipif(os.geteuid() != 0, reason="dpkg's dependency check needs root")
def test_package_dependencies_are_satisfied_here(deb):
    # --dry-run checks the dependencies against this system without installing anything.
    r = subprocess.run(["dpkg", "--dry-run", "-i", str(deb)], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr


def help_long_names():
    r = subprocess.run([str(BUILD / "vorn"), "--help"], capture_output=True, text=True, timeout=30)
    assert r.returncode == 0, r.stderr
    names = re.findall(r"^   --([a-z-]+)", r.stdout, re.M)
    assert names, r.stdout
    return names


def test_manpage_describes_every_option_of_the_help_screen():
    page = MANPAGE.read_text()
    missing = [n for n in help_long_names() if f"\\-\\-{n.replace('-', chr(92) + '-')}" not in page]
    assert missing == []


@pytest.mark.skipif(shutil.which("groff") is None, reason="groff is not installed")
def test_manpage_renders_without_warnings():
    r = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", str(MANPAGE)], capture_output=True, text=True,
                       timeout=60)
    assert r.returncode == 0 and r.stderr == "", r.stderr
