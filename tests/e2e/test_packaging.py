"""cmake --install on the build under test, and the installed talok.

The build folder is the one that holds the talok under test (TALOK_BIN), so
nothing is built again: the install step copies the program, the manual page
talok(1), the README and the demo board's control file and screen files into
a staging prefix, and the tests use what landed there.

The Debian package that ./test builds from a release build (TALOK_DEB, else
the package/ folder beside the build under test) is unpacked into a scratch
root with dpkg -x, and the tests run the talok and read the manual page that
landed there.
"""

from __future__ import annotations

import gzip
import hashlib
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from harness import (Door, Pty, VERSION_TEXT, default_env, description_bytes, fill_form,
                     log_on, source_root, talok_binary, wait_for_form)
from source_facts import control_file_words, switch_letters, variables_read

EXAMPLES = ["TALOK.CFG", "talok.an1", "talok.an2", "talok-node", "talok-telnet"]


@pytest.fixture(scope="module")
def stage(tmp_path_factory) -> Path:
    prefix = tmp_path_factory.mktemp("stage")
    build = Path(talok_binary()).resolve().parent
    result = subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    return prefix


def read_manual(*args, **env) -> subprocess.CompletedProcess:
    assert shutil.which("man"), "man is not installed (tools/install-deps test installs man-db)"
    return subprocess.run(["man", *args], capture_output=True, text=True, timeout=60,
                          env=default_env(MANWIDTH="80", MANPAGER="cat", PAGER="cat", **env))


def test_the_install_lays_out_program_manual_and_examples(stage):
    program = stage / "bin" / "talok"
    assert program.is_file() and os.access(program, os.X_OK)
    assert (stage / "share" / "man" / "man1" / "talok.1").is_file()
    doc = stage / "share" / "doc" / "talok"
    assert (doc / "README.md").read_bytes() == (source_root() / "README.md").read_bytes()
    for name in EXAMPLES:
        assert (doc / "examples" / name).read_bytes() == \
            (source_root() / "demo" / name).read_bytes(), name
    assert os.access(doc / "examples" / "talok-telnet", os.X_OK), "the script is not executable"


def test_the_installed_talok_tells_its_version(stage):
    result = subprocess.run([str(stage / "bin" / "talok"), "--version"], capture_output=True,
                            text=True, env=default_env(), timeout=30)
    assert result.returncode == 0
    assert result.stdout == f"TaLoK - ViRKaLo Productions {VERSION_TEXT}\n"
    assert result.stderr == ""


def test_the_manual_page_reads_without_a_warning(stage):
    page = stage / "share" / "man" / "man1" / "talok.1"
    result = read_manual("--warnings", "-l", str(page))
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    text = result.stdout
    for section in ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "CONTROL FILE", "ENVIRONMENT",
                    "FILES", "EXIT STATUS", "EXAMPLES"]:
        assert f"\n{section}\n" in text, f"no section {section}"
    assert "talok - BBS door for the description of an uploaded file" in text
    # The shell examples keep the DOS path's backslashes by quoting it.
    assert "talok /N2 '/PC:\\BBS\\NODE2'" in text
    for letter in switch_letters():
        assert f"\n       /{letter}" in text, f"/{letter} is not described"
    for name in variables_read() | {"TALOK_CONSOLE_TERM"}:
        assert name.replace("<letter>", "letter") in text, f"{name} is not described"
    words = control_file_words()
    assert {"BBSTYPE", "COMPORT", "PCB12", "TRIBBS"} <= words
    assert "PORT1 base irq ... PORT4 base irq" in text
    for word in words - {"PORT2", "PORT3"}:
        assert re.search(rf"(^|\W){word}(\W|$)", text), f"{word} is not described"


def test_man_finds_the_page_under_the_prefix(stage):
    result = read_manual("talok", MANPATH=str(stage / "share" / "man"))
    assert result.returncode == 0, result.stderr
    assert "TALOK(1)" in result.stdout


def test_a_local_call_on_the_installed_examples(stage, tmp_path):
    # The sysop copies the examples, as the manual's example does, and calls.
    board = tmp_path / "board"
    shutil.copytree(stage / "share" / "doc" / "talok" / "examples", board)
    (tmp_path / "node" / "TEMP").mkdir(parents=True)
    console = Pty()
    modes = console.modes()
    with Door(["4", "/L", f"/P{tmp_path / 'node'}"], binary=str(stage / "bin" / "talok"),
              cwd=board, env=default_env(), stdio=console) as door:
        log_on(console)
        wait_for_form(console)
        fill_form(console, ["Installed and working"])
        console.type("y")
        door.assert_exits(0)
    assert console.modes() == modes
    console.close()
    written = tmp_path / "node" / "TEMP" / "FILE_ID.4"
    assert written.read_bytes() == description_bytes(["Installed and working"])


