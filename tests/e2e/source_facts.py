"""What the source says a sysop can set, for the tests of the texts that
describe it (--help, the manual page): a switch or variable added to the code
and missing from them fails those tests."""

from __future__ import annotations

import re

from harness import source_root

DOOR_FOLDERS = ["app", "door", "config", "dropfile", "display", "comm", "platform"]


def switch_letters() -> set[str]:
    """The switch letters the command-line parser handles."""
    text = (source_root() / "config" / "command_line.cpp").read_text()
    return set(re.findall(r"case '([A-Z])':", text))


def variables_read() -> set[str]:
    """Every TALOK_* name the door's code reads, spelled as the texts give it."""
    names = set()
    for folder in DOOR_FOLDERS:
        for path in (source_root() / folder).glob("*.cpp"):
            names.update(re.findall(r'"(TALOK_[A-Z0-9_]*)', path.read_text()))
    spelled = set()
    for name in names:
        if name == "TALOK_COM":  # built from the port number
            spelled.add("TALOK_COM1 ... TALOK_COM4")
        elif name.endswith("_"):  # TALOK_DRIVE_ and a letter
            spelled.add(name + "<letter>")
        else:
            spelled.add(name)
    return spelled


def control_file_words() -> set[str]:
    """The control file's keywords and its BBSTYPE words."""
    text = (source_root() / "config" / "control_lines.cpp").read_text()
    return set(re.findall(r'^\s*\{"([A-Z0-9]+)",', text, re.MULTILINE))
