"""Today's boards: DOOR32.SYS names the caller's line, and a board that
writes no DORINFO file still gets its description.

A caller on a socket the board hands down gets the form on that socket
while the sysop's screen is on standard input and output; a file whose
handle the door does not hold puts the caller on standard input and output.
The node comes from the file unless the command line gives /N. With
BBSTYPE DOORSYS and no DORINFO file, what the caller typed is written."""

import contextlib
import os
import socket

import pytest

from harness import (SCREEN_FILE, Board, Door, Pty, SocketCaller, description_bytes,
                     fill_form, wait_for_form)

DESCRIPTION = ["Sent over the board's socket", "", "a second line"]


def config_for(bbstype):
    return (f"BBSTYPE {bbstype}\n"
            "SYSOPFIRST Jane\n"
            "SYSOPLAST Doe\n"
            "BBSNAME The Test Board\n")


def door32_sys(comm_type, handle, node="1"):
    return [comm_type, str(handle), "38400", "Test Board 1.0", "17", "John Q Public",
            "jqp", "100", "45", "1", node]


def door_sys(port):
    return [port, "19200", "8", "1", "19200", "Y", "Y", "Y", "Y",
            "John Q Public", "Springfield, IL", "555-1234", "555-5678",
            "SECRET", "100", "12", "01/15/94", "2700", "45", "GR", "23", "Y"]


def board_for(tmp_path, bbstype):
    board = Board(tmp_path, config=config_for(bbstype))
    board.write_screen_file(1, SCREEN_FILE)
    return board


def describe(caller, door):
    """The caller fills in the form and accepts; the door ends."""
    wait_for_form(caller)
    fill_form(caller, DESCRIPTION)
    caller.type("Y")
    door.assert_exits(0)


def test_a_caller_on_the_socket_line_2_names(tmp_path):
    # Comm type 0 although the caller is on the socket, as some boards write.
    board = board_for(tmp_path, "DOOR32")
    with SocketCaller() as caller, Pty() as console:
        board.write_drop("DOOR32.SYS", door32_sys("0", caller.door_fd))
        modes = console.modes()
        with Door([board.drop_switch()], cwd=board.root, env=board.env(), stdio=console,
                  pass_fds=[caller.door_fd]) as door:
            caller.close_door_end()
            wait_for_form(caller)
            # The sysop's screen is on standard input and output.
            wait_for_form(console)
            describe(caller, door)
        caller.wait_closed()
        assert console.modes() == modes
        assert b"Reading DOOR32.SYS" not in caller.received()
    assert board.file_id(1) == description_bytes(DESCRIPTION)


@pytest.mark.parametrize("comm_type,handle,newline", [
    ("2", -1, "\r\n"),
    ("0", 0, "\n"),
    ("2", -1, "\r"),
], ids=["telnet, handle -1, CR LF", "local type, handle 0, LF", "telnet, handle -1, CR"])
def test_a_caller_on_standard_input_and_output(tmp_path, comm_type, handle, newline):
    board = board_for(tmp_path, "DOOR32")
    board.write_drop("DOOR32.SYS", door32_sys(comm_type, handle), newline=newline)
    with Pty(encoding="cp437") as caller:
        modes = caller.modes()
        with Door([board.drop_switch()], cwd=board.root, env=board.env(),
                  stdio=caller) as door:
            describe(caller, door)
        assert caller.modes() == modes
        # Only the door's own screens reach the caller's line.
        assert b"Reading DOOR32.SYS" not in caller.received()
    assert board.file_id(1) == description_bytes(DESCRIPTION)


@pytest.mark.parametrize("switches,node", [([], 4), (["/N2"], 2)],
                         ids=["the file's node", "/N wins"])
def test_the_node_from_line_11_unless_the_command_line_gives_one(tmp_path, switches, node):
    board = board_for(tmp_path, "DOOR32")
    board.write_drop("DOOR32.SYS", door32_sys("2", -1, node="4"))
    with Pty(encoding="cp437") as caller:
        with Door([*switches, board.drop_switch()], cwd=board.root, env=board.env(),
                  stdio=caller) as door:
            describe(caller, door)
    assert board.file_id(node) == description_bytes(DESCRIPTION)
    for other in {2, 4} - {node}:
        assert board.file_id(other) is None


