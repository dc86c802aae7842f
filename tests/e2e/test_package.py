"""The Debian package and the man page: built from the build tree, unpacked into a scratch root, run,
and checked by lintian.

Needs a complete build (the vorn binary and the compressed man page of the `manpage` target);
ctest passes its directory in VORN_BUILD_DIR. Packaging takes about a second, lintian some more.
"""

import gzip
import os
import pathlib
import re
import shutil
import subprocess

import pytest

from bed import bed_unavailable
from vornx_options import VORNX_OPTIONS

REPO = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("VORN_BUILD_DIR", REPO / "build"))
MANPAGE = REPO / "doc" / "vorn.1"
VORNX_MANPAGE = REPO / "doc" / "vornx.1"
COMMON_APACHE = pathlib.Path("/usr/share/common-licenses/Apache-2.0")


def project_version():
    text = (REPO / "CMakeLists.txt").read_text()
    m = re.search(r"project\(vorn VERSION (\d+\.\d+\.\d+)", text)
    assert m, "project version not found in CMakeLists.txt"
    return m.group(1)


def debian_version():
    """The version of the newest entry of the Debian changelog: upstream-revision."""
    top = (REPO / "packaging" / "changelog").read_text().splitlines()[0]
    m = re.match(r"vorn \(([^)]+)\) ", top)
    assert m, top
    return m.group(1)


def host_architecture():
    return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()


@pytest.fixture(scope="module")
def deb(tmp_path_factory):
    if not (BUILD / "CPackConfig.cmake").exists() or not (BUILD / "vorn").exists():
        pytest.fail(f"no complete build in {BUILD} (set VORN_BUILD_DIR)")
    if shutil.which("dpkg-shlibdeps") is None:
        bed_unavailable("dpkg-shlibdeps is not installed (package dpkg-dev)")
    out = tmp_path_factory.mktemp("package")
    r = subprocess.run(["cpack", "-G", "DEB", "-B", str(out)], cwd=BUILD, capture_output=True, text=True,
                       timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    path = out / f"vorn_{debian_version()}_{host_architecture()}.deb"
    assert path.exists(), f"expected {path.name}; cpack made {sorted(p.name for p in out.iterdir())}"
    return path


@pytest.fixture(scope="module")
def root(deb, tmp_path_factory):
    """The package unpacked."""
    d = tmp_path_factory.mktemp("root")
    subprocess.run(["dpkg", "-x", str(deb), str(d)], check=True)
    return d


def deb_field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", str(deb), name], capture_output=True, text=True,
                          check=True).stdout.strip()


def deb_files(deb):
    listing = subprocess.run(["dpkg-deb", "-c", str(deb)], capture_output=True, text=True, check=True).stdout
    return {line.split()[-1].removeprefix("./") for line in listing.splitlines() if not line.startswith("d")}


def test_package_metadata(deb):
    assert deb_field(deb, "Package") == "vorn"
    assert debian_version().startswith(project_version() + "-")
    assert deb_field(deb, "Version") == debian_version()
    assert deb_field(deb, "Architecture") == host_architecture()
    maintainer = deb_field(deb, "Maintainer")
    assert re.fullmatch(r"[^<>@]+ <[^<>@\s]+@[^<>@\s]+\.[a-z]+>", maintainer), maintainer
    assert "localhost" not in maintainer


def test_package_depends_on_the_packages_of_every_linked_library(deb, root):
    depends = {d.strip().split(" ")[0] for d in deb_field(deb, "Depends").split(",")}
    dynamic = subprocess.run(["objdump", "-p", str(root / "usr/bin/vorn")], capture_output=True, text=True,
                             check=True).stdout
    needed = re.findall(r"^\s+NEEDED\s+(\S+)$", dynamic, re.M)
    assert "libssh.so.4" in needed
    for soname in needed:
        owners = subprocess.run(["dpkg", "-S", f"*/{soname}"], capture_output=True, text=True).stdout
        packages = {line.split(":")[0] for line in owners.splitlines()}
        assert packages & depends, f"{soname} (from {sorted(packages)}) not covered by Depends {sorted(depends)}"


def test_package_description_fits_80_columns(deb):
    synopsis, *body = deb_field(deb, "Description").splitlines()
    assert synopsis == "run a shell command on many hosts in parallel over SSH"
    assert body and body[0].strip() != synopsis
    assert [line for line in body if len(line) > 80] == []


