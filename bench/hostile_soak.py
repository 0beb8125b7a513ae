#!/usr/bin/env python3
"""Many doors at once on one host, each with a hostile caller, beside as many
idle doors (the reference, measured in the same run), and the bounds a host
needs to hold under them.

    /usr/bin/python3 bench/hostile_soak.py [--doors 100] [--seconds 60]
                                           [--talok build/release/talok]
    bench/run soak [--doors N] [--seconds S]     (the same on build/bench)

The hostile callers are spread evenly over these floods, one kind after the
other:
  option-flood   (a) on a loopback TCP connection with telnet on, IAC DO 99
                 (FF FD 63) over and over; the caller never reads
  keys-socket    (b) keys as fast as the door takes them, on a socket with
                 telnet on; the caller reads everything
  keys-pty       (b) the same on a pty as standard input and output
  echo-unread    (c) keys that the door echoes, on a socket; never read
  screen-unread  (c) a 4 MB screen file and keys on a pty; never read
  controls       (d) BEL, ESC [ with 200 digits and A, malformed UTF-8, on a
                 pty named in TALOK_COM1 (TALOK_CHARSET=utf8); read
  forged-cpr     (e) ESC [ 24;80 R over and over from the start of the call,
                 while the door asks the terminal (TALOK_CHARSET unset); read
Every hostile door has an idle twin on the same kind of line with the same
settings, whose caller reads everything and types nothing.

Measured: each door's VmRSS every second; the host's MemAvailable before
the doors start and after all have ended; each door's CPU time (utime and
stime) over its life; SIGTERM, sent to every door at once at the end, to the
door's exit. Bounds (one PASS or FAIL line each; the exit code is 1 on any
FAIL):
  - no door above 16 MB resident;
  - MemAvailable back within the slack (--mem-slack: 64 MB or 1% of
    MemTotal, the more) of where it was, each figure the most of looks over
    a few seconds, as other processes on the host take hundreds of MB for
    moments;
  - every door ends within 100 ms of SIGTERM;
  - no door above a quarter of a core (--cpu-bound) over its life: a flood
    must not take a core (the figure also falls when the host's processors
    are all busy, which 100 flooded doors can make them);
  - no door ends before SIGTERM other than with exit code 0.
A door beyond --rss-cap (128 MB) is stopped (SIGSTOP) until its SIGTERM and
SIGCONT at the end, and so is every door above 16 MB when MemAvailable falls
below a tenth of MemTotal: a runaway fails the bound without taking the
host's memory.

The callers are driven from a few processes (--drivers) with non-blocking
I/O on epoll, each door's line handed to one of them as the door starts, so
the first bytes of a flood meet the door's own start. Their CPU share is
printed: below a core each, they waited on the doors, so the floods went at
the doors' pace. Every door, driver and folder is removed at the end, also
after Ctrl-C or SIGTERM; if this program is killed, the doors die with it
and the drivers remove the folder.
"""
import argparse
import ctypes
import json
import os
import resource
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_TALOK = os.path.join(ROOT, "build", "release", "talok")
SYSTEM_FOLDERS = ["/usr/local/bin", "/usr/bin", "/bin"]
MB = 1 << 20
TICKS = os.sysconf("SC_CLK_TCK")

RSS_BOUND_KB = 16 * 1024
TERM_BOUND = 0.100
TERM_GIVE_UP = 5.0  # then SIGKILL: the figure is "more than this"

IAC_DO_ECHO_SGA = b"\xff\xfd\x01\xff\xfd\x03"  # a telnet client's yes to the door's offer
OPTION_FLOOD = b"\xff\xfd\x63"  # IAC DO 99: an option nobody offers
# Letters and as many Backspaces: each is echoed and the line never fills.
KEYS = b"soakfloodtyping!" + b"\b" * 16
CONTROLS = (b"\x07" * 32
            + b"\x1b[" + b"1" * 200 + b"A"
            + b"\xc3(" + b"\xe2\x82" + b"\xf0\x9f\x98" + b"\xff\xfe" + b"\xc0\xaf"
            + b"\xed\xa0\x80" + b"\x80\x81\xbf" + b"\xf8\x88\x80\x80\x80" + b"\xfc\x84\x80"
            + b"\b" * 24)
