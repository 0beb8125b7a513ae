"""The inactivity limit on the real binary: a remote caller on standard input
and output who stops typing, the sysop watching on a console of its own, and
the real clock. One call covers the warning, a key that starts the count
again, and the end ten seconds after the last key."""

import time

from harness import Board, Door, Pty, wait_for_form

CONFIG = """\
BBSTYPE RBBS
SYSOPFIRST Jane
SYSOPLAST Doe
BBSNAME The Test Board
INACTIVITY 10
"""

WARNING = "No key for a while: the call ends in"
ENDED = "No key was pressed: the call has ended for inactivity."
NOTICE_ROW = 16
LINE_ONE_ROW = 4


def test_a_caller_who_stops_typing_is_warned_and_the_call_ends_ten_seconds_after_the_last_key(
        tmp_path):
    board = Board(tmp_path, config=CONFIG)
    board.write_drop("DORINFO1.DEF", [
        "The Test Board", "JANE", "DOE", "COM1", "19200 BAUD,N,8,1", "0",
        "John", "Caller", "Springfield", "2", "100", "30"])
    caller = Pty(encoding="cp437")
    console = Pty()
    env = board.env(TALOK_CONSOLE=console.path)
    with caller, console, Door([board.drop_switch(), "/N1"], cwd=board.root, env=env,
                               stdio=caller) as door:
        wait_for_form(caller)
        caller.type("half")
        caller.wait_for_text(":half")
        first_key = time.monotonic()

        # Half way, on both screens, with the cursor back after what was typed.
        caller.wait_for_row(NOTICE_ROW, WARNING, timeout=8)
        warned = time.monotonic() - first_key
        assert warned >= 4.9, f"warned after {warned:.1f}s"
        assert "unless you press a key." in caller.row(NOTICE_ROW)
        caller.wait_for_cursor(6, LINE_ONE_ROW)
        console.wait_for_row(NOTICE_ROW, WARNING)
        assert door.running()

        # A key at 7 s takes the warning away and starts the count again.
        time.sleep(max(0.0, first_key + 7 - time.monotonic()))
        caller.type("x")
        last_key = time.monotonic()
        caller.wait_for_text(":halfx")
        caller.wait_for_gone(WARNING)

        time.sleep(max(0.0, last_key + 9 - time.monotonic()))
        assert door.running(), "the call ended before ten seconds without a key"
        while door.running() and time.monotonic() < last_key + 15:
            time.sleep(0.02)
        ended = time.monotonic() - last_key
        assert ended <= 11.5, f"the call ended {ended:.1f}s after the last key"
        door.assert_exits(0)
        caller.wait_for_row(NOTICE_ROW, ENDED)
        # The end leaves the sysop's picture one row up, the cursor below it.
        console.wait_for_text(ENDED)
        assert caller.row(LINE_ONE_ROW).rstrip() == ":halfx"
    assert board.file_id(1) is None
