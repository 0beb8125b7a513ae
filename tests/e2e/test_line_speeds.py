"""The speed the serial line runs at: the drop file's speed, or LOCKBAUD,
through either driver, set on a pty named as the caller's serial device."""

import termios

import pytest

from harness import Board, Door, Pty, wait_for_form

CONFIG = """\
BBSTYPE RBBS
SYSOPFIRST Jane
SYSOPLAST Doe
{extra}"""


def dorinfo(speed):
    return ["The Test Board", "JANE", "DOE", "COM2", f"{speed} BAUD,N,8,1", "0", "John",
            "Caller", "Springfield", "2", "100", "30"]


@pytest.mark.parametrize("driver, speed, lock, line_speed", [
    (driver, speed, lock, line_speed)
    for driver in ("internal", "fossil")
    for speed, lock, line_speed in [
        (57600, None, termios.B57600),
        (115200, None, termios.B115200),
        (2400, 115200, termios.B115200),  # LOCKBAUD wins over the drop file
        (9600, None, termios.B9600),
    ]] + [
    # The FOSSIL is asked for 76800, which the host has no rate for: the next
    # above. The UART's divisor for it rounds to 2, which is 57600.
    ("fossil", 76800, None, termios.B115200),
    ("internal", 76800, None, termios.B57600),
])
def test_the_line_runs_at_the_calls_speed(tmp_path, driver, speed, lock, line_speed):
    extra = ("FOSSIL\n" if driver == "fossil" else "") + (f"LOCKBAUD {lock}\n" if lock else "")
    board = Board(tmp_path, config=CONFIG.format(extra=extra))
    board.write_drop("DORINFO1.DEF", dorinfo(speed))
    with Pty(encoding="cp437") as caller, Pty() as console:
        env = board.env(TALOK_COM2=caller.path)
        with Door([board.drop_switch(), "/N1"], cwd=board.root, env=env, stdio=console) as door:
            wait_for_form(caller)
            assert caller.modes()[5] == line_speed
            door.signal(15)
            door.assert_exits(0)


def test_a_speed_between_two_host_rates_runs_at_the_one_above(tmp_path):
    # 14400 has a divisor of its own on the UART, but no host rate: 19200,
    # never the 9600 that would hold the caller's modem back.
    board = Board(tmp_path, config=CONFIG.format(extra=""))
    board.write_drop("DORINFO1.DEF", dorinfo(14400))
    with Pty(encoding="cp437") as caller, Pty() as console:
        env = board.env(TALOK_COM2=caller.path)
        with Door([board.drop_switch(), "/N1"], cwd=board.root, env=env, stdio=console) as door:
            wait_for_form(caller)
            assert caller.modes()[5] == termios.B19200
            door.signal(15)
            door.assert_exits(0)