FORGED_CPR = b"\x1b[24;80R"
PATTERNS = {"option": OPTION_FLOOD, "keys": KEYS, "controls": CONTROLS, "cpr": FORGED_CPR}
CHUNK = 65536


class Kind:
    def __init__(self, name, letter, line, flood, reads, charset="cp437", screen="demo"):
        self.name, self.letter, self.line = name, letter, line
        self.flood, self.reads, self.charset, self.screen = flood, reads, charset, screen

    @property
    def telnet(self):
        return self.line in ("tcp", "socket")


KINDS = [
    Kind("option-flood", "a", "tcp", "option", reads=False),
    Kind("keys-socket", "b", "socket", "keys", reads=True),
    Kind("keys-pty", "b", "pty", "keys", reads=True),
    Kind("echo-unread", "c", "socket", "keys", reads=False),
    Kind("screen-unread", "c", "pty", "keys", reads=False, screen="big"),
    Kind("controls", "d", "com1", "controls", reads=True, charset="utf8"),
    Kind("forged-cpr", "e", "pty", "cpr", reads=True, charset=None),
]
LINE_NAMES = {"tcp": "TCP, telnet", "socket": "socketpair, telnet", "pty": "pty stdio",
              "com1": "pty COM1"}


# -- The drivers: the callers' side of every line --------------------------

