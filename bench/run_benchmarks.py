#!/usr/bin/env python3
"""Benchmarks of the built talok binary, each against a reference measured in
the same run on the same machine, with the ratio of the two.

    bench/run                    every benchmark
    bench/run --quick            a short pass: fewer runs, doors and seconds
    bench/run startup echo       only the named benchmarks
    bench/run soak               only on its own: bench/hostile_soak.py on this build
    bench/compare OLD NEW [...]  the same benchmarks of two talok binaries in one run

Benchmarks:
  output   a screen file of 1, 4 and 10 MB through the internal driver and
           through the FOSSIL, against `cat` of the same bytes through a pty
           (MB/s, medians)
  output_auto  the same with TALOK_CHARSET unset (the door's default, auto),
           timed from the screen file's first bytes
  instructions  instructions per byte of a screen file through each driver
           (valgrind's callgrind: a 1 MB file less a 4 KB one)
  memory   one idle door's proportional set size, against a sleep's
  echo     a key typed on the caller's line to its echo, against a raw-mode
           echo program on a pty, the keys of the two interleaved (medians);
           5 runs, each unpinned and pinned (door and reference on one
           processor, the reader on another), interleaved
  idle     one remote door waiting at a prompt with no sysop view (no
           TALOK_CONSOLE, the caller on a pty) for 30 s: its wake-ups (the
           context switches of all its threads) and CPU share, against `cat`
           blocked on a pty over the same seconds
  doors    1000 idle doors: CPU of one core in all and forced context switches
           per door per second, against 1000 blocked `cat`s
  startup  exec to the form's first prompt, with a PATH of five folders
           (/usr/bin among them), against a trivial program's first byte
  hangup   the caller's pty closed, and SIGTERM sent, in the middle of a 10 MB
           screen file: the time to the end of the door, against `cat` of the
           same file treated the same way
  telnet   echo and idle cost of a caller on a telnet TCP socket beside a
           caller on a pty
  soak     (when named) 100 doors with hostile callers beside 100 idle doors
           for 60 s, with PASS or FAIL per bound (--doors and --seconds
           change them, --quick makes 14 for 10 s); its exit code is this
           program's

Every door runs in its board folder with PATH set to that folder and four of
the system's (/usr/local/sbin, /usr/local/bin, /usr/sbin, /usr/bin), and with
TALOK_CHARSET=cp437, so that no door waits for the answer of a terminal that
the benchmark does not give.
"""
import argparse
import os
import resource
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BUILD = os.path.abspath(os.environ.get("TALOK_BENCH_BUILD", "build/bench"))
# The talok binary measured; --compare switches it between two.
TALOK = [os.path.join(BUILD, "talok")]
FORM_READY = b"\x1b[4;1f:"  # the first prompt's mark: the form waits for line 1
SCREEN_START = b"\x1b[2J\x1b[H"  # the first bytes of every benchmark screen file
SYSTEM_FOLDERS = ["/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin"]
MB = 1 << 20


def tool(name):
    return os.path.join(BUILD, name)


class Board:
    """A board folder with a remote caller on COM1 and, when asked, a screen
    file talok.an1 of the given size."""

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
        self.screen_path = os.path.join(self.path, "talok.an1")
        if screen_bytes:
            with open(self.screen_path, "wb") as out:
                out.write(screen_file(screen_bytes))

    def write(self, name, text):
        with open(os.path.join(self.path, name), "w", newline="") as out:
            out.write(text)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def screen_file(size):
    """ANSI text with colour changes and cursor moves, like a drawn backdrop."""
    chunks = [SCREEN_START]
    length = len(SCREEN_START)
    row = 0
    while length < size:
        row = row % 20 + 1
        chunk = (b"\x1b[%d;1H\x1b[1;3%dm" % (row, row % 8)
                 + bytes([0xB0 + row % 3]) * 30 + b" talok benchmark backdrop ")
        chunks.append(chunk)
        length += len(chunk)
    data = b"".join(chunks)[:size]
    return data.replace(b"\x1a", b".")