def test_package_holds_what_make_install_installs(deb, tmp_path):
    # The package is the installation: whatever install() rules exist reach it, nothing else does.
    dest = tmp_path / "dest"
    r = subprocess.run(["cmake", "--install", str(BUILD), "--prefix", "/usr"], capture_output=True, text=True,
                       env={**os.environ, "DESTDIR": str(dest)}, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    installed = {str(p.relative_to(dest)) for p in dest.rglob("*") if not p.is_dir()}
    files = deb_files(deb)
    assert files == installed
    assert {"usr/bin/vorn", "usr/share/man/man1/vorn.1.gz", "usr/bin/vorn-report",
            "usr/share/man/man1/vorn-report.1.gz", "usr/bin/vornx", "usr/share/man/man1/vornx.1.gz",
            "usr/share/doc/vorn/copyright", "usr/share/doc/vorn/changelog.Debian.gz",
            "usr/share/bash-completion/completions/vorn",
            "usr/share/bash-completion/completions/vorn-report",
            "usr/share/bash-completion/completions/vornx",
            "usr/share/lintian/overrides/vorn"} <= files
    # Every manual page of doc/ is in the package, compressed as Debian wants.
    pages = {f"usr/share/man/man{p.suffix[1:]}/{p.name}.gz" for p in (REPO / "doc").glob("*.[1-8]")}
    assert pages <= files
    assert [f for f in files if f.startswith("usr/share/man/") and not f.endswith(".gz")] == []


def test_unpacked_binary_prints_version(root):
    r = subprocess.run([str(root / "usr/bin/vorn"), "--version"], capture_output=True, text=True, timeout=30)
    assert r.returncode == 0, r.stderr
    assert re.fullmatch(rf"vorn version {re.escape(project_version())}( \([0-9a-f]+\))?\n", r.stdout), r.stdout
    assert r.stderr == ""


def test_unpacked_manual_pages_and_completion_are_the_sources(root):
    for page in (REPO / "doc").glob("*.[1-8]"):
        with gzip.open(root / f"usr/share/man/man{page.suffix[1:]}/{page.name}.gz", "rb") as f:
            assert f.read() == page.read_bytes(), page.name
    for program in ("vorn", "vorn-report", "vornx"):
        assert (root / f"usr/share/bash-completion/completions/{program}").read_bytes() == \
            (REPO / "completion" / f"{program}.bash").read_bytes(), program


def test_licence_and_copyright(root):
    licence = (REPO / "LICENSE").read_text()
    assert "Apache License\n                           Version 2.0, January 2004" in licence
    assert "END OF TERMS AND CONDITIONS" in licence
    if COMMON_APACHE.exists():
        assert licence == COMMON_APACHE.read_text()
    # Machine-readable (DEP-5), the licence named and, as Debian asks, its text referred to in
    # common-licenses rather than copied.
    copyright_ = (root / "usr/share/doc/vorn/copyright").read_text()
    paragraphs = copyright_.split("\n\n")
    assert paragraphs[0].startswith(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
    assert "Upstream-Name: vorn" in paragraphs[0].splitlines()
    files = [p for p in paragraphs if p.startswith("Files: *\n")]
    assert len(files) == 1 and "License: Apache-2.0" in files[0].splitlines()
    assert re.search(r"^License: Apache-2\.0\n .*/usr/share/common-licenses/Apache-2\.0",
                     copyright_, re.M | re.S)
    assert "Apache" in (REPO / "README.md").read_text().split("## Licence", 1)[1]


def test_changelog_names_the_package_version(deb, root):
    with gzip.open(root / "usr/share/doc/vorn/changelog.Debian.gz", "rb") as f:
        text = f.read().decode()
    assert text == (REPO / "packaging" / "changelog").read_text()
    assert text.startswith(f"vorn ({deb_field(deb, 'Version')}) ")
    trailer = [line for line in text.splitlines() if line.startswith(" -- ")][0]
    assert trailer.startswith(f" -- {deb_field(deb, 'Maintainer')}  ")


def test_lintian_reports_no_error_or_warning(deb, root):
    if shutil.which("lintian") is None:
        bed_unavailable("lintian is not installed")
    r = subprocess.run(["lintian", "--fail-on", "error,warning", str(deb)], capture_output=True, text=True,
                       timeout=600)
    tags = [line for line in r.stdout.splitlines() if re.match(r"[EW]: ", line)]
    assert tags == [] and r.returncode == 0, r.stdout + r.stderr
    # An override silences lintian, so each one says why just above it.
    overrides = (root / "usr/share/lintian/overrides/vorn").read_text().splitlines()
    for i, line in enumerate(overrides):
        if line.startswith("vorn: "):
            assert i > 0 and overrides[i - 1].startswith("# ") and len(overrides[i - 1]) > 20, line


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


def test_manpage_documents_the_hidden_blacklist_option_and_the_first_run():
    page = MANPAGE.read_text()
    assert ".B \\-\\-kestrid\n" in page and "kestrid" not in "".join(help_long_names())
    for text in ("\\-K ~/.ssh/id_ed25519", "ssh\\-keyscan", "ssh\\-keygen \\-H", "nodeset \\-e",
                 ".SH FIRST RUN\n", ".SH TROUBLESHOOTING\n"):
        assert text in page, text
    see_also = page.split(".SH SEE ALSO\n", 1)[1]
    for ref in ("ssh\\-keygen", "ssh\\-keyscan", "vorn\\-report"):
        assert f".BR {ref} (1)" in see_also, ref
    assert "in the same case" not in page


def test_vornx_manpage_has_a_paragraph_for_every_option():
    page = VORNX_MANPAGE.read_text()
    options = page.split(".SH OPTIONS\n", 1)[1].split("\n.SH ", 1)[0]
    described = [o for o in VORNX_OPTIONS
                 if re.search(rf"^\.BI? {re.escape(o.replace('-', chr(92) + '-'))}( |$)", options, re.M)]
    assert described == VORNX_OPTIONS
    see_also = page.split(".SH SEE ALSO\n", 1)[1]
    assert ".BR vorn (1)" in see_also and ".BR vorn\\-report (1)" in see_also


@pytest.mark.skipif(shutil.which("groff") is None or shutil.which("man") is None,
                    reason="groff or man is not installed")
def test_vornx_manpage_renders_without_warnings():
    r = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", str(VORNX_MANPAGE)], capture_output=True,
                       text=True, timeout=60)
    assert r.returncode == 0 and r.stderr == "", r.stderr
    r = subprocess.run(["man", "--warnings", "-l", str(VORNX_MANPAGE)], capture_output=True, text=True,
                       timeout=60, env={**os.environ, "MANWIDTH": "80"})
    assert r.returncode == 0 and r.stderr == "", r.stderr