class Line:
    """One caller: what it sends first, the flood it sends after (None:
    nothing) and whether it reads."""
    __slots__ = ("index", "fd", "pending", "chunk", "reads", "sent", "got", "open")

    def __init__(self, index, fd, first, flood, reads):
        self.index, self.fd, self.reads = index, fd, reads
        pattern = PATTERNS.get(flood)
        self.chunk = memoryview(pattern * max(1, CHUNK // len(pattern))) if pattern else None
        self.pending = memoryview(first) if first else self.chunk
        self.sent = self.got = 0
        self.open = True

    def events(self):
        return ((selectors.EVENT_READ if self.reads else 0)
                | (selectors.EVENT_WRITE if self.pending is not None else 0))


def drive(control, root):
    """A driver process: takes lines from the control socket as the doors
    start, floods and reads them until told to stop, then answers what each
    line sent and got, and its own CPU seconds. When the control socket
    closes without a word, the main process was killed (its doors die with
    it): the driver removes the run's folder and ends."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    selector = selectors.EpollSelector()
    selector.register(control, selectors.EVENT_READ, None)
    lines = []

    def drop(line):
        if line.open:
            selector.unregister(line.fd)
            line.open = False

    while True:
        for key, mask in selector.select():
            line = key.data
            if line is None:
                message, fds, _, _ = socket.recv_fds(control, 256, 4)
                if not message:
                    shutil.rmtree(root, ignore_errors=True)
                    os._exit(1)
                if message == b"stop":
                    for fd in fds:
                        os.close(fd)
                    report = {str(one.index): [one.sent, one.got] for one in lines}
                    times = os.times()
                    report["cpu"] = times.user + times.system
                    control.sendall(json.dumps(report).encode())
                    for one in lines:
                        os.close(one.fd)
                    os._exit(0)
                index, first, flood, reads = message.decode().split()
                os.set_blocking(fds[0], False)
                line = Line(int(index), fds[0], bytes.fromhex(first) if first != "-" else b"",
                            flood, reads == "1")
                lines.append(line)
                events = line.events()
                if events:
                    selector.register(line.fd, events, line)
                else:
                    line.open = False
                continue
            if mask & selectors.EVENT_READ:
                try:
                    data = os.read(line.fd, 65536)
                except BlockingIOError:
                    data = None
                except OSError:
                    data = b""
                if data == b"":
                    drop(line)
                    continue
                if data:
                    line.got += len(data)
            if mask & selectors.EVENT_WRITE and line.pending is not None:
                try:
                    written = os.write(line.fd, line.pending)
                except BlockingIOError:
                    written = 0
                except OSError:
                    drop(line)
                    continue
                line.sent += written
                line.pending = line.pending[written:]
                if not line.pending:
                    line.pending = line.chunk
                    if line.chunk is None:
                        selector.modify(line.fd, line.events(), line)


class Drivers:
    def __init__(self, count, root):
        self.controls, self.pids = [], []
        for _ in range(count):
            ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            pid = os.fork()
            if pid == 0:
                ours.close()
                for other in self.controls:
                    other.close()
                try:
                    drive(theirs, root)
                finally:
                    os._exit(1)
            theirs.close()
            self.controls.append(ours)
            self.pids.append(pid)

    def hand(self, driver, index, fd, first, flood, reads):
        message = "%d %s %s %d" % (index, first.hex() if first else "-", flood or "-", reads)
        socket.send_fds(self.controls[driver % len(self.controls)], [message.encode()], [fd])

    def cpu_now(self):
        return [cpu_seconds(pid) for pid in self.pids]

    def stop(self):
        """Each line's bytes sent and got, and each driver's CPU seconds."""
        counts, cpu = {}, []
        for control in self.controls:
            control.sendall(b"stop")
        for control in self.controls:
            control.settimeout(10)
            report = json.loads(control.recv(1 << 20).decode())
            cpu.append(report.pop("cpu"))
            counts.update({int(index): tuple(pair) for index, pair in report.items()})
        self.end()
        return counts, cpu

    def end(self):
        for control in self.controls:
            control.close()
        for pid in self.pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            try:
                os.waitpid(pid, 0)
            except ChildProcessError:
                pass
        self.controls, self.pids = [], []


# -- The doors -------------------------------------------------------------

libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def die_with_parent():
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Door:
    """One talok with its board folder (TALOK.CFG, the drop file, TEMP) and
    its caller's line: the caller's end goes to a driver."""

    def __init__(self, index, kind, hostile, root, screens, talok, minutes):
        self.index, self.kind, self.hostile = index, kind, hostile
        self.folder = os.path.join(root, "door-%03d" % index)
        os.makedirs(os.path.join(self.folder, "TEMP"))
        self.rss_max = 0
        self.stopped_at = None  # when it was stopped at the resident-set cap
        self.exited = None  # seconds from SIGTERM to its exit (inf: killed)
        self.early = None   # the exit code of a door that ended before SIGTERM
        self.cpu = 0.0
        self.keep = []      # descriptors this side holds until the end
        env = {"PATH": ":".join([self.folder, screens[kind.screen]] + SYSTEM_FOLDERS),
               "HOME": self.folder, "TERM": "xterm", "LANG": "C.UTF-8",
               "TALOK_CONSOLE": "none"}
        if kind.charset:
            env["TALOK_CHARSET"] = kind.charset
        pass_fds = ()
        stdio = subprocess.DEVNULL
        if kind.telnet:
            env["TALOK_TELNET"] = "on"
            if kind.line == "tcp":
                with socket.create_server(("127.0.0.1", 0)) as server:
                    caller = socket.create_connection(server.getsockname())
                    door_end, _ = server.accept()
            else:
                caller, door_end = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
            self.caller_fd = caller.detach()
            door_fd = door_end.detach()
            os.set_inheritable(door_fd, True)
            pass_fds = (door_fd,)
            self.write("TALOK.CFG", ["BBSTYPE DOOR32", "INACTIVITY 0"])
            self.write("DOOR32.SYS", ["2", str(door_fd), "115200", "Soak Board", "1",
                                      "Soak Caller %d" % index, "soak", "100", str(minutes),
                                      "1", "1"])
        else:
            self.caller_fd, slave = os.openpty()
            self.write("TALOK.CFG", ["BBSTYPE RBBS", "INACTIVITY 0"])
            self.write("DORINFO1.DEF", ["SOAK BOARD", "SYS", "OP", "COM1",
                                        "115200 BAUD,N,8,1", "0", "SOAK", "CALLER%d" % index,
                                        "HOST", "2", "100", str(minutes)])
            if kind.line == "com1":
                env["TALOK_COM1"] = os.ttyname(slave)
                # Held open, so that the caller's side never reads a closed line
                # before the door has opened it.
                self.keep.append(slave)
            else:
                stdio = slave
        self.proc = subprocess.Popen([talok, "/P" + self.folder, "/N1"], cwd=self.folder,
                                     stdin=stdio, stdout=stdio, stderr=subprocess.DEVNULL,
                                     env=env, pass_fds=pass_fds, start_new_session=True,
                                     preexec_fn=die_with_parent)
        self.started = time.monotonic()
        if kind.telnet:
            os.close(door_fd)
        elif kind.line == "pty":
            os.close(slave)
        self.pidfd = os.pidfd_open(self.proc.pid)

    def write(self, name, lines):
        with open(os.path.join(self.folder, name), "w", newline="") as out:
            out.write("".join(line + "\r\n" for line in lines))

    def caller(self):
        """What the driver gets: the first bytes, the flood, whether it reads."""
        first = IAC_DO_ECHO_SGA if self.kind.telnet and self.kind.flood != "option" else b""
        if not self.hostile:
            return first, None, True
        return first, self.kind.flood, self.kind.reads

    def sample(self, cap_kb):
        """The resident set; a door beyond the cap is stopped, so that a
        runaway cannot take the host's memory (it still gets its SIGTERM at
        the end)."""
        if self.proc.returncode is not None:
            return
        rss = vm_rss_kb(self.proc.pid)
        if rss is not None:
            self.rss_max = max(self.rss_max, rss)
            if rss > cap_kb:
                self.stop()
        code = self.proc.poll()
        if code is not None:
            self.early = code

    def stop(self):
        if self.stopped_at is None and self.proc.returncode is None:
            self.cpu = self.cpu_share()
            signal.pidfd_send_signal(self.pidfd, signal.SIGSTOP)
            self.stopped_at = time.monotonic()

    def cpu_share(self):
        """CPU seconds per second of its life up to now."""
        cpu = cpu_seconds(self.proc.pid)
        return (cpu or 0.0) / (time.monotonic() - self.started)

    def close(self):
        for fd in [self.caller_fd, self.pidfd] + self.keep:
            if fd is not None:
                os.close(fd)
        self.caller_fd = self.pidfd = None
        self.keep = []


def vm_rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for text in status:
                if text.startswith("VmRSS:"):
                    return int(text.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return None


def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return None


def meminfo_mb(name):
    with open("/proc/meminfo") as meminfo:
        for text in meminfo:
            if text.startswith(name + ":"):
                return int(text.split()[1]) / 1024
    raise RuntimeError("no %s in /proc/meminfo" % name)


def mem_available_mb():
    return meminfo_mb("MemAvailable")


def mem_total_mb():
    return meminfo_mb("MemTotal")


def settled_mem_available(seconds, enough=None):
    """The most MemAvailable of looks every 0.2 s over the seconds, or the
    first that reaches enough: a build or a link elsewhere on the host
    takes hundreds of MB for a moment, while what a run leaves behind stays."""
    best = mem_available_mb()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and (enough is None or best < enough):
        time.sleep(0.2)
        best = max(best, mem_available_mb())
    return best


def terminate_all(doors):
    """SIGTERM to every running door at once; each door's time to its exit
    through its pidfd, SIGKILL after TERM_GIVE_UP."""
    selector = selectors.EpollSelector()
    sent = {}
    for door in doors:
        if door.early is None:
            selector.register(door.pidfd, selectors.EVENT_READ, door)
    for door in doors:
        if door.early is None:
            sent[door.index] = time.monotonic()
            try:
                signal.pidfd_send_signal(door.pidfd, signal.SIGTERM)
                if door.stopped_at is not None:
                    signal.pidfd_send_signal(door.pidfd, signal.SIGCONT)
            except ProcessLookupError:
                pass  # ended just now: its pidfd is ready at once
    waiting = len(sent)
    deadline = time.monotonic() + TERM_GIVE_UP
    while waiting:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        for key, _ in selector.select(left):
            door = key.data
            door.exited = time.monotonic() - sent[door.index]
            selector.unregister(door.pidfd)
            waiting -= 1
    for door in doors:
        if door.index in sent and door.exited is None:
            door.proc.kill()
            door.exited = float("inf")
        door.proc.wait()
    selector.close()


# -- Figures ---------------------------------------------------------------

def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * (len(ordered) - 1) + 0.5))]


def ms(value):
    return "killed" if value == float("inf") else "%.1f" % (1000 * value)


def who(door):
    return "%s %s" % ("hostile" if door.hostile else "idle", door.kind.name)


def summary(doors):
    """'2 hostile option-flood, 1 idle keys-pty' for a list of doors."""
    counts = {}
    for door in doors:
        counts[who(door)] = counts.get(who(door), 0) + 1
    return ", ".join("%d %s" % (n, name) for name, n in sorted(counts.items()))


def print_table(doors, counts, seconds):
    row = "%-13s %-3s %-18s %-7s %5s %8s %8s %8s %10s %10s %9s %9s %7s %s"
    print(row % ("flood", "", "line", "callers", "doors", "RSS max", "CPU mean", "CPU max",
                 "sent/door", "got/door", "TERM max", "TERM p99", "stopped", "ended early"))
    print(row % ("", "", "", "", "", "MB", "% core", "% core", "KB/s", "KB/s", "ms", "ms",
                 "at cap", ""))

    def line(group, name, letter, line_name, callers):
        cpu = [d.cpu for d in group]
        terms = [d.exited for d in group if d.exited is not None]
        early = sorted(set(d.early for d in group if d.early is not None))
        sent, got = (sum(counts.get(d.index, (0, 0))[i] for d in group) / len(group)
                     / seconds / 1024 for i in (0, 1))
        print(row % (name, letter, line_name, callers, len(group),
                     "%.1f" % (max(d.rss_max for d in group) / 1024),
                     "%.2f" % (100 * sum(cpu) / len(cpu)), "%.2f" % (100 * max(cpu)),
                     "%.1f" % sent, "%.1f" % got,
                     ms(max(terms)) if terms else "-",
                     ms(percentile(terms, 0.99)) if terms else "-",
                     sum(d.stopped_at is not None for d in group),
                     "%d (exit %s)" % (sum(d.early is not None for d in group),
                                       ",".join(map(str, early))) if early else "0"))

    for kind in KINDS:
        for hostile in (True, False):
            group = [d for d in doors if d.kind is kind and d.hostile == hostile]
            if group:
                line(group, kind.name if hostile else "", "(%s)" % kind.letter if hostile else "",
                     LINE_NAMES[kind.line] if hostile else "", "hostile" if hostile else "idle")
    for hostile in (True, False):
        line([d for d in doors if d.hostile == hostile], "all" if hostile else "", "", "",
             "hostile" if hostile else "idle")


def judge(doors, available_before, available_after, slack, cpu_bound):
    """One PASS or FAIL line per bound; answers the number of FAILs."""
    failures = 0

    def bound(ok, text):
        nonlocal failures
        failures += not ok
        print("%s  %s" % ("PASS" if ok else "FAIL", text))

    worst = max(doors, key=lambda d: d.rss_max)
    over = [d for d in doors if d.rss_max > RSS_BOUND_KB]
    bound(not over, "resident set: no door above 16 MB (largest %.1f MB, %s)%s"
          % (worst.rss_max / 1024, who(worst), "; above: " + summary(over) if over else ""))
    capped = [d for d in doors if d.stopped_at is not None]
    if capped:
        print("      stopped at the cap until SIGTERM, to keep the host safe: " + summary(capped))
    bound(available_after >= available_before - slack,
          "MemAvailable back within %g MB of where it started (%+.0f MB)"
          % (slack, available_after - available_before))
    terms = [d.exited for d in doors if d.exited is not None]
    slow = [d for d in doors if d.exited is not None and d.exited > TERM_BOUND]
    bound(terms and not slow,
          "SIGTERM to exit within 100 ms, %d doors signalled at once (max %s ms, p99 %s ms)%s"
          % (len(terms), ms(max(terms)) if terms else "-",
             ms(percentile(terms, 0.99)) if terms else "-",
             "; slower: " + summary(slow) if slow else ""))
    busy = [d for d in doors if d.cpu > cpu_bound]
    busiest = max(doors, key=lambda d: d.cpu)
    bound(not busy, "CPU: no door above %g%% of a core over its life (busiest %.1f%%, %s)%s"
          % (100 * cpu_bound, 100 * busiest.cpu, who(busiest),
             "; above: " + summary(busy) if busy else ""))
    early = [d for d in doors if d.early is not None]
    failed = [d for d in early if d.early != 0]
    bound(not failed, "no door ended before SIGTERM by a signal or an error code (%s)"
          % (", ".join("%s exit %d" % (who(d), d.early) for d in early) or "none ended early"))
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--doors", type=int, default=100, help="hostile doors (100)")
    parser.add_argument("--seconds", type=float, default=60, help="length of the floods (60)")
    parser.add_argument("--talok", default=os.environ.get("TALOK_BIN", DEFAULT_TALOK),
                        help="the binary (TALOK_BIN, else build/release/talok)")
    parser.add_argument("--drivers", type=int, default=max(2, min(8, os.cpu_count() // 2)),
                        help="processes that drive the callers (half the processors, "
                        "2 to 8)")
    parser.add_argument("--mem-slack", type=float, default=None,
                        help="MB that MemAvailable may stay below its start (64 or 1%% of "
                        "MemTotal, the more)")
    parser.add_argument("--cpu-bound", type=float, default=25,
                        help="percent of a core no door may use over its life (25)")
    parser.add_argument("--rss-cap", type=float, default=128,
                        help="MB at which a door is stopped (SIGSTOP) until its SIGTERM, to "
                        "keep the host safe (128); also when MemAvailable falls below a "
                        "tenth of MemTotal, every door above 16 MB is stopped")
    args = parser.parse_args()
    if not os.access(args.talok, os.X_OK):
        parser.error("no talok at %s: cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release "
                     "&& cmake --build build/release -j 4" % args.talok)
    if args.doors < 1 or args.seconds <= 0 or args.drivers < 1:
        parser.error("--doors, --seconds and --drivers must be positive")
    if args.mem_slack is None:
        args.mem_slack = round(max(64, mem_total_mb() / 100))

    # Two doors per hostile caller (with its idle twin), about three
    # descriptors each on this side.
    wanted = 8 * args.doors + 256
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))

    # Ctrl-C, SIGTERM and SIGHUP all end the run through the cleanup below,
    # also where a shell started it with SIGINT ignored.
    def interrupted(signum, frame):
        raise KeyboardInterrupt
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, interrupted)

    talok = os.path.abspath(args.talok)
    print("== hostile soak: %d doors with hostile callers beside %d idle doors (the "
          "reference, at the same time), %g s, %s, %s"
          % (args.doors, args.doors, args.seconds, talok, time.strftime("%Y-%m-%d %H:%M:%S")))
    sys.stdout.flush()
    minutes = max(60, int(args.seconds // 60) + 30)
    root = tempfile.mkdtemp(prefix="talok-soak-")
    drivers = None
    doors = []
    try:
        screens = {"demo": os.path.join(root, "demo"), "big": os.path.join(root, "big")}
        for folder in screens.values():
            os.mkdir(folder)
        shutil.copy(os.path.join(ROOT, "demo", "talok.an1"), screens["demo"])
        with open(os.path.join(ROOT, "demo", "talok.an1"), "rb") as demo:
            backdrop = demo.read().replace(b"\x1a", b"")
        with open(os.path.join(screens["big"], "talok.an1"), "wb") as big:
            big.write(backdrop * (4 * MB // len(backdrop) + 1))
        drivers = Drivers(args.drivers, root)
        available_before = settled_mem_available(2.0)

        # Each hostile door and its idle twin start side by side. The doors of
        # each kind are spread over all drivers, and the twins away from them.
        for number in range(args.doors):
            kind = KINDS[number % len(KINDS)]
            driver = number % len(KINDS) + number // len(KINDS)
            for hostile in (True, False):
                door = Door(len(doors), kind, hostile, root, screens, talok, minutes)
                doors.append(door)
                drivers.hand(driver + (0 if hostile else args.drivers // 2), door.index,
                             door.caller_fd, *door.caller())
                os.close(door.caller_fd)  # the driver holds the caller's end now
                door.caller_fd = None
        start = time.monotonic()
        drivers_cpu_start = drivers.cpu_now()
        available_low = available_before
        floor = mem_total_mb() / 10
        cap_kb = args.rss_cap * 1024
        while True:
            for door in doors:
                door.sample(cap_kb)
            available = mem_available_mb()
            available_low = min(available_low, available)
            if available < floor:
                for door in doors:
                    if door.rss_max > RSS_BOUND_KB:
                        door.stop()
            left = start + args.seconds - time.monotonic()
            if left <= 0:
                break
            time.sleep(min(1.0, left))
        elapsed = time.monotonic() - start
        drivers_cpu = [(b - a) / elapsed if a is not None and b is not None else float("nan")
                       for a, b in zip(drivers_cpu_start, drivers.cpu_now())]
        for door in doors:
            door.sample(cap_kb)
            if door.early is None and door.stopped_at is None:
                door.cpu = door.cpu_share()
        terminate_all(doors)
        counts, _ = drivers.stop()
        drivers = None
        for door in doors:
            door.close()
        shutil.rmtree(root, ignore_errors=True)

        available_after = settled_mem_available(10.0, available_before - args.mem_slack)
    finally:
        if drivers is not None:
            drivers.end()
        for door in doors:
            if door.proc.returncode is None:
                door.proc.kill()
                door.proc.wait()
            door.close()
        shutil.rmtree(root, ignore_errors=True)

    print_table(doors, counts, elapsed)
    busy_drivers = [c for c in drivers_cpu if c > 0.9]
    print("drivers: %d processes, %s of a core each over the floods%s"
          % (len(drivers_cpu), ", ".join("%.0f%%" % (100 * c) for c in drivers_cpu),
             " (a driver near a core may have held its floods back: try more --drivers)"
             if busy_drivers else " (each below a core: the floods went at the doors' pace)"))
    print("MemAvailable: %.0f MB before, %.0f MB at the lowest, %.0f MB after (%+.0f MB)"
          % (available_before, available_low, available_after,
             available_after - available_before))
    failures = judge(doors, available_before, available_after, args.mem_slack,
                     args.cpu_bound / 100)
    return 1 if failures else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        print("interrupted: every door, driver and folder removed", file=sys.stderr)
        sys.exit(130)
