"""Starting talok the ways the README gives, each proven with the real
telnet client as the caller: socat, systemd socket activation and inetd
handing talok the caller's TCP socket on standard input and output (talok
speaks telnet itself), telnetd giving it a pty (telnetd speaks telnet, talok
does not), and a board that hands talok the socket it accepted through
DOOR32.SYS.

Every recipe must give the form in colour, the caller's typing echoed once,
no telnet command on either screen or in the description, the caller's name
on the sysop's status row, the description exactly as typed, and talok's
end with exit code 0 where the recipe lets the exit code be seen."""

import os
import pwd
import shlex
import socket
import stat

import pytest

from harness import (CONFIRM_ROW, CONFIRM_TEXT, FORM_FIRST_ROW, SCREEN_FILE, Board, Door, Listener,
                     Pty, TelnetCaller, default_env, description_bytes, source_root,
                     talok_binary, tool_path, wait_for_form, wait_for_prompt)

CONFIG = """\
BBSTYPE DOOR32
SYSOPFIRST Jane
SYSOPLAST Doe
BBSNAME The Test Board
"""

# The backdrop clears the client's own lines away and shows CP437 glyphs
# (a box and the four blocks), which must cross the telnet line unchanged.
BACKDROP = SCREEN_FILE + (b"\x1b[21;10H\xc9\xcd\xcd\xcd\xbb\x1b[22;10H\xba\xdb\xb2\xb1\xba"
                          b"\x1b[23;10H\xc8\xcd\xcd\xcd\xbc\xb0")
BACKDROP_ROWS = {21: "╔═══╗", 22: "║█▓▒║", 23: "╚═══╝░"}

# What a telnet command would look like on a CP437 screen had it got
# through as text: IAC (255) and the verbs WILL, WONT, DO, DONT, SB (251 to
# 254, 250), and the replacement character of a byte that did not decode.
TELNET_GLYPHS = "\xa0√ⁿ²■·\ufffd"

# The script a board-less set-up starts per connection (the README's
# "Without a board"), and the name its DOOR32.SYS gives the caller.
SCRIPT = source_root() / "demo" / "talok-telnet"
SCRIPT_CALLER = "TELNET CALLER"

TYPED = "abc"
MORE_LINES = ["a second line", "", "and a fourth"]


def talok_folder(tmp_path):
    """The folder the script is given: TALOK.CFG, the backdrop, and talok
    itself (the script looks along PATH, this folder first)."""
    board = Board(tmp_path / "talok", config=CONFIG)
    folder = board.cfg
    board.write_screen_file(1, BACKDROP, folder=folder)
    (folder / "talok").symlink_to(talok_binary())
    return folder


def descriptions(folder):
    return sorted((folder / "descriptions").glob("*.txt"))


def assert_no_telnet_on(terminal):
    # IAC is never text on the caller's line, in CP437 or UTF-8, not even
    # before the backdrop clears the screen.
    assert b"\xff" not in terminal.received(), terminal.received()
    screen = "\n".join(terminal.rows())
    for glyph in TELNET_GLYPHS:
        assert glyph not in screen, f"{glyph!r} on the screen:\n{terminal.dump()}"


def assert_form_in_colour(caller):
    wait_for_form(caller)
    for row, text in BACKDROP_ROWS.items():
        caller.wait_for_row(row, " " * 9 + text)
    column, row = caller.wait_for_text("TaLoK")
    assert any(cell.fg != 7 or cell.bg != 0 for cell in caller.cells(column, row, 5)), (
        "the banner is not in colour:\n" + caller.dump())


def describe(caller, console, caller_name):
    """The caller sees the form, types a line and the rest, and accepts;
    the sysop's console (when there is one) watches."""
    assert_form_in_colour(caller)
    caller.type(TYPED)
    row = FORM_FIRST_ROW
    caller.wait_for_row(row, ":" + TYPED)
    # Echoed once: by the door, never by the client as well.
    assert caller.row(row) == (":" + TYPED).ljust(80), caller.dump()
    if console is not None:
        console.wait_for_row(25, caller_name)
        console.wait_for_row(row, ":" + TYPED)
        assert_no_telnet_on(console)
    assert_no_telnet_on(caller)
    caller.enter()
    for number, text in enumerate(MORE_LINES, start=2):
        wait_for_prompt(caller, number)
        caller.type(text)
        caller.enter()
    for number in range(2 + len(MORE_LINES), 11):
        wait_for_prompt(caller, number)
        caller.enter()
    caller.wait_for_row(CONFIRM_ROW, CONFIRM_TEXT.strip())
    assert_no_telnet_on(caller)
    caller.type("Y")


