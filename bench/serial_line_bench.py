#!/usr/bin/env python3
"""The caller on a pty named as a serial device (TALOK_COM2), through the
internal UART driver and through the FOSSIL: output rate, a key's echo and
the cost of an idle door, each against a reference measured in the same run.

    cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTALOK_BENCH=ON -DTALOK_TESTS=OFF
    cmake --build build/bench -j2
    /usr/bin/python3 bench/serial_line_bench.py [--quick]

References: cat of the same screen file to a pty (output), a raw echo
program on a pty (echo), a program that sleeps in poll() and wakes once a
second (idle). The sysop's console is a pty of its own, read and thrown away.
"""
import argparse
import os
import select
import shutil
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_benchmarks import (FORM_READY, cpu_and_wakeups, drain, echo_times,  # noqa: E402
                            pss_kb, read_until, screen_file, spawn, stop, tool)

LINE_RATE = 115200 / 10  # bytes per second of a 115200 bps line


class SerialCall:
    """A board with a caller on COM2, a pty named in TALOK_COM2."""

    def __init__(self, driver="internal", screen_bytes=0):
        self.path = tempfile.mkdtemp(prefix="talok-serial-")
        os.mkdir(os.path.join(self.path, "TEMP"))
        config = ["BBSTYPE RBBS"] + (["FOSSIL"] if driver == "fossil" else [])
        self.write("TALOK.CFG", "\r\n".join(config) + "\r\n")
        self.write("DORINFO1.DEF", "\r\n".join(
            ["BENCH", "SYS", "OP", "COM2", "115200 BAUD,N,8,1", "0", "JOHN", "DOE", "CITY",
             "2", "100", "60"]) + "\r\n")
        if screen_bytes:
            with open(os.path.join(self.path, "talok.an1"), "wb") as out:
                out.write(screen_file(screen_bytes))
        self.master, slave = os.openpty()
        self.slave_path = os.ttyname(slave)
        self.keep_slave = slave
        env = {"TALOK_COM2": self.slave_path,
               "PATH": self.path + ":" + os.environ.get("PATH", "")}
        self.proc, self.console = spawn([tool("talok"), "/P" + self.path, "/N1"],
                                        cwd=self.path, env_extra=env)
        self.console_reader = threading.Thread(target=self._read_console, daemon=True)
        self.console_reader.start()

    def _read_console(self):
        while True:
            try:
                if not os.read(self.console, 65536):
                    return
            except OSError:
                return

    def write(self, name, text):
        with open(os.path.join(self.path, name), "w", newline="") as out:
            out.write(text)

    def end(self):
        stop(self.proc, self.console)
        os.close(self.master)
        os.close(self.keep_slave)
        shutil.rmtree(self.path, ignore_errors=True)


def bench_output(size):
    print("== output: a %d KB screen file to a caller on a pty named as COM2" % (size // 1024))
    folder = tempfile.mkdtemp()
    path = os.path.join(folder, "screen")
    with open(path, "wb") as out:
        out.write(screen_file(size))
    proc, master = spawn(["cat", path])
    start = time.perf_counter()
    got = 0
    while got < size and select.select([master], [], [], 10)[0]:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        got += len(chunk)
    cat_rate = got / (time.perf_counter() - start)
    stop(proc, master)
    shutil.rmtree(folder, ignore_errors=True)
    print("reference cat to a pty: %.0f bytes/s" % cat_rate)
    for driver in ("internal", "fossil"):
        call = SerialCall(driver, screen_bytes=size)
        data = read_until(call.master, b"\x1b[2J", timeout=60)
        start = time.perf_counter()
        data = read_until(call.master, FORM_READY, timeout=120, collected=bytearray(data))
        rate = len(data) / (time.perf_counter() - start)
        print("%-8s driver: %.0f bytes/s = %.0fx the byte rate of 115200 bps, %.3fx cat"
              % (driver, rate, rate / LINE_RATE, rate / cat_rate))
        call.end()


def bench_echo(keys):
    print("== echo: a key typed by the caller on COM2 to its echo (%d keys)" % keys)
    ref, ref_master = spawn([tool("raw_echo")])
    time.sleep(0.3)
    reference = statistics.median(echo_times(ref_master, keys, erase=False))
    stop(ref, ref_master)
    print("reference raw echo: median %.3f ms" % (1000 * reference))
    for driver in ("internal", "fossil"):
        call = SerialCall(driver)
        read_until(call.master, FORM_READY, timeout=60)
        drain(call.master)
        sample = sorted(echo_times(call.master, keys, erase=True))
        median = statistics.median(sample)
        print("%-8s driver: median %.3f ms (%.2fx the reference), p99 %.3f ms"
              % (driver, 1000 * median, median / reference,
                 1000 * sample[int(0.99 * (len(sample) - 1))]))
        call.end()


def bench_idle(seconds):
    print("== idle: a door on COM2 waiting at the first prompt, %d s" % seconds)
    ref, ref_master = spawn([tool("idle_reference")])
    time.sleep(0.5)
    before = cpu_and_wakeups(ref.pid)
    time.sleep(seconds)
    after = cpu_and_wakeups(ref.pid)
    ref_cpu = 100 * (after[0] - before[0]) / 1e9 / seconds
    stop(ref, ref_master)
    print("reference (poll, 1 s timeout): %.4f%% of a core, %.1f wake-ups/s"
          % (ref_cpu, (after[1] - before[1]) / seconds))
    for driver in ("internal", "fossil"):
        call = SerialCall(driver)
        read_until(call.master, FORM_READY, timeout=60)
        time.sleep(1.5)
        drain(call.master, 0.01)
        before = cpu_and_wakeups(call.proc.pid)
        time.sleep(seconds)
        after = cpu_and_wakeups(call.proc.pid)
        cpu = 100 * (after[0] - before[0]) / 1e9 / seconds
        print("%-8s driver: %.4f%% of a core (%.1fx the reference), %.2f wake-ups/s, PSS %d kB"
              % (driver, cpu, cpu / max(ref_cpu, 1e-9), (after[1] - before[1]) / seconds,
                 pss_kb(call.proc.pid)))
        call.end()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("which", nargs="*", default=["output", "echo", "idle"])
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    if "output" in args.which:
        bench_output((256 if args.quick else 2048) * 1024)
    if "echo" in args.which:
        bench_echo(50 if args.quick else 300)
    if "idle" in args.which:
        bench_idle(5 if args.quick else 20)


if __name__ == "__main__":
    sys.exit(main())