def test_a_door_sys_board_without_a_dorinfo_file_keeps_the_description(tmp_path):
    board = board_for(tmp_path, "DOORSYS")
    board.write_drop("DOOR.SYS", door_sys("COM1:"))
    with Pty(encoding="cp437") as caller, Pty() as console:
        env = board.env(TALOK_CONSOLE=console.path)
        with Door(["/N1", board.drop_switch()], cwd=board.root, env=env,
                  stdio=caller) as door:
            describe(caller, door)
            assert "ERROR" not in door.stderr_text()
    assert board.file_id(1) == description_bytes(DESCRIPTION)


# -- a descriptor that carries no caller --------------------------------------

def listening_tcp(stack):
    server = stack.enter_context(socket.socket(socket.AF_INET, socket.SOCK_STREAM))
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    return server.fileno(), None


def socket_end(stack, family, kind):
    return stack.enter_context(socket.socket(family, kind)).fileno(), None


def unix_pair(stack, kind):
    ours, theirs = socket.socketpair(socket.AF_UNIX, kind)
    stack.enter_context(ours)
    stack.enter_context(theirs)
    ours.setblocking(False)
    return theirs.fileno(), lambda: _nothing_on(ours.recv)


def pipe_write_end(stack):
    read_end, write_end = os.pipe()
    stack.callback(os.close, read_end)
    stack.callback(os.close, write_end)
    os.set_blocking(read_end, False)
    return write_end, lambda: _nothing_on(lambda size: os.read(read_end, size))


def regular_file(stack, tmp_path):
    handle = stack.enter_context(open(tmp_path / "a-file", "w+b"))
    return handle.fileno(), lambda: (tmp_path / "a-file").read_bytes() == b""


def _nothing_on(receive):
    try:
        return receive(4096) == b""
    except BlockingIOError:
        return True


ODD_DESCRIPTORS = {
    "a listening TCP socket": lambda stack, tmp: listening_tcp(stack),
    "an unconnected TCP socket": lambda stack, tmp: socket_end(
        stack, socket.AF_INET, socket.SOCK_STREAM),
    "a UDP socket": lambda stack, tmp: socket_end(stack, socket.AF_INET, socket.SOCK_DGRAM),
    "a Unix datagram socket": lambda stack, tmp: unix_pair(stack, socket.SOCK_DGRAM),
    "a Unix seqpacket socket": lambda stack, tmp: unix_pair(stack, socket.SOCK_SEQPACKET),
    "a pipe": lambda stack, tmp: pipe_write_end(stack),
    "a regular file": lambda stack, tmp: regular_file(stack, tmp),
}


@pytest.mark.parametrize("what", list(ODD_DESCRIPTORS))
def test_a_descriptor_that_carries_no_caller_ends_the_door_saying_what_it_is(tmp_path, what):
    # Such a descriptor gave a call that dropped at once ("Carrier Dropped")
    # or waited for the inactivity limit with nobody on it.
    board = board_for(tmp_path, "DOOR32")
    with contextlib.ExitStack() as stack:
        fd, nothing_sent = ODD_DESCRIPTORS[what](stack, tmp_path)
        os.set_inheritable(fd, True)
        board.write_drop("DOOR32.SYS", door32_sys("2", fd))
        message = f"ERROR: DOOR32.SYS: no caller on descriptor {fd}, {what}"
        with Pty(encoding="cp437") as stdio, Pty() as console:
            with Door([board.drop_switch()], cwd=board.root,
                      env=board.env(TALOK_CONSOLE=console.path), stdio=stdio,
                      pass_fds=[fd]) as door:
                console.wait_for_text(message)
                door.assert_exits(1)
                assert message in door.stderr_text().splitlines()
                assert b"\x07\x07" in console.received()
            # Nothing was written to a line: not to the descriptor, nor to
            # standard input and output, which may be a caller's.
            assert stdio.received() == b""
            if nothing_sent is not None:
                assert nothing_sent()
    assert board.file_id(1) is None


@pytest.mark.parametrize("handle", [3, 5, 200],
                         ids=["3, the door's own first", "5, the door's own too", "200"])
def test_a_descriptor_not_handed_down_still_puts_the_caller_on_standard_input_and_output(
        tmp_path, handle):
    # Nothing is handed down; the door opens its own descriptors on the low
    # numbers at load, and those carry no call the board meant.
    board = board_for(tmp_path, "DOOR32")
    board.write_drop("DOOR32.SYS", door32_sys("2", handle))
    with Pty(encoding="cp437") as caller:
        with Door([board.drop_switch()], cwd=board.root, env=board.env(),
                  stdio=caller) as door:
            describe(caller, door)
            assert "ERROR" not in door.stderr_text()
    assert board.file_id(1) == description_bytes(DESCRIPTION)
