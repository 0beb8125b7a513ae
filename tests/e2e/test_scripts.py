"""./run, ./test, tools/tsan and .ci/run: what each installs and how many jobs it runs.

The scripts run from a copy of the checkout's scripts and demo board, with
the system's tools replaced by stubs on PATH that write down how they were
called: dpkg-query finds nothing installed, apt-get installs nothing, cmake
"builds" by copying the talok under test into the build folder, ctest runs
nothing (or, asked to, leaves a ThreadSanitizer report where TSAN_OPTIONS
says), and clang answers as a clang of another version would. So the tests
see exactly which packages each script asks for, with which job counts it
builds and tests, and that ./run then starts the demo call.
"""

from __future__ import annotations

import os
import re
import shutil
import stat
import subprocess
from pathlib import Path

import pytest

from harness import (Door, Pty, default_env, description_bytes, fill_form, log_on, source_root,
                     talok_binary, wait_for_form)

BUILD_PACKAGES = ["cmake", "g++", "pkg-config", "libncurses-dev"]
TEST_PACKAGES = ["libgtest-dev", "libbenchmark-dev", "python3", "python3-pytest", "python3-pyte",
                 "tmux", "man-db", "clang", "clang-format", "telnet", "socat", "systemd", "inetutils-inetd",
                 "inetutils-telnetd", "dpkg-dev"]
STUB_CLANG_VERSION = "17.0.6"
STUB_CLANG_RUNTIME = "libclang-rt-17-dev"

STUBS = {
    "id": 'echo 0\n',
    "dpkg-query": 'echo "dpkg-query $*" >>"$STUB_LOG"\nexit 1\n',
    "apt-get": 'echo "apt-get $*" >>"$STUB_LOG"\n',
    "cmake": '''echo "cmake $*" >>"$STUB_LOG"
if [ "$1" = --build ]; then mkdir -p "$2" && cp "$STUB_TALOK" "$2/talok"; fi
''',
    "cpack": 'echo "cpack $*" >>"$STUB_LOG"\ntouch talok_0_stub.deb\n',
    "ctest": '''echo "ctest $*" >>"$STUB_LOG"
if [ -n "${STUB_TSAN_REPORT:-}" ]; then
  path=${TSAN_OPTIONS##*log_path=}
  echo "$STUB_TSAN_REPORT" >"${path%% *}.4242"
fi
''',
    "clang": '''echo "clang $*" >>"$STUB_LOG"
case "$1" in
  -dumpversion) echo "$STUB_CLANG_VERSION" ;;
  -print-runtime-dir) echo "$STUB_CLANG_RUNTIME_DIR" ;;
  *) exit 1 ;;
esac
''',
}


class Checkout:
    """The scripts and the demo board, copied; stubs for the system's tools."""

    def __init__(self, root: Path):
        self.root = root
        source = source_root()
        for name in ["run", "test", ".ci/run", "tools/install-deps", "tools/jobs",
                     "tools/check-layers", "tools/check-format", "tools/tsan", ".clang-format"]:
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source / name, root / name)
        # The layering check that ./test runs first reads the sources; tools/tsan
        # picks its tests by the suites in the test files.
        for folder in ["app", "door", "config", "dropfile", "display", "comm", "platform",
                       "tests/unit", "tests/whole"]:
            shutil.copytree(source / folder, root / folder)
        shutil.copytree(source / "demo", root / "demo",
                        ignore=shutil.ignore_patterns("work", "__pycache__"))
        self.stubs = root.parent / "stubs"
        self.stubs.mkdir()
        for name, body in STUBS.items():
            path = self.stubs / name
            path.write_text("#!/bin/sh\n" + body)
            path.chmod(path.stat().st_mode | stat.S_IXUSR)
        self.log = root.parent / "calls.log"
        self.runtime_dir = root.parent / "clang-runtime"
        self.runtime_dir.mkdir()

    def env(self, **extra) -> dict:
        env = default_env(STUB_LOG=self.log, STUB_TALOK=talok_binary(),
                          STUB_CLANG_VERSION=STUB_CLANG_VERSION,
                          STUB_CLANG_RUNTIME_DIR=self.runtime_dir, **extra)
        env["PATH"] = f"{self.stubs}:{env['PATH']}"
        env.pop("TALOK_JOBS", None)
        env.pop("TALOK_BIN", None)
        for name, value in extra.items():
            env[name] = str(value)
        return env

    def run(self, script: str, *args: str, **extra) -> subprocess.CompletedProcess:
        return subprocess.run([str(self.root / script), *args], capture_output=True, text=True,
                              env=self.env(**extra), cwd="/", timeout=60)

    def calls(self, tool: str) -> list[list[str]]:
        if not self.log.exists():
            return []
        return [line.split()[1:] for line in self.log.read_text().splitlines()
                if line.split()[0] == tool]

    def installed(self) -> list[list[str]]:
        """The package lists of each apt-get install, in order."""
        return [[word for word in call[1:] if not word.startswith("-")]
                for call in self.calls("apt-get") if call[0] == "install"]

    def jobs_of(self, tool: str) -> list[str]:
        """The -j value of each call of the tool that gives one."""
        return [call[call.index("-j") + 1] for call in self.calls(tool) if "-j" in call]