class CpuFooting:
    """The same footing for every timed run of a throughput benchmark. A
    virtual machine's processor may run at about half speed until it has been
    busy for some tenths of a second, longer than `cat` of 4 MB takes: a
    timed program would be measured partly slow and its reference wholly. So
    the program runs on two processors of its own (its threads among them),
    the reading end on a third, and both of the program's processors are kept
    busy for a moment just before each start. With fewer than three
    processors nothing is pinned and only the warm-up is done."""

    WARM_SECONDS = 0.4

    def __init__(self):
        cpus = sorted(os.sched_getaffinity(0))
        self.all = set(cpus)
        if len(cpus) >= 3:
            self.program, self.reader = set(cpus[-3:-1]), {cpus[-1]}
        else:
            self.program, self.reader = None, None

    def __enter__(self):
        if self.reader:
            os.sched_setaffinity(0, self.reader)
        return self

    def __exit__(self, *exc):
        os.sched_setaffinity(0, self.all)

    def warm(self):
        children = []
        for cpu in sorted(self.program or self.reader or self.all):
            pid = os.fork()
            if pid == 0:
                if self.program:
                    os.sched_setaffinity(0, {cpu})
                end = time.perf_counter() + self.WARM_SECONDS
                while time.perf_counter() < end:
                    pass
                os._exit(0)
            children.append(pid)
        for pid in children:
            os.waitpid(pid, 0)

    def pin(self):
        """For spawn: the program's processors, set in the child."""
        return (lambda: os.sched_setaffinity(0, self.program)) if self.program else None


def spawn(argv, cwd=None, env_extra=None, console="none", footing=None):
    """The program on a new pty as its standard input and output; console
    None leaves TALOK_CONSOLE out of its environment; footing, a CpuFooting,
    warms and pins it."""
    master, slave = os.openpty()
    env = dict(os.environ, TERM="xterm")
    env.pop("TALOK_CONSOLE", None)
    if console is not None:
        env["TALOK_CONSOLE"] = console
    for name, value in (env_extra or {}).items():
        if value is None:
            env.pop(name, None)  # the door's default
        else:
            env[name] = value
    if footing:
        footing.warm()
    proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                            cwd=cwd, env=env, start_new_session=True,
                            preexec_fn=footing.pin() if footing else None)
    os.close(slave)
    return proc, master


def door_env(board, charset="cp437"):
    """charset None leaves TALOK_CHARSET out: the door's default, auto."""
    return {"PATH": ":".join([board.path] + SYSTEM_FOLDERS), "TALOK_CHARSET": charset}


def door(board, console="none", footing=None, charset="cp437"):
    return spawn([TALOK[0], "/P" + board.path, "/N1"], cwd=board.path,
                 env_extra=door_env(board, charset), console=console, footing=footing)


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