EXPECTED = description_bytes([TYPED] + MORE_LINES)


def console_env(console, **extra):
    return default_env(TALOK_CONSOLE=console.path, **extra)


# --------------------------------------------------------------------------
# The caller's socket on talok's standard input and output


def socat(folder, env):
    socat_path = tool_path("socat", "socat")
    return Listener(lambda port: [
        socat_path, "-d", "-d", "-d",
        f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr,fork",
        f"EXEC:{SCRIPT} {folder},nofork"],
        ready=r"listening on AF=2 127\.0\.0\.1:(\d+)", choose_port=True, env=env)


def socket_activation(folder, env):
    activate = tool_path("systemd-socket-activate", "systemd")
    # It passes on only the variables named with -E, as a unit's
    # Environment= lines do.
    passed = [f"--setenv={name}" for name in env]
    return Listener(lambda port: [activate, "-l", f"127.0.0.1:{port}", "--inetd", "-a",
                                  *passed, SCRIPT, folder],
                    ready=r"Listening on 127\.0\.0\.1:(\d+)", env=env)


def inetd(folder, env):
    server = tool_path("inetutils-inetd", "inetutils-inetd")
    user = pwd.getpwuid(os.getuid()).pw_name

    def argv(port):
        config = folder.parent / "inetd.conf"
        config.write_text(f"127.0.0.1:{port} stream tcp nowait {user} {SCRIPT} "
                          f"talok-telnet {folder}\n")
        return [server, "-d", "-p", folder.parent / "inetd.pid", config]

    return Listener(argv, ready=r"ADD : 127\.0\.0\.1:(\d+) .*\nregistered ",
                    in_use="bind failed", env=env)


# How each listener tells the exit code of what it started.
EXIT_CODES = {
    socat: (r"child \d+ exited with status (\d+)", int),
    socket_activation: (r"Child \d+ died with code (\d+)", int),
    inetd: (r"\d+ reaped, status (\S+)", lambda status: int(status, 0) >> 8),
}


@pytest.mark.parametrize("listen", [socat, socket_activation, inetd],
                         ids=["socat", "systemd socket activation", "inetd"])
def test_talok_on_the_callers_socket(tmp_path, listen):
    folder = talok_folder(tmp_path)
    with Pty() as console, listen(folder, console_env(console)) as listener:
        with TelnetCaller(listener.port) as caller:
            describe(caller, console, SCRIPT_CALLER)
            assert caller.wait_closed() == 0
        pattern, decode = EXIT_CODES[listen]
        assert decode(listener.wait_for_log(pattern).group(1)) == 0, listener.log_text()
    [description] = descriptions(folder)
    assert description.read_bytes() == EXPECTED
    assert list((folder / "calls").iterdir()) == [], "the call's folder is left behind"


def test_a_utf8_caller_found_out_through_telnet(tmp_path):
    folder = talok_folder(tmp_path)
    with Pty() as console, socket_activation(folder, console_env(console, TALOK_CHARSET=None)) \
            as listener:
        with TelnetCaller(listener.port, encoding="utf-8", answers_reports=True) as caller:
            describe(caller, console, SCRIPT_CALLER)
            raw = caller.received()
            assert b"\xe2\x95\x94" in raw and b"\xc9" not in raw, "box drawn in CP437"
            assert caller.wait_closed() == 0
        assert int(listener.wait_for_log(EXIT_CODES[socket_activation][0]).group(1)) == 0
    [description] = descriptions(folder)
    assert description.read_bytes() == EXPECTED


# --------------------------------------------------------------------------
# telnetd: the caller on the pty it gives


