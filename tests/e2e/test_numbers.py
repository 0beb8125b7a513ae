"""Numbers too large for their field, as a sysop or a board writes them by
mistake: the real talok holds each at the end of its field's range, so a
caller never loses the call to a number that wrapped round or read as 0."""

import re

import pytest

from harness import (LOCAL_CONFIG, SCREEN_FILE, Board, Door, Pty, description_bytes,
                     fill_form, log_on, wait_for_form)

STATUS_ROW = 25

DESCRIPTION = ["A file sent near the end of time", "", "its second line"]

RBBS_CONFIG = """\
BBSTYPE RBBS
SYSOPFIRST Jane
SYSOPLAST Doe
"""


def dorinfo(graphics="2", minutes="45"):
    return ["THE TEST BOARD", "JANE", "DOE", "COM1", "19200 BAUD,N,8,1", "0", "JOHN",
            "PUBLIC", "Springfield", graphics, "100", minutes]


def door_sys(minutes):
    return ["COM1:", "19200", "8", "1", "19200", "Y", "Y", "Y", "Y", "John Public",
            "Springfield, IL", "555-1234", "555-5678", "SECRET", "100", "12", "01/15/94",
            "2700", minutes, "GR", "23", "Y"]


def expect_status_row(terminal, caller_name, minutes):
    """The status row names the caller and counts down from these minutes.
    The countdown starts at column 74: five digits of minutes leave room for
    one digit of the seconds."""
    terminal.wait_for_row(STATUS_ROW, caller_name)
    status = terminal.row(STATUS_ROW).rstrip()
    clock = re.search(r"(\d+):\d\d?$", status)
    assert clock is not None, status
    assert int(clock.group(1)) in (minutes - 1, minutes), status


def test_a_maxtime_beyond_32_bits_is_the_largest_limit(tmp_path):
    # Read as 0 minutes, the limit ended the call as soon as the form was up.
    board = Board(tmp_path, config=LOCAL_CONFIG + "MAXTIME 99999999999\n")
    board.write_screen_file(1, SCREEN_FILE)
    console = Pty()
    modes = console.modes()
    with Door(["/L", "/N1", board.drop_switch()], cwd=board.root, env=board.env(),
              stdio=console) as door:
        log_on(console)
        wait_for_form(console)
        expect_status_row(console, "JANE DOE", 120)  # the local logon's minutes, uncut
        fill_form(console, DESCRIPTION)
        console.type("Y")
        door.assert_exits(0)
    assert console.modes() == modes
    console.close()
    assert board.file_id(1) == description_bytes(DESCRIPTION)


MINUTES_CASES = [
    # (case, BBSTYPE, drop file, its lines, MAXTIME line, the minutes shown)
    ("DORINFO minutes 4294967296, MAXTIME as given", "RBBS", "DORINFO1.DEF",
     dorinfo(minutes="4294967296"), "", 999),
    ("DORINFO minutes 4294967296, MAXTIME 99999999999", "RBBS", "DORINFO1.DEF",
     dorinfo(minutes="4294967296"), "MAXTIME 99999999999\n", 32767),
    ("DORINFO minutes 40000", "RBBS", "DORINFO1.DEF", dorinfo(minutes="40000"),
     "MAXTIME 65535\n", 32767),
    ("DOOR.SYS minutes 4294967296", "DOORSYS", "DOOR.SYS", door_sys("4294967296"), "", 999),
    ("DOOR.SYS minutes 99999999999", "DOORSYS", "DOOR.SYS", door_sys("99999999999"),
     "MAXTIME 99999999999\n", 32767),
]


@pytest.mark.parametrize("case,bbstype,name,lines,maxtime,minutes", MINUTES_CASES,
                         ids=[case[0] for case in MINUTES_CASES])
def test_minutes_beyond_their_field_are_the_most_it_holds(tmp_path, case, bbstype, name,
                                                          lines, maxtime, minutes):
    # Read as 0 (or as the low 16 bits, 40000 as -25536), the minutes ended
    # the call as soon as the form was up.
    board = Board(tmp_path, config=RBBS_CONFIG.replace("RBBS", bbstype) + maxtime)
    board.write_screen_file(1, SCREEN_FILE)
    board.write_drop(name, lines)
    caller = Pty(encoding="cp437")
    console = Pty()
    with Door(["/N1", board.drop_switch()], cwd=board.root,
              env=board.env(TALOK_CONSOLE=console.path), stdio=caller) as door:
        wait_for_form(caller)
        expect_status_row(console, "JOHN PUBLIC", minutes)
        fill_form(caller, DESCRIPTION)
        caller.type("Y")
        door.assert_exits(0)
    caller.close()
    console.close()
    assert board.file_id(1) == description_bytes(DESCRIPTION)


GRAPHICS_CASES = [
    # (graphics line, an ANSI caller)
    ("$7FFFFFFF", True),
    ("2147483647", True),
    ("99999999999", True),
    ("-2", False),  # below "no graphics" is no graphics, not the highest mode
]


@pytest.mark.parametrize("graphics,ansi", GRAPHICS_CASES,
                         ids=[case[0] for case in GRAPHICS_CASES])
def test_the_largest_graphics_number_is_an_ansi_caller(tmp_path, graphics, ansi):
    # Only an ANSI caller is asked for its character set: a UTF-8 terminal
    # that answers gets the screen file's box in UTF-8.
    board = Board(tmp_path, config=RBBS_CONFIG)
    board.write_screen_file(1, b"\x1b[0m\x1b[2J\x1b[20;10H\xc9\xcd\xbb")
    board.write_drop("DORINFO1.DEF", dorinfo(graphics=graphics))
    caller = Pty(encoding="utf-8", answers_reports=True)
    console = Pty()
    with Door(["/N1", board.drop_switch()], cwd=board.root,
              env=board.env(TALOK_CONSOLE=console.path, TALOK_CHARSET=None),
              stdio=caller) as door:
        wait_for_form(caller)
        raw = caller.received()
        assert (b"\x1b[6n" in raw) == ansi
        if ansi:
            assert caller.row(20)[9:12] == "╔═╗"
        else:
            assert b"\xc9\xcd\xbb" in raw
        fill_form(caller, DESCRIPTION)
        caller.type("Y")
        door.assert_exits(0)
        assert "runtime error" not in door.stderr_text()
    caller.close()
    console.close()
    assert board.file_id(1) == description_bytes(DESCRIPTION)


@pytest.mark.parametrize("switch", ["/N4294967296", "/N99999999999"])
def test_a_node_beyond_32_bits_is_no_node(tmp_path, switch):
    # Read as 0, such a node became node 1 and wrote node 1's description.
    board = Board(tmp_path, config=RBBS_CONFIG)
    board.write_screen_file(1, SCREEN_FILE)
    board.write_drop("DORINFO1.DEF", dorinfo())
    board.file_id_path(1).write_bytes(b"node 1's file\r\n")
    caller = Pty(encoding="cp437")
    console = Pty()
    with Door([switch, board.drop_switch()], cwd=board.root,
              env=board.env(TALOK_CONSOLE=console.path), stdio=caller) as door:
        console.wait_for_text("ERROR: Invalid node number")
        door.assert_exits(1)
        assert "ERROR: Invalid node number" in door.stderr_text()
    assert caller.received() == b""
    caller.close()
    console.close()
    assert board.file_id(1) == b"node 1's file\r\n"