def stream_until(master, marker=None, count=None, timeout=60.0):
    """Reads without keeping the bytes until the marker has come (searched
    for only in what is new) or count bytes have; answers the bytes read and
    the times of the first and the last."""
    got = 0
    tail = b""
    first = None
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("stopped after %d bytes" % got)
        if not select.select([master], [], [], left)[0]:
            continue
        try:
            chunk = os.read(master, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            raise TimeoutError("line closed after %d bytes" % got)
        now = time.perf_counter()
        if first is None:
            first = now
        got += len(chunk)
        if count is not None and got >= count:
            return got, first, now
        if marker is not None:
            if marker in tail + chunk:
                return got, first, now
            tail = (tail + chunk)[-len(marker):]


def drain(master, quiet=0.3):
    while select.select([master], [], [], quiet)[0]:
        try:
            if not os.read(master, 65536):
                return
        except OSError:
            return


def stop(proc, master):
    try:
        proc.terminate()
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    os.close(master)


def usage(pid):
    """CPU nanoseconds, voluntary and forced context switches of every thread
    of a process."""
    cpu = voluntary = forced = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as stat:
                cpu += int(stat.read().split()[0])
            with open("/proc/%d/task/%s/status" % (pid, task)) as status:
                for line in status:
                    if line.startswith("voluntary_ctxt_switches"):
                        voluntary += int(line.split()[1])
                    elif line.startswith("nonvoluntary_ctxt_switches"):
                        forced += int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return cpu, voluntary, forced


def usage_over(procs, seconds):
    """What the processes used over the seconds, summed: CPU seconds,
    voluntary and forced context switches."""
    before = [usage(p.pid) for p in procs]
    time.sleep(seconds)
    after = [usage(p.pid) for p in procs]
    totals = [sum(a[i] - b[i] for a, b in zip(after, before)) for i in range(3)]
    return totals[0] / 1e9, totals[1], totals[2]


def ratio(value, reference):
    return "%.2fx" % (value / reference) if reference else "n/a (reference 0)"


def median_ms(sample):
    return 1000 * statistics.median(sample)


def p99_ms(sample):
    ordered = sorted(sample)
    return 1000 * ordered[int(0.99 * (len(ordered) - 1))]


def raise_open_file_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


# a. output

def cat_output(size, path, footing=None):
    proc, master = spawn(["cat", path], footing=footing)
    got, first, last = stream_until(master, count=size)
    proc.wait()
    os.close(master)
    return size / (last - first)


def door_output(board, size, footing=None, charset="cp437"):
    """With the default character set the door asks the terminal first and
    waits for an answer the benchmark does not give: the rate is timed from
    the screen file's first bytes."""
    proc, master = door(board, footing=footing, charset=charset)
    if charset is None:
        read_until(master, SCREEN_START)
        first = time.perf_counter()
        _, _, last = stream_until(master, marker=FORM_READY)
    else:
        got, first, last = stream_until(master, marker=FORM_READY)
    stop(proc, master)
    return size / (last - first)


def bench_output(sizes, runs, charset="cp437"):
    print("== output: a screen file to the caller's pty, TALOK_CHARSET %s, MB/s, median of %d "
          "(reference: cat of the same bytes through a pty; each run pinned and "
          "warmed up alike)" % (charset or "unset (auto)", runs))
    for size in sizes:
        boards = {"internal": Board("internal", size), "fossil": Board("fossil", size)}
        rates = {"cat": [], "internal": [], "fossil": []}
        with CpuFooting() as footing:
            for _ in range(runs):
                rates["cat"].append(cat_output(size, boards["internal"].screen_path, footing))
                for driver, board in boards.items():
                    rates[driver].append(door_output(board, size, footing, charset))
        cat = statistics.median(rates["cat"])
        for driver in ("internal", "fossil"):
            rate = statistics.median(rates[driver])
            print("%2d MB %-8s driver: %7.2f MB/s   cat %7.2f MB/s   ratio %.3f"
                  % (size // MB, driver, rate / MB, cat / MB, rate / cat))
        for board in boards.values():
            board.remove()


# instructions per byte

def callgrind_instructions(board):
    """Instructions the door ran (all its threads) from exec until SIGTERM at
    the first prompt, counted by valgrind's callgrind."""
    out = tempfile.NamedTemporaryFile(prefix="talok-callgrind-", delete=False)
    out.close()
    master, slave = os.openpty()
    env = dict(os.environ, TERM="xterm", TALOK_CONSOLE="none", **door_env(board))
    proc = subprocess.Popen(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out.name,
                             TALOK[0], "/P" + board.path, "/N1"], stdin=slave, stdout=slave,
                            stderr=subprocess.DEVNULL, cwd=board.path, env=env,
                            start_new_session=True)
    os.close(slave)
    stream_until(master, marker=FORM_READY, timeout=600)
    stop(proc, master)
    total = None
    with open(out.name) as data:
        for line in data:
            if line.startswith("summary:") or line.startswith("totals:"):
                total = int(line.split()[1])
    os.unlink(out.name)
    if total is None:
        raise RuntimeError("callgrind wrote no total")
    return total


def bench_instructions(size):
    print("== instructions: per byte of a %d KB screen file sent through each driver "
          "(valgrind callgrind; a door with a 4 KB file subtracted)" % (size // 1024))
    if shutil.which("valgrind") is None:
        print("valgrind is not installed (bench/run installs it): skipped")
        return
    small = 4096
    for driver in ("internal", "fossil"):
        big_board, small_board = Board(driver, size), Board(driver, small)
        big = callgrind_instructions(big_board)
        base = callgrind_instructions(small_board)
        print("%-8s driver: %.1f instructions per byte (%d in all for %d bytes, %d for %d)"
              % (driver, (big - base) / (size - small), big, size, base, small))
        big_board.remove()
        small_board.remove()


# memory

def proportional_kb(pid, field="Pss:"):
    """Pss: all of it; Pss_Anon: the process's own memory, which the other
    programs of the machine that share its libraries do not move."""
    with open("/proc/%d/smaps_rollup" % pid) as rollup:
        for line in rollup:
            if line.startswith(field):
                return int(line.split()[1])
    return 0


def bench_memory():
    print("== memory: the proportional set size of one idle door at the first prompt "
          "(reference: sleep)")
    board = Board()
    proc, master = door(board)
    read_until(master, FORM_READY)
    ref, ref_master = spawn(["sleep", "600"])
    time.sleep(1)
    drain(master, 0.01)
    door_kb, ref_kb = proportional_kb(proc.pid), proportional_kb(ref.pid)
    door_anon, ref_anon = (proportional_kb(p.pid, "Pss_Anon:") for p in (proc, ref))
    stop(proc, master)
    stop(ref, ref_master)
    board.remove()
    print("talok %d KB, sleep %d KB, ratio %s; anonymous: talok %d KB, sleep %d KB, ratio %s"
          % (door_kb, ref_kb, ratio(door_kb, ref_kb), door_anon, ref_anon,
             ratio(door_anon, ref_anon)))


# b. echo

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


def echo_run(keys, pinned):
    """One door and one reference, pinned each to a processor of its own
    (the reading end to a third) or left to the scheduler. A second copy of
    the reference, its keys interleaved too, shows what the machine alone
    does to a ratio: left to the scheduler, two copies of one program may
    differ by half, as each lands beside the reader or away from it."""
    footing = CpuFooting() if pinned else None
    if footing is not None and footing.program is None:
        footing = None
    pin = None
    if footing is not None:
        cpu = sorted(footing.program)[0]
        pin = lambda: os.sched_setaffinity(0, {cpu})
        os.sched_setaffinity(0, footing.reader)
    try:
        ref, ref_master = spawn([tool("raw_echo")])
        twin, twin_master = spawn([tool("raw_echo")])
        if pin:
            os.sched_setaffinity(ref.pid, {cpu})
            os.sched_setaffinity(twin.pid, {cpu})
        board = Board()
        proc, master = door(board)
        if pin:
            for task in os.listdir("/proc/%d/task" % proc.pid):
                os.sched_setaffinity(int(task), {cpu})
        read_until(master, FORM_READY)
        drain(master)
        ref_times, times, twin_times = [], [], []
        for _ in range(keys):
            ref_times += echo_times(ref_master, 1, erase=False)
            times += echo_times(master, 1, erase=True)
            twin_times += echo_times(twin_master, 1, erase=False)
        stop(proc, master)
        stop(ref, ref_master)
        stop(twin, twin_master)
        board.remove()
    finally:
        if footing is not None:
            os.sched_setaffinity(0, footing.all)
    return times, ref_times, twin_times


ECHO_BOUND = 1.15


def bench_echo(keys, runs=5):
    print("== echo: a key typed on the caller's line to its echo, %d runs of %d keys, "
          "pinned and unpinned runs interleaved (reference: a raw-mode echo program on a "
          "pty, its keys interleaved with the door's)" % (runs, keys))
    results = {False: ([], [], []), True: ([], [], [])}
    for _ in range(runs):
        for pinned in (False, True):
            for kept, taken in zip(results[pinned], echo_run(keys, pinned)):
                kept.append(taken)
    for pinned in (False, True):
        door_runs, ref_runs, twin_runs = results[pinned]
        times = [t for run in door_runs for t in run]
        ref_times = [t for run in ref_runs for t in run]
        label = "pinned  " if pinned else "unpinned"
        # Each run beside the reference's keys of the same run: the bound is
        # counted in runs, as a single median hides a run the machine spoilt.
        run_ratios = [median_ms(run) / median_ms(ref) for run, ref in zip(door_runs, ref_runs)]
        within = sum(1 for r in run_ratios if r <= ECHO_BOUND)
        print("%s talok median %.3f ms, p99 %.3f ms; reference median %.3f ms, p99 %.3f ms; "
              "ratio of the medians %s; run medians %s; run ratios %s (%d of %d within %.2fx)"
              % (label, median_ms(times), p99_ms(times), median_ms(ref_times), p99_ms(ref_times),
                 ratio(median_ms(times), median_ms(ref_times)),
                 " ".join("%.3f" % median_ms(run) for run in door_runs),
                 " ".join("%.2f" % r for r in run_ratios), within, len(run_ratios), ECHO_BOUND))
        twin_ratios = [median_ms(run) / median_ms(ref) for run, ref in zip(twin_runs, ref_runs)]
        print("%s the reference against a second copy of itself: run ratios %s (%d of %d "
              "within %.2fx)" % (label, " ".join("%.2f" % r for r in twin_ratios),
                                 sum(1 for r in twin_ratios if 1 / ECHO_BOUND <= r <= ECHO_BOUND),
                                 len(twin_ratios), ECHO_BOUND))


# c. idle

def bench_idle(seconds):
    print("== idle: one remote door at the first prompt, no sysop view (no TALOK_CONSOLE, "
          "the caller on a pty), %d s (reference: cat blocked on a pty)" % seconds)
    board = Board()
    proc, master = door(board, console=None)
    read_until(master, FORM_READY)
    ref, ref_master = spawn(["cat"])
    time.sleep(1.5)
    drain(master, 0.01)
    before = {p.pid: usage(p.pid) for p in (proc, ref)}
    time.sleep(seconds)
    after = {p.pid: usage(p.pid) for p in (proc, ref)}
    drain(master, 0.01)
    figures = {}
    for name, p in (("talok", proc), ("cat", ref)):
        b, a = before[p.pid], after[p.pid]
        figures[name] = ((a[1] - b[1]) + (a[2] - b[2]), 100 * (a[0] - b[0]) / 1e9 / seconds)
    stop(proc, master)
    stop(ref, ref_master)
    board.remove()
    wake, cpu = figures["talok"]
    ref_wake, ref_cpu = figures["cat"]
    print("talok:     %d wake-ups in %d s, cpu %.4f%% of a core" % (wake, seconds, cpu))
    print("reference: %d wake-ups in %d s, cpu %.4f%% of a core" % (ref_wake, seconds, ref_cpu))
    print("talok - reference: %d wake-ups in %d s (%.2f/s); cpu ratio %s"
          % (wake - ref_wake, seconds, (wake - ref_wake) / seconds, ratio(cpu, ref_cpu)))


# d. many idle doors

def bench_doors(count, seconds):
    limit = raise_open_file_limit(2 * count + 256)
    if limit < 2 * count + 64:
        count = max(1, (limit - 64) // 2)
        print("(the open-file limit %d allows %d doors)" % (limit, count))
    print("== doors: %d idle remote doors at the first prompt, %d s "
          "(reference: %d cats blocked on ptys, measured at the same time)"
          % (count, seconds, count))
    boards = [Board() for _ in range(count)]
    doors = []
    for board in boards:
        doors.append(door(board))
    for _, master in doors:
        read_until(master, FORM_READY, timeout=120)
    cats = [spawn(["cat"]) for _ in range(count)]
    time.sleep(3)
    for _, master in doors:
        drain(master, 0)
    # Both sets over the same seconds, read one after the other at each end.
    before = [[usage(p.pid) for p, _ in group] for group in (doors, cats)]
    time.sleep(seconds)
    after = [[usage(p.pid) for p, _ in group] for group in (doors, cats)]
    figures = []
    for group_before, group_after in zip(before, after):
        cpu = sum(a[0] - b[0] for a, b in zip(group_after, group_before)) / 1e9
        voluntary = sum(a[1] - b[1] for a, b in zip(group_after, group_before))
        forced = sum(a[2] - b[2] for a, b in zip(group_after, group_before))
        figures.append((100 * cpu / seconds, forced / count / seconds,
                        voluntary / count / seconds))
    for proc, master in doors + cats:
        proc.terminate()
    for proc, master in doors + cats:
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        os.close(master)
    for board in boards:
        board.remove()
    (cpu, forced, voluntary), (ref_cpu, ref_forced, ref_voluntary) = figures
    print("talok:     cpu %.3f%% of one core in all; %.4f forced and %.3f voluntary "
          "switches per door per second" % (cpu, forced, voluntary))
    print("reference: cpu %.3f%% of one core in all; %.4f forced and %.3f voluntary "
          "switches per reader per second" % (ref_cpu, ref_forced, ref_voluntary))
    print("ratio: cpu %s, forced switches %s" % (ratio(cpu, ref_cpu), ratio(forced, ref_forced)))


# e. start-up

def bench_startup(runs):
    print("== startup: exec to the form's first prompt, PATH of five folders, median of %d "
          "(reference: a trivial program's first byte)" % runs)

    def first_byte(argv):
        start = time.perf_counter()
        proc, master = spawn(argv)
        select.select([master], [], [], 30)
        elapsed = time.perf_counter() - start
        stop(proc, master)
        return elapsed

    board = Board()
    refs, first_bytes, prompts = [], [], []
    for _ in range(runs):
        refs.append(first_byte([tool("first_byte_reference")]))
        start = time.perf_counter()
        proc, master = door(board)
        select.select([master], [], [], 30)
        first_bytes.append(time.perf_counter() - start)
        read_until(master, FORM_READY)
        prompts.append(time.perf_counter() - start)
        stop(proc, master)
    board.remove()
    ref, first, prompt = map(median_ms, (refs, first_bytes, prompts))
    print("talok to the first prompt: %.2f ms; to the first byte: %.2f ms" % (prompt, first))
    print("reference first byte:      %.2f ms" % ref)
    print("ratio: first prompt %s, first byte %s" % (ratio(prompt, ref), ratio(first, ref)))


# f. hang-up and SIGTERM

def end_time(proc, master, size, event):
    """Reads half the screen file, then hangs up (closes the pty) or sends
    SIGTERM and goes on reading; answers the time until the process ended."""
    stream_until(master, count=size // 2)
    reader = None
    start = time.perf_counter()
    if event == "hangup":
        os.close(master)
    else:
        proc.send_signal(signal.SIGTERM)

        def keep_reading():
            try:
                while os.read(master, 65536):
                    pass
            except OSError:
                pass
        reader = threading.Thread(target=keep_reading, daemon=True)
        reader.start()
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return float("inf")
    elapsed = time.perf_counter() - start
    if reader is not None:
        os.close(master)
        reader.join(5)
    return elapsed


def bench_hangup(runs):
    size = 10 * MB
    print("== hangup: from the caller's hang-up or SIGTERM, half-way through a 10 MB "
          "screen file, to the end, median of %d (reference: cat of the file)" % runs)
    boards = {"internal": Board("internal", size), "fossil": Board("fossil", size)}
    for event in ("hangup", "sigterm"):
        times = {"cat": [], "internal": [], "fossil": []}
        for _ in range(runs):
            proc, master = spawn(["cat", boards["internal"].screen_path])
            times["cat"].append(end_time(proc, master, size, event))
            for driver, board in boards.items():
                proc, master = door(board)
                times[driver].append(end_time(proc, master, size, event))
        ref = median_ms(times["cat"])
        for driver in ("internal", "fossil"):
            took = median_ms(times[driver])
            print("%-7s %-8s driver: %8.2f ms   cat %6.2f ms   ratio %s"
                  % (event, driver, took, ref, ratio(took, ref)))
    for board in boards.values():
        board.remove()


# telnet

IAC_DO_ECHO_SGA = b"\xff\xfd\x01\xff\xfd\x03"  # a client's yes to the door's offer


def telnet_door(board, env_extra):
    """talok with a caller on a TCP socket as its standard input and output,
    as inetd or socket activation give it; the benchmark is the client, and
    answers the door's telnet offer as a client does. As the benchmark is
    also the door's parent, which is how talok knows a board's raw relay,
    env_extra asks for telnet."""
    with socket.create_server(("127.0.0.1", 0)) as server:
        client = socket.create_connection(server.getsockname())
        line, _ = server.accept()
    env = dict(os.environ, TALOK_CONSOLE="none", TERM="xterm", **door_env(board), **env_extra)
    proc = subprocess.Popen([TALOK[0], "/P" + board.path, "/N1"], stdin=line,
                            stdout=line, stderr=subprocess.DEVNULL, cwd=board.path, env=env,
                            start_new_session=True)
    line.close()
    client.sendall(IAC_DO_ECHO_SGA)
    return proc, client.detach()


def bench_telnet(keys, seconds):
    print("== telnet: a caller on a telnet TCP socket beside a caller on a pty "
          "(%d keys each, idle %d s)" % (keys, seconds))
    boards = {"pty": Board(), "telnet": Board()}
    lines = {"pty": door(boards["pty"]), "telnet": telnet_door(boards["telnet"], {"TALOK_TELNET": "on"})}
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
    before = {name: usage(proc.pid) for name, (proc, _) in lines.items()}
    time.sleep(seconds)
    after = {name: usage(proc.pid) for name, (proc, _) in lines.items()}
    figures = {}
    for name in lines:
        cpu = 100 * (after[name][0] - before[name][0]) / 1e9 / seconds
        wakeups = (sum(after[name][1:]) - sum(before[name][1:])) / seconds
        figures[name] = (statistics.median(times[name]), cpu, wakeups)
        print("%-6s line: echo median %.3f ms, p99 %.3f ms; idle cpu %.4f%% of a core, "
              "%.2f wake-ups/s" % (name, median_ms(times[name]), p99_ms(times[name]), cpu,
                                    wakeups))
    pty, telnet = figures["pty"], figures["telnet"]
    print("telnet / pty: echo %s, idle cpu %s, wake-ups %s (target: at most 1.2x)"
          % (ratio(telnet[0], pty[0]), ratio(telnet[1], pty[1]), ratio(telnet[2], pty[2])))
    for proc, master in lines.values():
        stop(proc, master)
    for board in boards.values():
        board.remove()


BENCHMARKS = ["output", "output_auto", "instructions", "memory", "echo", "idle", "doors",
              "startup", "hangup", "telnet"]
# Run when named only: it judges bounds rather than measuring a speed.
NAMED_ONLY = ["soak"]


def run_soak(quick, doors, seconds):
    argv = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                         "hostile_soak.py"), "--talok", TALOK[0]]
    argv += ["--doors", str(doors or (14 if quick else 100))]
    argv += ["--seconds", str(seconds or (10 if quick else 60))]
    return subprocess.run(argv).returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("which", nargs="*", default=BENCHMARKS,
                        help="benchmarks to run: " + ", ".join(BENCHMARKS + NAMED_ONLY))
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--doors", type=int, default=None,
                        help="doors of 'doors' and 'soak' (1000 and 100)")
    parser.add_argument("--seconds", type=float, default=None,
                        help="seconds of 'idle', 'doors' and 'soak' (30, 20 and 60)")
    parser.add_argument("--compare", nargs=2, metavar=("OLD_BIN", "NEW_BIN"),
                        help="run every benchmark on both binaries, in turn, twice "
                             "(old, new, then new, old)")
    args = parser.parse_args()
    unknown = [name for name in args.which if name not in BENCHMARKS + NAMED_ONLY]
    if unknown:
        parser.error("no benchmark %s; there are %s"
                     % (", ".join(unknown), ", ".join(BENCHMARKS + NAMED_ONLY)))
    status = 0
    if args.compare:
        binaries = [os.path.abspath(binary) for binary in args.compare]
        print("compare: old %s, new %s, %s" % (binaries[0], binaries[1],
                                              time.strftime("%Y-%m-%d %H:%M:%S")))
        for name in args.which:
            for round_number, order in enumerate(((0, 1), (1, 0)), 1):
                for which in order:
                    TALOK[0] = binaries[which]
                    print("-- %s, %s binary (round %d)" % (name, ("old", "new")[which],
                                                          round_number))
                    sys.stdout.flush()
                    status = max(status, run_one(name, args))
        return status
    print("talok %s, %s" % (TALOK[0], time.strftime("%Y-%m-%d %H:%M:%S")))
    for name in args.which:
        status = max(status, run_one(name, args))
    return status


def run_one(name, args):
    status = 0
    quick = args.quick
    if name == "output":
        bench_output([1 * MB] if quick else [1 * MB, 4 * MB, 10 * MB], 1 if quick else 3)
    elif name == "output_auto":
        bench_output([1 * MB] if quick else [1 * MB, 4 * MB], 1 if quick else 3, charset=None)
    elif name == "instructions":
        bench_instructions(256 * 1024 if quick else 1 * MB)
    elif name == "memory":
        bench_memory()
    elif name == "echo":
        bench_echo(20 if quick else 60, 2 if quick else 5)
    elif name == "idle":
        bench_idle(int(args.seconds or (5 if quick else 30)))
    elif name == "doors":
        bench_doors(args.doors or (50 if quick else 1000), int(args.seconds or (5 if quick else 20)))
    elif name == "startup":
        bench_startup(5 if quick else 20)
    elif name == "hangup":
        bench_hangup(1 if quick else 5)
    elif name == "telnet":
        bench_telnet(50 if quick else 300, 5 if quick else 10)
    elif name == "soak":
        sys.stdout.flush()
        status = max(status, run_soak(quick, args.doors, args.seconds))
    sys.stdout.flush()
    return status


if __name__ == "__main__":
    sys.exit(main())
