"""cmake --install on the build under test, and the installed talok.

The build folder is the one that holds the talok under test (TALOK_BIN), so
nothing is built again: the install step copies the program, the manual page
talok(1), the README and the demo board's control file and screen files into
a staging prefix, and the tests use what landed there.
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from harness import (Door, Pty, VERSION_TEXT, default_env, description_bytes, fill_form,
                     log_on, source_root, talok_binary, wait_for_form)
from source_facts import control_file_words, switch_letters, variables_read

EXAMPLES = ["TALOK.CFG", "talok.an1", "talok.an2", "talok-telnet"]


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
