"""The libraries a door maps: the terminfo library, which draws the sysop's
terminal, only when the door has one. Most doors run behind a board with no
console, and an idle door keeps what each library maps for the whole call."""

import os
import signal

import pytest

from harness import Board, Door, Pty, wait_for_form

DORINFO = ["THE TEST BOARD", "JANE", "DOE", "COM1", "38400 BAUD,N,8,1", "0",
           "JOHN", "CALLER", "TOWN", "2", "100", "60"]


def mapped_libraries(pid):
    with open(f"/proc/{pid}/maps") as maps:
        return {os.path.basename(line.split()[5]) for line in maps
                if len(line.split()) > 5 and ".so" in line.split()[5]}


def terminfo_mapped(pid):
    return any(name.startswith("libtinfo") or name.startswith("libncurses")
               for name in mapped_libraries(pid))


@pytest.mark.parametrize("console", ["none", "a sysop's terminal"])
def test_the_terminfo_library_is_mapped_only_for_a_sysops_terminal(tmp_path, console):
    board = Board(tmp_path, config="BBSTYPE RBBS\r\n")
    board.write_drop("DORINFO1.DEF", DORINFO)
    with Pty(encoding="cp437") as caller, Pty() as sysop:
        setting = "none" if console == "none" else sysop.path
        with Door(["/N1", board.drop_switch()], cwd=board.root,
                  env=board.env(TALOK_CONSOLE=setting), stdio=caller) as door:
            wait_for_form(caller)
            if console != "none":
                sysop.wait_for_row(25, "JOHN CALLER")
            assert terminfo_mapped(door.pid) == (console != "none"), \
                sorted(mapped_libraries(door.pid))
            door.signal(signal.SIGTERM)
            door.assert_exits(0)