@pytest.fixture
def checkout(tmp_path) -> Checkout:
    root = tmp_path / "talok"
    root.mkdir()
    return Checkout(root)


def every_core() -> str:
    return subprocess.run(["nproc"], capture_output=True, text=True, check=True).stdout.strip()


def test_run_installs_only_the_build_and_starts_the_demo_call(checkout):
    console = Pty()
    env = checkout.env(TALOK_JOBS="3")
    with Door([], binary=str(checkout.root / "run"), cwd="/", env=env, stdio=console) as door:
        log_on(console)
        wait_for_form(console)
        fill_form(console, ["Built with three jobs"])
        console.type("y")
        door.assert_exits(0)
    console.close()
    assert checkout.installed() == [BUILD_PACKAGES]
    assert checkout.calls("clang") == []
    assert checkout.jobs_of("cmake") == ["3"]
    written = checkout.root / "demo" / "work" / "TEMP" / "FILE_ID.1"
    assert written.read_bytes() == description_bytes(["Built with three jobs"])


def test_test_installs_the_test_tools_and_the_runtime_of_the_clang_found(checkout):
    result = checkout.run("test")
    assert result.returncode == 0, result.stderr
    assert checkout.installed() == [BUILD_PACKAGES + TEST_PACKAGES, [STUB_CLANG_RUNTIME]]
    # The build under test, the unit and whole-door tests built by clang, and
    # the release build that the Debian package is made of.
    assert checkout.jobs_of("cmake") == [every_core()] * 3
    assert checkout.jobs_of("ctest") == [every_core()] * 2
    assert len(checkout.calls("ctest")) == 2
    configured = [call for call in checkout.calls("cmake") if call[0] == "-S"]
    assert [call[call.index("-B") + 1] for call in configured] == [
        "build/test", "build/test-clang", "build/package"]
    assert "-DTALOK_E2E=OFF" in configured[1] and "-DTALOK_E2E=OFF" not in configured[0]
    assert {"-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_INSTALL_PREFIX=/usr"} <= set(configured[2])
    assert checkout.calls("cpack") == [["-G", "DEB"]]


def test_ci_runs_every_test_then_the_thread_sanitizer_run(checkout):
    result = checkout.run(".ci/run")
    assert result.returncode == 0, result.stderr
    assert checkout.installed() == [BUILD_PACKAGES + TEST_PACKAGES, [STUB_CLANG_RUNTIME]] * 2
    configured = [call for call in checkout.calls("cmake") if call[0] == "-S"]
    assert [call[call.index("-B") + 1] for call in configured] == [
        "build/test", "build/test-clang", "build/package", "build/tsan"]
    assert len(checkout.calls("ctest")) == 3