# --------------------------------------------------------------------------
# The Debian package of a release build, as ./test builds it (TALOK_DEB), put
# in a scratch root with dpkg -x: what a sysop gets from apt install.


def debian_version(version_text: str) -> str:
    """The version talok prints as Debian spells it: "v.14 (beta)" is
    0.14~beta, which sorts before the release 0.14."""
    match = re.fullmatch(r"v\.(\d+)(?: \(([a-z]+)\))?", version_text)
    assert match, f"talok's version {version_text!r} has no Debian spelling"
    return f"0.{match[1]}" + (f"~{match[2]}" if match[2] else "")


def dpkg(*args: str) -> str:
    result = subprocess.run(list(args), capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, f"{' '.join(args)}: {result.stderr}"
    return result.stdout


@pytest.fixture(scope="module")
def deb() -> Path:
    named = os.environ.get("TALOK_DEB")
    if named:
        assert Path(named).is_file(), f"TALOK_DEB names {named}, which is not there"
        return Path(named)
    # Beside the build under test, where ./test builds it.
    folder = Path(talok_binary()).resolve().parent.parent / "package"
    built = sorted(folder.glob("talok_*.deb"), key=lambda path: path.stat().st_mtime)
    if not built:
        pytest.skip(f"no Debian package in {folder}: ./test builds it there (or name one "
                    f"in TALOK_DEB)")
    return built[-1]


@pytest.fixture(scope="module")
def deb_root(deb, tmp_path_factory) -> Path:
    root = tmp_path_factory.mktemp("root")
    dpkg("dpkg-deb", "-x", str(deb), str(root))
    return root


def control_fields(deb: Path) -> dict:
    fields = {}
    for line in dpkg("dpkg-deb", "-f", str(deb)).splitlines():
        if line.startswith(" "):
            fields[name] += "\n" + line
        else:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return fields


def test_the_package_declares_itself_for_this_machine(deb):
    fields = control_fields(deb)
    assert fields["Package"] == "talok"
    assert fields["Version"] == debian_version(VERSION_TEXT)
    assert deb.name == f"talok_{fields['Version']}_{fields['Architecture']}.deb"
    assert fields["Architecture"] == dpkg("dpkg", "--print-architecture").strip()
    assert re.fullmatch(r"[^<>]+ <[^@<>\s]+@[^@<>\s]+>", fields["Maintainer"]), \
        fields["Maintainer"]
    assert fields["Section"] == "comm"
    assert fields["Priority"] == "optional"
    summary, *body = fields["Description"].split("\n")
    assert summary == "BBS door that takes the description of an uploaded file"
    assert len(body) > 3 and all(line.startswith(" ") and len(line) < 80 for line in body), \
        fields["Description"]
    assert "talok(1)" in fields["Description"]


def test_the_package_depends_on_every_library_the_program_loads(deb, deb_root):
    depends = {entry.split()[0] for entry in
               dpkg("dpkg-deb", "-f", str(deb), "Depends").split(",")}
    # The C++ run time is linked in; what is left comes from Debian packages.
    dynamic = dpkg("readelf", "-d", str(deb_root / "usr" / "bin" / "talok"))
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", dynamic)
    assert "libc.so.6" in needed and not any(name.startswith("libstdc++") for name in needed)
    for library in needed:
        owners = {line.split(":")[0] for line in dpkg("dpkg", "-S", f"*/{library}").splitlines()}
        assert owners & depends, f"{library} comes with {owners}; Depends is {depends}"
    assert re.search(r"(^|, )libc6 \(>= [0-9.]+\)", dpkg("dpkg-deb", "-f", str(deb), "Depends"))


def test_the_package_depends_on_the_library_the_program_loads_for_a_sysops_terminal(deb,
                                                                                    deb_root):
    # The terminfo library is opened by its name when the sysop's terminal is
    # first drawn, so it is no NEEDED entry that dpkg-shlibdeps would see.
    program = deb_root / "usr" / "bin" / "talok"
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]",
                            dpkg("readelf", "-d", str(program))))
    named = {name.decode() for name in
             re.findall(rb"lib[A-Za-z0-9_+-]+\.so\.[0-9]+", program.read_bytes())}
    loaded = named - needed
    assert loaded, f"no library named in the program beside its NEEDED ones {needed}"
    depends = {entry.split()[0] for entry in
               dpkg("dpkg-deb", "-f", str(deb), "Depends").split(",")}
    for library in loaded:
        owners = {line.split(":")[0] for line in dpkg("dpkg", "-S", f"*/{library}").splitlines()}
        assert owners & depends, f"{library} comes with {owners}; Depends is {depends}"


