"""What a hostile caller or a hostile file can make talok send where the
sysop looks, on the real binary: a flood of bells in chat rings the sysop's
terminal a few times a second, not once a bell; and text quoted from the
control file or the drop path reaches the board's log on standard error
(a pipe or a regular file) as printable text, every control, C1 control and
byte that is not well-formed UTF-8 shown escaped."""

import os
import time

import pytest

from harness import Board, Door, Pty, log_on, talok_binary, wait_for_form

BELL = b"\x07"
BANNER = "The SYSOP wants to chat with you."
MARKER = "\u00bb"  # character 175 of code page 437, which opens a chat row
F2 = b"\x1bOQ"

REMOTE_CONFIG = "BBSTYPE RBBS\r\nSYSOPFIRST Jane\r\nSYSOPLAST Doe\r\n"
DORINFO = ["THE TEST BOARD", "JANE", "DOE", "COM1", "38400 BAUD,N,8,1", "0",
           "JOHN", "CALLER", "TOWN", "2", "100", "60"]

FLOOD_BELLS = 10_000
FLOOD_SECONDS = 2.0
FLOOD_CHUNKS = 40
MOST_BELLS_A_SECOND = 10


# --------------------------------------------------------------------------
# Bells in chat


def test_a_bell_flood_in_chat_rings_the_sysop_a_few_times_a_second(tmp_path):
    board = Board(tmp_path, config=REMOTE_CONFIG)
    board.write_drop("DORINFO1.DEF", DORINFO)
    with Pty(encoding="cp437") as caller, Pty() as console, \
            Door(["/N1", board.drop_switch()], cwd=board.root,
                 env=board.env(TALOK_CONSOLE=console.path), stdio=caller) as door:
        wait_for_form(caller)
        console.wait_for_row(25, "JOHN CALLER")
        console.send(F2)
        caller.wait_for_row(19, BANNER)
        console.wait_for_row(20, MARKER)
        console.catch_up()
        caller.catch_up()
        console_start = len(console.received())
        caller_start = len(caller.received())

        # 10,000 bells in two seconds, in even chunks on a fixed schedule.
        chunk = BELL * (FLOOD_BELLS // FLOOD_CHUNKS)
        started = time.monotonic()
        for n in range(FLOOD_CHUNKS):
            caller.send(chunk)
            pause = started + (n + 1) * FLOOD_SECONDS / FLOOD_CHUNKS - time.monotonic()
            if pause > 0:
                time.sleep(pause)
        caller.type("end")
        console.wait_for_row(20, MARKER + "end", timeout=120)
        console.catch_up()
        elapsed = time.monotonic() - started

        rung = console.received()[console_start:].count(BELL)
        assert rung <= MOST_BELLS_A_SECOND * elapsed, \
            f"{rung} bells in {elapsed:.2f}s on the sysop's terminal"
        assert rung >= 1, "the sysop's terminal never rang"
        # The caller's own screen gets every bell it sent echoed, as before.
        caller.wait_for(lambda: caller.received()[caller_start:].count(BELL) >= FLOOD_BELLS,
                        "every bell echoed to the caller", timeout=60)
        assert caller.received()[caller_start:].count(BELL) == FLOOD_BELLS
        console.send(b"\x1b")
        caller.wait_for(lambda: caller.row(19).strip() == "", "the chat closed")
        assert door.running()
