"""Where TALOK.CFG stands decides when the screen files are looked for, never
which ones are found: with TALOK.CFG in the current folder under its own
name the door starts before the folders along PATH are read, and the
backdrop is still the file a search of the current folder, then PATH, finds
in any case."""
import shutil

import pytest

from harness import Board, fill_form
from test_local_call import LocalCall

CASES = [
    # (case, config's name in the current folder or None for the cfg folder
    #  on PATH, {file name: folder}, the text shown)
    ("config here, the screen file on PATH", "TALOK.CFG",
     {"talok.an4": "cfg"}, "on PATH"),
    ("config here, the screen file here in another case before PATH", "TALOK.CFG",
     {"TALOK.AN4": "here", "talok.an4": "cfg"}, "here"),
    ("config here, the screen file on PATH in another case", "TALOK.CFG",
     {"Talok.An4": "cfg"}, "on PATH"),
    ("config here in another case, the screen file on PATH", "talok.cfg",
     {"talok.an4": "cfg"}, "on PATH"),
    ("config on PATH, the screen file here", None, {"talok.an4": "here"}, "here"),
]


def showing(text):
    return b"\x1b[0m\x1b[2J\x1b[22;5H" + text.encode() + b"\x1b[0m"


@pytest.mark.parametrize("case,config,files,shown", CASES, ids=[c[0] for c in CASES])
def test_the_backdrop_is_the_one_the_search_finds(tmp_path, case, config, files, shown):
    board = Board(tmp_path)
    if config is not None:
        shutil.move(board.cfg / "TALOK.CFG", board.root / config)
    for name, folder in files.items():
        where = board.root if folder == "here" else board.cfg
        (where / name).write_bytes(showing("here" if folder == "here" else "on PATH"))
    local = LocalCall(board)
    try:
        local.log_on()
        assert local.console.row(22)[4:].rstrip() == shown
        fill_form(local.console, ["done"])
        local.finish()
    finally:
        local.close()
