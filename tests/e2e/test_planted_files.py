"""The description file on the real binary, against somebody who may write
into the board's TEMP folder: whatever is planted under a name the door
could be expected to use (FILE_ID.<node> once the call has started, or the
name of an earlier version's temporary file) is never written to, and
FILE_ID.<node> ends up whole and the door's alone. What a killed door left
is removed by the next call on that node."""

import os
import stat

import pytest

from harness import Board, Door, Pty, description_bytes, fill_form, log_on

LINES = ["A SMALL UTILITY", "", "FOR TESTS"]
PLANTED = b"the planter's own bytes\n"


def planted_names(pid):
    # FILE_ID.1 itself, and the temporary names an earlier version used.
    return ["FILE_ID.1", f".talok-{pid}-1.tmp", f".talok-{pid}-2.tmp"]


class Planter:
    """Plants one kind of file under each name and says afterwards whether
    it was left alone."""

    def __init__(self, kind, root):
        self.kind = kind
        self.target = root / "target"
        self.target.write_bytes(PLANTED)
        self.held = {}

    def plant(self, path):
        if self.kind == "a FIFO":
            os.mkfifo(path)
        elif self.kind == "a hard link":
            os.link(self.target, path)
        else:  # a file created and held open for writing
            fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o666)
            os.write(fd, PLANTED)
            self.held[path.name] = fd

    def check_left_alone(self, path):
        if self.kind == "a FIFO":
            assert stat.S_ISFIFO(os.lstat(path).st_mode)
        else:
            assert path.read_bytes() == PLANTED
        assert self.target.read_bytes() == PLANTED

    def write_through_held(self, name):
        """What the holder of a planted file writes now goes to that file."""
        if name in self.held:
            os.lseek(self.held[name], 0, os.SEEK_SET)
            os.write(self.held[name], b"REWRITTEN BY THE PLANTER\r\n")

    def close(self):
        for fd in self.held.values():
            os.close(fd)


@pytest.mark.parametrize("kind", ["a FIFO", "a hard link", "a file held open"])
def test_a_file_planted_under_any_predictable_name_is_left_alone(tmp_path, kind):
    board = Board(tmp_path)
    temp = board.drop / "TEMP"
    planter = Planter(kind, board.root)
    try:
        with Pty() as console, Door(["/L", "/N1", board.drop_switch()], cwd=board.root,
                                    env=board.env(), stdio=console) as door:
            log_on(console)
            names = planted_names(door.pid)
            fill_form(console, LINES)  # the call has started: FILE_ID.1 was removed
            for name in names:
                planter.plant(temp / name)
            console.type("Y")
            door.assert_exits(0)
        for name in names[1:]:
            planter.check_left_alone(temp / name)
        planter.write_through_held("FILE_ID.1")
        description = temp / "FILE_ID.1"
        info = os.lstat(description)
        assert stat.S_ISREG(info.st_mode)
        assert info.st_nlink == 1, "nobody else holds a name for it"
        assert description.read_bytes() == description_bytes(LINES)
        assert planter.target.read_bytes() == PLANTED
        assert sorted(p.name for p in temp.iterdir()) == sorted(names), "no file of ours is left"
    finally:
        planter.close()


def test_what_a_killed_door_left_goes_when_the_next_call_on_the_node_starts(tmp_path):
    board = Board(tmp_path)
    temp = board.drop / "TEMP"
    left = temp / ".talok-FILE_ID.1-0123456789abcdef.tmp"
    left.write_bytes(b"HALF A DESCRIPT")
    other_node = temp / ".talok-FILE_ID.2-0123456789abcdef.tmp"
    other_node.write_bytes(b"NODE 2 IS WRITING")
    with Pty() as console, Door(["/L", "/N1", board.drop_switch()], cwd=board.root,
                                env=board.env(), stdio=console) as door:
        log_on(console)
        fill_form(console, LINES)
        assert not left.exists()
        assert other_node.read_bytes() == b"NODE 2 IS WRITING", "another node's is not touched"
        console.type("Y")
        door.assert_exits(0)
    assert sorted(p.name for p in temp.iterdir()) == sorted(["FILE_ID.1", other_node.name])