def tsan_selection(checkout) -> re.Pattern:
    """The tests that tools/tsan's one ctest call picks (its -R pattern)."""
    [call] = checkout.calls("ctest")
    return re.compile(call[call.index("-R") + 1])


def test_tsan_builds_with_thread_sanitizer_and_runs_the_tests_where_threads_meet(checkout):
    result = checkout.run("tools/tsan", TALOK_JOBS="5")
    assert result.returncode == 0, result.stderr
    assert "no ThreadSanitizer report" in result.stdout
    assert checkout.installed() == [BUILD_PACKAGES + TEST_PACKAGES, [STUB_CLANG_RUNTIME]]
    [configured] = [call for call in checkout.calls("cmake") if call[0] == "-S"]
    assert configured[configured.index("-B") + 1] == "build/tsan"
    assert "-DTALOK_TSAN=ON" in configured and "-DTALOK_SANITIZE=ON" not in configured
    assert checkout.jobs_of("cmake") == ["5"]
    assert checkout.jobs_of("ctest") == ["5"]
    selection = tsan_selection(checkout)
    cases = [
        ("UartDriverTest.AFullTransmitRingWaitsForTheCallerToRead", True),
        ("BothWays/DosOutputs.AFullDiskIsADiskWriteErrorAndLeavesNoFile/Named", True),
        ("HostLinesTest.Something", True),
        ("DoorCore.Something", True),
        ("e2e.test_faults::test_a_flooding_caller_is_served_and_the_call_completes", True),
        ("LineEditor.Something", False),
        ("DoorSys.Something", False),
        ("fuzz.uart_driver", False),
    ]
    for name, chosen in cases:
        assert bool(selection.search(name)) == chosen, name


def test_tsan_fails_on_a_report_and_prints_it(checkout):
    result = checkout.run("tools/tsan", STUB_TSAN_REPORT="WARNING: ThreadSanitizer: data race")
    assert result.returncode == 1
    assert "WARNING: ThreadSanitizer: data race" in result.stdout
    assert "== build/tsan/reports/report.4242" in result.stdout
    assert "tools/tsan: 1 ThreadSanitizer report(s), in build/tsan/reports/" in result.stderr


def test_tsan_forgets_the_reports_of_an_earlier_run(checkout):
    stale = checkout.root / "build" / "tsan" / "reports" / "report.1"
    stale.parent.mkdir(parents=True)
    stale.write_text("WARNING: ThreadSanitizer: data race\n")
    result = checkout.run("tools/tsan")
    assert result.returncode == 0, result.stderr
    assert not stale.exists()


def test_test_passes_its_arguments_to_ctest(checkout):
    result = checkout.run("test", "-R", "e2e")
    assert result.returncode == 0, result.stderr
    assert [call[-2:] for call in checkout.calls("ctest")] == [["-R", "e2e"]] * 2


def test_a_clang_that_finds_its_runtime_needs_no_package(checkout):
    (checkout.runtime_dir / "libclang_rt.fuzzer-x86_64.a").write_bytes(b"!<arch>\n")
    result = checkout.run("test")
    assert result.returncode == 0, result.stderr
    assert checkout.installed() == [BUILD_PACKAGES + TEST_PACKAGES]


def test_test_builds_and_tests_with_talok_jobs(checkout):
    result = checkout.run("test", TALOK_JOBS="5")
    assert result.returncode == 0, result.stderr
    assert checkout.jobs_of("cmake") == ["5", "5", "5"]
    assert checkout.jobs_of("ctest") == ["5", "5"]


@pytest.mark.parametrize("script", ["run", "test"])
@pytest.mark.parametrize("value", ["0", "many", "-2", "4x"])
def test_a_talok_jobs_that_is_no_count_is_said_before_anything_runs(checkout, script, value):
    result = checkout.run(script, TALOK_JOBS=value)
    assert result.returncode == 2
    assert result.stderr == f'talok: TALOK_JOBS is "{value}", not a number of jobs of 1 or more\n'
    assert not checkout.log.exists()
