#!/usr/bin/env python3
"""Showing a 20 KB screen file, against the time a 115200 bps line needs to
carry it (20480 bytes of 10 bits: about 1.78 s).

    bench/screen_file_bench.py [--runs N] [--size BYTES]

Builds talok in release mode without sanitizers (build/bench, as bench/run
does), then starts a remote call with the caller on a pty, with and without
the sysop's screen on a second pty, and measures:
  - wall time from the first byte of the screen file on the caller's line to
    the form's first prompt, and
  - the door's CPU time for the whole call up to that prompt, less the same
    for a call whose screen file is a single character: what showing the
    file costs the machine.
Each figure is the median of the runs and is given with its ratio to the
line's time.
"""
import argparse
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("TALOK_BENCH_BUILD", os.path.join(ROOT, "build", "bench"))
FORM_READY = b"\x1b[4;1f:"  # the first prompt's mark: the form waits for line 1
LINE_BPS = 115200
BITS_PER_BYTE = 10
DORINFO = ["BENCH BOARD", "SYS", "OP", "COM1", "38400 BAUD,N,8,1", "0",
           "JOHN", "DOE", "CITY", "1", "100", "60"]


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DTALOK_BENCH=ON", "-DTALOK_TESTS=OFF", "-DTALOK_SANITIZE=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j2", "--target", "talok"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(BUILD, "talok")


def screen_file(size):
    """The demo pictures over and over: colour changes, positions, box and
    shade characters, as a drawn backdrop has them."""
    pictures = []
    for name in ("talok.an1", "talok.an2"):
        with open(os.path.join(ROOT, "demo", name), "rb") as picture:
            pictures.append(picture.read().split(b"\x1a")[0])
    data = bytearray()
    while len(data) < size:
        for picture in pictures:
            data += picture
    return bytes(data[:size])


class Board:
    def __init__(self, screen):
        self.path = tempfile.mkdtemp(prefix="talok-screen-bench-")
        os.mkdir(os.path.join(self.path, "TEMP"))
        self.write("TALOK.CFG", b"BBSTYPE RBBS\r\n")
        self.write("DORINFO1.DEF", ("\r\n".join(DORINFO) + "\r\n").encode())
        self.write("talok.an1", screen)

    def write(self, name, data):
        with open(os.path.join(self.path, name), "wb") as out:
            out.write(data)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def door_cpu_seconds(pid):
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/schedstat" % (pid, task)) as stat:
            total += int(stat.read().split()[0])
    return total / 1e9


def read_until(master, marker, data, timeout=60.0):
    deadline = time.monotonic() + timeout
    while marker not in data:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("no %r after %d bytes" % (marker, len(data)))
        if select.select([master], [], [], left)[0]:
            chunk = os.read(master, 65536)
            if not chunk:
                raise TimeoutError("line closed")
            data += chunk
    return data


def drain(master):
    while select.select([master], [], [], 0.2)[0]:
        try:
            if not os.read(master, 65536):
                return
        except OSError:
            return


def one_call(talok, board, first_bytes, sysop_view):
    """(seconds from the file's first byte to the form, CPU seconds of the
    door up to the form)."""
    master, slave = os.openpty()
    view_master = view_slave = None
    env = dict(os.environ, TERM="xterm", PATH=board.path + ":/usr/bin:/bin")
    if sysop_view:
        view_master, view_slave = os.openpty()
        env["TALOK_CONSOLE"] = os.ttyname(view_slave)
    else:
        env["TALOK_CONSOLE"] = "none"
    proc = subprocess.Popen([talok, "/N1", "/P" + board.path], cwd=board.path, env=env,
                            stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    os.close(slave)
    try:
        data = bytearray()
        while first_bytes not in data:
            read_until(master, first_bytes, data)
            if view_master is not None:
                drain_now(view_master)
        start = time.perf_counter()
        at = data.find(first_bytes)
        data = data[at:]
        while FORM_READY not in data:
            if view_master is not None:
                drain_now(view_master)
            ready, _, _ = select.select([master], [], [], 60)
            if not ready:
                raise TimeoutError("no form")
            data += os.read(master, 65536)
        elapsed = time.perf_counter() - start
        if view_master is not None:
            drain(view_master)
        cpu = door_cpu_seconds(proc.pid)
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        os.close(master)
        if view_master is not None:
            os.close(view_master)
            os.close(view_slave)
    return elapsed, cpu


def drain_now(master):
    while select.select([master], [], [], 0)[0]:
        try:
            if not os.read(master, 65536):
                return
        except OSError:
            return


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--size", type=int, default=20 * 1024)
    args = parser.parse_args()
    talok = build()
    line_seconds = args.size * BITS_PER_BYTE / LINE_BPS
    screen = screen_file(args.size)
    big = Board(screen)
    small = Board(b"\x1b[2J")
    print("== a %d-byte screen file; the line needs %.3f s for it at %d bps"
          % (args.size, line_seconds, LINE_BPS))
    try:
        for sysop_view in (False, True):
            walls, cpus, base_cpus = [], [], []
            for _ in range(args.runs):
                wall, cpu = one_call(talok, big, screen[:16], sysop_view)
                walls.append(wall)
                cpus.append(cpu)
                _, base = one_call(talok, small, b"\x1b[2J", sysop_view)
                base_cpus.append(base)
            wall = statistics.median(walls)
            cost = statistics.median(cpus) - statistics.median(base_cpus)
            label = "sysop's screen on a pty" if sysop_view else "no sysop's screen"
            print("%-24s wall %.2f ms (%.0fx under the line's time); door CPU for the file "
                  "%.2f ms (%.0fx under)"
                  % (label, 1000 * wall, line_seconds / wall, 1000 * cost,
                     line_seconds / max(cost, 1e-6)))
    finally:
        big.remove()
        small.remove()


if __name__ == "__main__":
    sys.exit(main())
