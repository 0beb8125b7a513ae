"""The caller's time on the real binary: a call that has no time at the start
ends at start-up with a line that says where the time went, before the caller
sees anything; a call whose time runs out is told at 2 minutes and at 1 minute
left on both screens, the row the notice took put back, and hears that the
time is up before the call ends.

The minutes pass quickly through the sysop's F8, which takes five minutes off
at a time, from a small MAXTIME: no clock is sped up."""

import pytest

from harness import Board, Door, Pty, wait_for_form

DOOR32_CONFIG = "BBSTYPE DOOR32\nSYSOPFIRST Jane\nSYSOPLAST Doe\nBBSNAME The Test Board\n"
RBBS_CONFIG = "BBSTYPE RBBS\nSYSOPFIRST Jane\nSYSOPLAST Doe\nBBSNAME The Test Board\n"


def door32_sys(minutes):
    """A caller on standard input and output; None leaves the minutes line out
    and the file ends there."""
    lines = ["2", "-1", "38400", "Test Board 1.0", "17", "John Q Public", "jqp", "100"]
    if minutes is None:
        return lines
    return lines + [minutes, "1", "1"]


def dorinfo(minutes):
    return ["THE TEST BOARD", "JANE", "DOE", "COM1", "19200 BAUD,N,8,1", "0", "JOHN",
            "PUBLIC", "Springfield", "1", "100", str(minutes)]


# -- no time at the start ------------------------------------------------------

NO_TIME_CASES = {
    "DOOR32.SYS with 0 minutes": (
        DOOR32_CONFIG, "DOOR32.SYS", door32_sys("0"),
        "ERROR: DOOR32.SYS gives the caller no time: 0 minutes"),
    "DOOR32.SYS with -5 minutes": (
        DOOR32_CONFIG, "DOOR32.SYS", door32_sys("-5"),
        "ERROR: DOOR32.SYS gives the caller no time: -5 minutes"),
    "DOOR32.SYS without a minutes line": (
        DOOR32_CONFIG, "DOOR32.SYS", door32_sys(None),
        "ERROR: DOOR32.SYS gives the caller no time: 0 minutes"),
    "MAXTIME 0 with DOOR32.SYS": (
        DOOR32_CONFIG + "MAXTIME 0\n", "DOOR32.SYS", door32_sys("45"),
        "ERROR: MAXTIME 0 leaves the caller no time"),
    "MAXTIME 0 with DORINFO1.DEF": (
        RBBS_CONFIG + "MAXTIME 0\n", "DORINFO1.DEF", dorinfo(45),
        "ERROR: MAXTIME 0 leaves the caller no time"),
}


@pytest.mark.parametrize("case", list(NO_TIME_CASES))
def test_no_time_at_the_start_ends_the_door_at_start_up_saying_so(tmp_path, case):
    config, name, lines, message = NO_TIME_CASES[case]
    board = Board(tmp_path, config=config)
    board.write_drop(name, lines)
    with Pty(encoding="cp437") as caller, Pty() as console:
        with Door(["/N1", board.drop_switch()], cwd=board.root,
                  env=board.env(TALOK_CONSOLE=console.path), stdio=caller) as door:
            console.wait_for_text(message)
            door.assert_exits(0)
            assert message in door.stderr_text().splitlines(), door.stderr_text()
        # Neither the form nor a byte of the door's reached the caller.
        assert caller.received() == b""
        assert console.find_text("Description") is None
