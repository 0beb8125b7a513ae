#!/usr/bin/env python3
"""Benchmarks of the built talok binary, each against a reference measured in
the same run on the same machine.

    bench/run                    every benchmark (200 idle doors for 20 s included)
    bench/run --quick            fewer doors and shorter runs
    bench/run idle echo          only the named benchmarks

Benchmarks: idle (1 and N remote doors waiting at a prompt, each on its own pty:
CPU in all and per door, wake-ups per second, proportional set size), echo (a
key typed on the caller's line to its echo), telnet (echo and idle cost of a
caller on a telnet TCP socket beside a caller on a pty), output (a 64 KB
screen file through each driver), startup (exec to the first byte of the
form).
"""
import argparse
import os
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(os.environ.get("TALOK_BENCH_BUILD", "build/bench"))
FORM_READY = b"\x1b[4;1f:"  # the first prompt's mark: the form waits for line 1


def tool(name):
    return os.path.join(BUILD, name)


class Board:
    """A board folder with a remote caller on COM1 and a 64 KB screen file."""

    def __init__(self, driver="internal", screen_bytes=0):
        self.path = tempfile.mkdtemp(prefix="talok-bench-")
        os.mkdir(os.path.join(self.path, "TEMP"))
        config = ["BBSTYPE RBBS", "STATUS ON"]
        if driver == "fossil":
            config.append("FOSSIL")
        self.write("TALOK.CFG", "\r\n".join(config) + "\r\n")
        dorinfo = ["BENCH BOARD", "SYS", "OP", "COM1", "38400 BAUD,N,8,1", "0",
                   "JOHN", "DOE", "CITY", "2", "100", "60"]
        self.write("DORINFO1.DEF", "\r\n".join(dorinfo) + "\r\n")
        if screen_bytes:
            self.screen = screen_file(screen_bytes)
            with open(os.path.join(self.path, "talok.an1"), "wb") as out:
                out.write(self.screen)

    def write(self, name, text):
        with open(os.path.join(self.path, name), "w", newline="") as out:
            out.write(text)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def screen_file(size):
    """ANSI text with colour changes and cursor moves, like a drawn backdrop."""
    chunks = [b"\x1b[2J\x1b[H"]
    row = 0
    while sum(map(len, chunks)) < size:
        row = row % 20 + 1
        chunks.append(b"\x1b[%d;1H\x1b[1;3%dm" % (row, row % 8))
        chunks.append(bytes([0xB0 + row % 3]) * 30 + b" talok benchmark backdrop ")
    data = b"".join(chunks)[:size]
    return data.replace(b"\x1a", b".")


def spawn(argv, cwd=None, env_extra=None):
    master, slave = os.openpty()
    env = dict(os.environ, TALOK_CONSOLE="none", TERM="xterm")
    env.update(env_extra or {})
    proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                            cwd=cwd, env=env, start_new_session=True)
    os.close(slave)
    return proc, master


def read_until(master, marker, timeout=30.0, collected=None):
    data = bytearray() if collected is None else collected
    deadline = time.monotonic() + timeout
    while marker not in data:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("no %r after %d bytes" % (marker, len(data)))
        ready, _, _ = select.select([master], [], [], left)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                raise TimeoutError("line closed after %d bytes" % len(data))
            if not chunk:
                raise TimeoutError("line closed")
            data += chunk
    return data


def drain(master, quiet=0.3):
    while select.select([master], [], [], quiet)[0]:
        try:
            if not os.read(master, 65536):
                return
        except OSError:
            return


def door(board, extra_args=()):
    return spawn([tool("talok"), "/P" + board.path, "/N1", *extra_args], cwd=board.path,
                 env_extra={"PATH": board.path + ":" + os.environ.get("PATH", "")})


def stop(proc, master):
    try:
        proc.terminate()
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    os.close(master)


def cpu_and_wakeups(pid):
    """CPU nanoseconds and context switches of every thread of a process."""
    cpu = switches = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/schedstat" % (pid, task)) as stat:
            cpu += int(stat.read().split()[0])
        with open("/proc/%d/task/%s/status" % (pid, task)) as status:
            for line in status:
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    switches += int(line.split()[1])
    return cpu, switches


def pss_kb(pid):
    with open("/proc/%d/smaps_rollup" % pid) as rollup:
        for line in rollup:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def measure_idle(procs, seconds):
    before = [cpu_and_wakeups(p.pid) for p in procs]
    time.sleep(seconds)
    after = [cpu_and_wakeups(p.pid) for p in procs]
    cpu = sum(a[0] - b[0] for a, b in zip(after, before)) / 1e9
    wakeups = sum(a[1] - b[1] for a, b in zip(after, before)) / seconds
    pss = statistics.mean(pss_kb(p.pid) for p in procs)
    return cpu, wakeups, pss


