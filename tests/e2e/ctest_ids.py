"""Writes the end-to-end tests as a CMake file of one talok_e2e_test() call
per pytest test, so that ctest runs every test (every parameter of a
parametrized one too) as a test of its own, side by side with the others.

    ctest_ids.py OUTPUT.cmake FILE.py...

Each call names the test file and the rest of the test's node id
(test_name[parameter]) as bracket arguments, which keep the spaces, brackets,
slashes and semicolons of a parameter as they are. When pytest cannot collect
a file, the error goes to stderr and the exit code is 1."""

import os
import sys

import pytest


class _Ids:
    def __init__(self):
        self.items = []

    def pytest_collection_finish(self, session):
        self.items = [(str(item.path), item.nodeid.split("::", 1)[1]) for item in session.items]


def _bracket(text):
    """A CMake bracket argument holding text exactly."""
    level = 0
    # The argument ends at the first closing bracket: none may start inside the text.
    while (text + f"]{'=' * level}]").find(f"]{'=' * level}]") < len(text):
        level += 1
    return f"[{'=' * level}[{text}]{'=' * level}]"


def main(argv):
    if len(argv) < 3:
        print("usage: ctest_ids.py OUTPUT.cmake FILE.py...", file=sys.stderr)
        return 2
    output, files = argv[1], argv[2:]
    ids = _Ids()
    code = pytest.main(["--collect-only", "-q", "-p", "no:cacheprovider", *files], plugins=[ids])
    if code != 0:
        print(f"ctest_ids.py: pytest could not collect the end-to-end tests (exit code {code})",
              file=sys.stderr)
        return 1
    lines = [f"talok_e2e_test({_bracket(path)} {_bracket(name)})\n" for path, name in ids.items]
    with open(output + ".new", "w", encoding="utf-8") as out:
        out.writelines(lines)
    os.replace(output + ".new", output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