def telnetd(tmp_path, folder, console):
    """telnetd per connection, running the README's login program: setpriv
    (to the test's own user here, to the board's user on a real system)
    and the script. telnetd passes only TERM on, so a wrapper of the test's
    puts the test's settings back first."""
    if os.geteuid() != 0:
        pytest.skip("telnetd runs only as root (it sets up the caller's pty)")
    activate = tool_path("systemd-socket-activate", "systemd")
    daemon = tool_path("telnetd", "inetutils-telnetd")
    setpriv = tool_path("setpriv", "util-linux")
    wrapper = tmp_path / "test-settings"
    settings = " ".join(shlex.quote(f"{name}={value}")
                        for name, value in console_env(console).items() if name != "TERM")
    wrapper.write_text(f'#!/bin/sh\nexec env {settings} "$@"\n')
    wrapper.chmod(wrapper.stat().st_mode | stat.S_IXUSR)
    login = (f"{wrapper} {setpriv} --reuid={os.getuid()} --regid={os.getgid()} --init-groups "
             f"{SCRIPT} {folder}")
    return Listener(lambda port: [activate, "-l", f"127.0.0.1:{port}", "--inetd", "-a",
                                  daemon, "-h", "-E", login],
                    ready=r"Listening on 127\.0\.0\.1:(\d+)", env=default_env())


def test_talok_under_telnetd(tmp_path):
    folder = talok_folder(tmp_path)
    with Pty() as console, telnetd(tmp_path, folder, console) as listener:
        with TelnetCaller(listener.port) as caller:
            describe(caller, console, SCRIPT_CALLER)
            # telnetd's exit code is its own; that talok ended shows in the
            # connection closing and the script tidying up after it.
            caller.wait_closed()
    [description] = descriptions(folder)
    assert description.read_bytes() == EXPECTED
    assert list((folder / "calls").iterdir()) == []


# --------------------------------------------------------------------------
# A board that accepts the call and hands talok the socket in DOOR32.SYS

WILL_ECHO = b"\xff\xfb\x01"
WILL_SGA = b"\xff\xfb\x03"
DO_NAWS = b"\xff\xfd\x1f"
DOOR32_CALLER = "JOHN CALLER"


def door32_sys(handle):
    return ["2", str(handle), "38400", "Test Board 1.0", "17", "John Caller", "jc", "100",
            "45", "1", "1"]


@pytest.mark.parametrize("negotiated", [WILL_ECHO + WILL_SGA + DO_NAWS, b""],
                         ids=["the board negotiated first", "the board negotiated nothing"])
def test_a_board_hands_talok_the_socket(tmp_path, negotiated):
    board = Board(tmp_path, config=CONFIG)
    board.write_screen_file(1, BACKDROP)
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as server:
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        server.settimeout(30)
        with TelnetCaller(server.getsockname()[1]) as caller, Pty() as console:
            connection, _ = server.accept()
            with connection:
                # The board's own offer; the client's answers arrive at
                # talok, which must take them as answers to its own.
                connection.sendall(negotiated)
                handle = connection.fileno()
                board.write_drop("DOOR32.SYS", door32_sys(handle))
                os.set_inheritable(handle, True)
                door = Door([board.drop_switch()], cwd=board.root, env=board.env(),
                            stdio=console, pass_fds=[handle])
            with door:
                describe(caller, console, DOOR32_CALLER)
                door.assert_exits(0)
                assert caller.wait_closed() == 0
    assert board.file_id(1) == EXPECTED


# --------------------------------------------------------------------------
# Today's keys through the real client


@pytest.mark.parametrize("way", ["socat", "telnetd"])
def test_editing_keys_through_the_telnet_client(tmp_path, way):
    folder = talok_folder(tmp_path)
    with Pty() as console:
        listener = (socat(folder, console_env(console)) if way == "socat"
                    else telnetd(tmp_path, folder, console))
        with listener, TelnetCaller(listener.port) as caller:
            wait_for_form(caller)
            row = FORM_FIRST_ROW
            caller.type("ab")
            caller.key("Backspace")  # DEL
            caller.type("c")
            for key in ("Left", "Right", "Up", "Home", "End", "F1"):
                caller.key(key)
            caller.type("d")
            caller.wait_for_row(row, ":acd")
            console.wait_for_row(row, ":acd")
            assert caller.row(row) == ":acd".ljust(80), caller.dump()
            assert caller.cursor() == (5, row)
            assert_no_telnet_on(caller)
            assert_no_telnet_on(console)
            caller.enter()
            for number in range(2, 11):
                wait_for_prompt(caller, number)
                caller.enter()
            caller.wait_for_row(CONFIRM_ROW, CONFIRM_TEXT.strip())
            caller.type("Y")
            caller.wait_closed()
    [description] = descriptions(folder)
    assert description.read_bytes() == description_bytes(["acd"])