def bench_idle(doors, seconds):
    print("== idle: remote doors waiting at the first prompt, %d s" % seconds)
    ref, ref_master = spawn([tool("idle_reference")])
    time.sleep(0.5)
    ref_cpu, ref_wake, ref_pss = measure_idle([ref], seconds)
    stop(ref, ref_master)
    print("reference (poll, 1 s timeout): cpu %.4f%% of a core, %.1f wake-ups/s, PSS %d kB"
          % (100 * ref_cpu / seconds, ref_wake, ref_pss))
    for count in sorted({1, doors}):
        boards = [Board() for _ in range(count)]
        running = [door(b) for b in boards]
        for proc, master in running:
            read_until(master, FORM_READY, timeout=60)
        time.sleep(1.5)
        for _, master in running:
            drain(master, 0.01)
        cpu, wake, pss = measure_idle([p for p, _ in running], seconds)
        per_door = 100 * cpu / seconds / count
        print("%3d door(s): cpu %.4f%% of a core in all, %.4f%% per door (%.1fx reference); "
              "%.2f wake-ups/s per door (%.1fx); PSS %d kB per door"
              % (count, 100 * cpu / seconds, per_door,
                 per_door / max(100 * ref_cpu / seconds, 1e-9), wake / count,
                 wake / count / max(ref_wake, 1e-9), pss))
        for proc, master in running:
            stop(proc, master)
        for b in boards:
            b.remove()


def echo_times(master, keys, erase):
    times = []
    for _ in range(keys):
        start = time.perf_counter()
        os.write(master, b"a")
        read_until(master, b"a", timeout=10)
        times.append(time.perf_counter() - start)
        if erase:
            os.write(master, b"\b")
            read_until(master, b"\b \b", timeout=10)
        time.sleep(0.02)
    return times


def bench_echo(keys):
    print("== echo: a key typed on the caller's line to its echo (%d keys)" % keys)
    ref, ref_master = spawn([tool("raw_echo")])
    time.sleep(0.3)
    ref_times = echo_times(ref_master, keys, erase=False)
    stop(ref, ref_master)
    board = Board()
    proc, master = door(board)
    read_until(master, FORM_READY)
    drain(master)
    times = echo_times(master, keys, erase=True)
    stop(proc, master)
    board.remove()
    for name, sample in (("reference raw echo", ref_times), ("talok", times)):
        sample = sorted(sample)
        print("%-18s median %.3f ms, p99 %.3f ms"
              % (name, 1000 * statistics.median(sample), 1000 * sample[int(0.99 * (len(sample) - 1))]))
    print("talok - reference at the median: %+.3f ms"
          % (1000 * (statistics.median(times) - statistics.median(ref_times))))


IAC_DO_ECHO_SGA = b"\xff\xfd\x01\xff\xfd\x03"  # a client's yes to the door's offer


def telnet_door(board, env_extra):
    """talok with a caller on a TCP socket as its standard input and output,
    as inetd or socket activation give it; the benchmark is the client, and
    answers the door's telnet offer as a client does."""
    with socket.create_server(("127.0.0.1", 0)) as server:
        client = socket.create_connection(server.getsockname())
        line, _ = server.accept()
    env = dict(os.environ, TALOK_CONSOLE="none", TERM="xterm",
               PATH=board.path + ":" + os.environ.get("PATH", ""), **env_extra)
    proc = subprocess.Popen([tool("talok"), "/P" + board.path, "/N1"], stdin=line,
                            stdout=line, stderr=subprocess.DEVNULL, cwd=board.path, env=env,
                            start_new_session=True)
    line.close()
    client.sendall(IAC_DO_ECHO_SGA)
    return proc, client.detach()


