"""--help and --version on the real binary.

Both are answered on standard output with exit code 0 before the door does
anything: no bell, no pause, no terminal mode changed, nothing drawn on a
sysop's console, no control file looked for. Every other argument keeps its
meaning: a word that only resembles them is an ignored parameter, and the door
starts as it always does.
"""

from __future__ import annotations

import re
import subprocess
import time

import pytest

from harness import VERSION_TEXT, Door, Pty, default_env, talok_binary
from source_facts import switch_letters, variables_read

TITLE = "TaLoK - ViRKaLo Productions"
VERSION_LINE = f"{TITLE} {VERSION_TEXT}\n"
# Far below the control file error's pause of two seconds, even under the
# sanitizers on a busy machine.
PROMPT_ANSWER_SECONDS = 1.5


def run_plain(args, **kwargs) -> subprocess.CompletedProcess:
    return subprocess.run([talok_binary(), *args], capture_output=True, env=default_env(),
                          timeout=30, **kwargs)


@pytest.mark.parametrize("args, expected", [
    (["--version"], VERSION_LINE),
    (["/N2", "/L", "--version"], VERSION_LINE),
    (["--version", "--help"], VERSION_LINE),
], ids=["alone", "after switches", "the first wins"])
def test_version_is_answered_on_a_terminal_before_anything_else(tmp_path, args, expected):
    # No control file anywhere, and a sysop's console that must stay blank.
    console = Pty()
    terminal = Pty()
    modes = terminal.modes()
    env = default_env(TALOK_CONSOLE=console.path)
    started = time.monotonic()
    with Door(args, cwd=tmp_path, env=env, stdio=terminal) as door:
        door.assert_exits(0)
        took = time.monotonic() - started
        assert door.stderr_text() == ""
    assert took < PROMPT_ANSWER_SECONDS
    assert terminal.received() == expected.replace("\n", "\r\n").encode()
    assert terminal.modes() == modes
    assert console.received() == b""
    console.close()
    terminal.close()


def test_help_lists_every_switch_and_variable_and_points_to_the_manual(tmp_path):
    result = run_plain(["--help"], cwd=tmp_path)
    assert result.returncode == 0
    assert result.stderr == b""
    text = result.stdout.decode("ascii")
    lines = text.splitlines()
    assert lines[0].startswith("Usage: talok")
    assert all(len(line) < 80 for line in lines), "a line too wide for a terminal"
    letters = switch_letters()
    assert letters == set("BCELMNPRVW")
    for letter in letters:
        described = [line for line in lines if re.match(rf"  /{letter}\S*\s+\S", line)]
        assert len(described) == 1, f"/{letter} has no line of its own:\n{text}"
    for name in variables_read() | {"TALOK_CONSOLE_TERM"}:
        assert name in text, f"{name} is missing:\n{text}"
    assert "talok(1)" in text
    assert "README.md" in text
    # The DOS path of the example is quoted, as a shell needs it.
    assert "'/PC:\\BBS\\NODE2'" in text


def test_help_on_a_terminal_is_the_same_text_and_leaves_the_terminal_alone(tmp_path):
    expected = run_plain(["--help"], cwd=tmp_path).stdout
    terminal = Pty()
    modes = terminal.modes()
    with Door(["/L", "--help"], cwd=tmp_path, env=default_env(), stdio=terminal) as door:
        door.assert_exits(0)
    assert terminal.received() == expected.replace(b"\n", b"\r\n")
    assert b"\x07" not in terminal.received()
    assert terminal.modes() == modes
    terminal.close()


@pytest.mark.parametrize("asked", ["--help", "--version"])
def test_a_standard_output_that_cannot_take_the_text_is_said(tmp_path, asked):
    with open("/dev/full", "wb") as full:
        result = subprocess.run([talok_binary(), asked], stdout=full, stderr=subprocess.PIPE,
                                env=default_env(), cwd=tmp_path, timeout=30)
    assert result.returncode == 1
    assert result.stderr == b"talok: cannot write to standard output\n"


@pytest.mark.parametrize("word", ["--helpme", "--HELP", "-version", "-H"])
def test_other_words_start_the_door_as_always(tmp_path, word):
    # The door starts, finds no control file and says so, as without the word
    # (which the log names as a switch it does not know).
    result = run_plain([word], cwd=tmp_path)
    assert result.returncode == 1
    assert f"Unknown switch ignored: {word}\n".encode() in result.stderr
    assert b"ERROR: Configuration file" in result.stderr
    assert TITLE.encode() not in result.stdout
    assert b"Usage:" not in result.stdout