def test_the_package_holds_what_the_install_step_installs(deb, deb_root, stage):
    listing = dpkg("dpkg-deb", "-c", str(deb)).splitlines()
    assert listing and all(line.split()[1] == "root/root" for line in listing), listing
    files = {line.split()[-1].removeprefix("./") for line in listing
             if not line.startswith("d")}
    installed = {str(path.relative_to(stage)) for path in stage.rglob("*") if path.is_file()}
    manual = "share/man/man1/talok.1"
    assert manual in installed
    # Debian keeps manual pages gzipped, and every package has a changelog.
    expected = {"usr/" + (name + ".gz" if name == manual else name) for name in installed}
    expected.add("usr/share/doc/talok/changelog.gz")
    assert files == expected
    for name in installed:
        packed = deb_root / "usr" / (name + ".gz" if name == manual else name)
        assert os.access(packed, os.X_OK) == os.access(stage / name, os.X_OK), name
        if name == manual:
            assert gzip.decompress(packed.read_bytes()) == (stage / name).read_bytes()
        elif name != "bin/talok":
            assert packed.read_bytes() == (stage / name).read_bytes(), name
    # dpkg checks an installed package against its md5sums (dpkg --verify).
    control = deb_root.parent / "control"
    dpkg("dpkg-deb", "-e", str(deb), str(control))
    sums = dict(reversed(line.split(maxsplit=1)) for line in
                (control / "md5sums").read_text().splitlines())
    assert set(sums) == files
    for name, digest in sums.items():
        assert hashlib.md5((deb_root / name).read_bytes()).hexdigest() == digest, name


def test_the_packaged_talok_runs_and_names_its_installed_folders(deb_root):
    program = deb_root / "usr" / "bin" / "talok"
    result = subprocess.run([str(program), "--version"], capture_output=True, text=True,
                            env=default_env(), timeout=30)
    assert (result.returncode, result.stdout, result.stderr) == \
        (0, f"TaLoK - ViRKaLo Productions {VERSION_TEXT}\n", "")
    result = subprocess.run([str(program), "--help"], capture_output=True, text=True,
                            env=default_env(), timeout=30)
    assert result.returncode == 0
    # A build for another prefix would send the sysop to a folder the package
    # does not fill.
    assert " /usr/share/doc/talok." in result.stdout, result.stdout
    assert (deb_root / "usr" / "share" / "doc" / "talok" / "README.md").is_file()


def test_man_reads_the_packaged_page_as_the_source_page(deb_root):
    source = read_manual("-l", str(source_root() / "man" / "talok.1")).stdout
    packed = read_manual("--warnings", "-l",
                         str(deb_root / "usr" / "share" / "man" / "man1" / "talok.1.gz"))
    assert packed.returncode == 0 and packed.stderr == "", packed.stderr
    assert packed.stdout == source
    found = read_manual("-M", str(deb_root / "usr" / "share" / "man"), "talok")
    assert found.returncode == 0, found.stderr
    assert found.stdout == source


def test_a_local_call_with_the_packaged_talok_on_its_examples(deb_root, tmp_path):
    board = tmp_path / "board"
    shutil.copytree(deb_root / "usr" / "share" / "doc" / "talok" / "examples", board)
    (tmp_path / "node" / "TEMP").mkdir(parents=True)
    console = Pty()
    modes = console.modes()
    with Door(["2", "/L", f"/P{tmp_path / 'node'}"], binary=str(deb_root / "usr" / "bin" / "talok"),
              cwd=board, env=default_env(), stdio=console) as door:
        log_on(console)
        wait_for_form(console)
        fill_form(console, ["Packaged and working"])
        console.type("y")
        door.assert_exits(0)
    assert console.modes() == modes
    console.close()
    written = tmp_path / "node" / "TEMP" / "FILE_ID.2"
    assert written.read_bytes() == description_bytes(["Packaged and working"])