def bench_telnet(keys, seconds):
    print("== telnet: a caller on a telnet TCP socket beside a caller on a pty "
          "(%d keys each, idle %d s)" % (keys, seconds))
    # Both callers' terminals are CP437, so neither door asks the terminal.
    env = {"TALOK_CHARSET": "cp437"}
    boards = {"pty": Board(), "telnet": Board()}
    lines = {"pty": spawn([tool("talok"), "/P" + boards["pty"].path, "/N1"],
                          cwd=boards["pty"].path,
                          env_extra=dict(env, PATH=boards["pty"].path + ":"
                                         + os.environ.get("PATH", ""))),
             "telnet": telnet_door(boards["telnet"], env)}
    for name, (proc, master) in lines.items():
        start = read_until(master, FORM_READY)
        if name == "telnet" and not start.startswith(b"\xff\xfb\x01"):
            raise RuntimeError("talok did not offer telnet on the TCP socket line")
    for proc, master in lines.values():
        drain(master)
    # The keys of both lines alternate, so both meet the same machine.
    times = {name: [] for name in lines}
    for _ in range(keys):
        for name, (proc, master) in lines.items():
            times[name] += echo_times(master, 1, erase=True)
    for _, master in lines.values():
        drain(master, 0.05)
    # The idle cost of both doors over the same seconds.
    before = {name: cpu_and_wakeups(proc.pid) for name, (proc, _) in lines.items()}
    time.sleep(seconds)
    after = {name: cpu_and_wakeups(proc.pid) for name, (proc, _) in lines.items()}
    figures = {}
    for name in lines:
        sample = sorted(times[name])
        cpu = 100 * (after[name][0] - before[name][0]) / 1e9 / seconds
        wakeups = (after[name][1] - before[name][1]) / seconds
        figures[name] = (statistics.median(sample), cpu, wakeups)
        print("%-6s line: echo median %.3f ms, p99 %.3f ms; idle cpu %.4f%% of a core, "
              "%.2f wake-ups/s" % (name, 1000 * figures[name][0],
                                    1000 * sample[int(0.99 * (len(sample) - 1))], cpu, wakeups))
    pty, telnet = figures["pty"], figures["telnet"]
    print("telnet / pty: echo %.2fx, idle cpu %.2fx, wake-ups %.2fx (target: at most 1.2x)"
          % (telnet[0] / pty[0], telnet[1] / max(pty[1], 1e-9), telnet[2] / max(pty[2], 1e-9)))
    for proc, master in lines.values():
        stop(proc, master)
    for board in boards.values():
        board.remove()


def bench_output(size):
    print("== output: a %d KB screen file to the caller's pty" % (size // 1024))
    line_rate = 115200 / 10
    board = Board(screen_bytes=size)
    path = os.path.join(board.path, "talok.an1")
    start = time.perf_counter()
    proc, master = spawn(["cat", path])
    got = 0
    while got < size:
        ready, _, _ = select.select([master], [], [], 10)
        if not ready:
            break
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        got += len(chunk)
    cat_rate = got / (time.perf_counter() - start)
    proc.wait()
    os.close(master)
    print("reference cat: %.0f bytes/s; 115200 bps carries %.0f bytes/s" % (cat_rate, line_rate))
    for driver in ("internal", "fossil"):
        board_d = Board(driver=driver, screen_bytes=size)
        proc, master = door(board_d)
        data = read_until(master, b"\x1b[2J", timeout=30)
        start = time.perf_counter()
        data = read_until(master, FORM_READY, timeout=60, collected=bytearray(data))
        elapsed = time.perf_counter() - start
        rate = len(data) / elapsed
        print("%-8s driver: %.0f bytes/s = %.0fx the 115200 bps byte rate, %.2fx cat"
              % (driver, rate, rate / line_rate, rate / cat_rate))
        stop(proc, master)
        board_d.remove()
    board.remove()


def bench_startup(runs):
    print("== start-up: exec to the first byte on the caller's line (%d runs)" % runs)

    def first_byte(argv, cwd=None, env_extra=None):
        start = time.perf_counter()
        proc, master = spawn(argv, cwd, env_extra)
        select.select([master], [], [], 30)
        elapsed = time.perf_counter() - start
        stop(proc, master)
        return elapsed

    ref = statistics.median(first_byte([tool("first_byte_reference")]) for _ in range(runs))
    board = Board()
    env = {"PATH": board.path + ":" + os.environ.get("PATH", "")}
    first_bytes, prompts = [], []
    for _ in range(runs):
        start = time.perf_counter()
        proc, master = door(board)
        select.select([master], [], [], 30)
        first_bytes.append(time.perf_counter() - start)
        read_until(master, FORM_READY)
        prompts.append(time.perf_counter() - start)
        stop(proc, master)
    board.remove()
    del env
    first, prompt = statistics.median(first_bytes), statistics.median(prompts)
    print("reference: %.2f ms; talok to the form's first byte: %.2f ms (%.1fx); "
          "to its first prompt: %.2f ms (%.1fx)"
          % (1000 * ref, 1000 * first, first / ref, 1000 * prompt, prompt / ref))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("which", nargs="*",
                        default=["idle", "echo", "telnet", "output", "startup"])
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--doors", type=int, default=200)
    parser.add_argument("--seconds", type=float, default=20)
    args = parser.parse_args()
    if args.quick:
        args.doors, args.seconds = min(args.doors, 10), min(args.seconds, 5)
    if "idle" in args.which:
        bench_idle(args.doors, args.seconds)
    if "echo" in args.which:
        bench_echo(50 if args.quick else 300)
    if "telnet" in args.which:
        bench_telnet(50 if args.quick else 300, 5 if args.quick else 10)
    if "output" in args.which:
        bench_output(64 * 1024)
    if "startup" in args.which:
        bench_startup(5 if args.quick else 20)


if __name__ == "__main__":
    sys.exit(main())
