// The door's calls on the host lines and the event loop: they act on the
// lines and the loop of the machine the door runs on (machine()), which is
// the one program-wide pointer they are reached through. The devices and the
// lines themselves hold the loop and the registry they were built with.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "platform/dos/clock.h"
#include "platform/lines/host_line.h"
#include "platform/lines/line_dispatcher.h"

namespace talok {

// The line behind each COM port (1 to 4), made from TALOK_COM<n> at first use
// unless a test installed one: a device path (a serial device or a pty),
// "stdio" (the default), "fd:N", or "tcp:HOST:PORT", a connection the door
// makes to a board that listens there. Null when it cannot be opened.
void set_host_line(int port, std::shared_ptr<HostLine> line);
HostLine* host_line(int port);
std::shared_ptr<HostLine> host_line_shared(int port);
// Tests: forgets every line (the serial hardware that uses them is reset
// first, by machine_reset).
void host_lines_reset();
// The board named the caller's line itself (a descriptor in DOOR32.SYS, or
// standard input and output): the setting ("fd:N", "stdio") stands behind
// COM<port> in place of TALOK_COM<port>. Takes effect at the line's first use.
void set_host_line_setting(int port, std::string setting);
// The command line gave the address the door connects to for the caller's
// line (HOST:PORT, as a "tcp:" setting has it): that connection stands
// behind the call's port, whichever the drop file names, in place of the
// drop file's setting and of TALOK_COM<n>. Empty: none.
void set_caller_line_address(std::string address);
bool caller_line_address_given();
// COM<port>'s line is a connection the door makes itself (the command
// line's address, or a "tcp:" setting): its far end is a board that relays
// the caller's bytes raw, and the process's standard input and output are
// not the caller's.
bool host_line_connected_by_door(int port);
// Why COM<port>'s line could not be made, as a sentence for the fatal-error
// pattern ("Can't connect to 127.0.0.1:23256: Connection refused"); empty
// when nothing more can be said than that it cannot be opened.
std::string host_line_problem(int port);
// The caller's terminal understands ANSI sequences, as the drop file says;
// only such a terminal is asked for its character set at the start of the
// call. On until told.
void set_caller_terminal_ansi(bool ansi);
bool caller_terminal_ansi();
// The speed the call runs at, as the drop file (or LOCKBAUD) says: on a
// serial line the character-set probe waits as long again as its bytes take
// at that speed. 0 until told.
void set_caller_line_speed(int32_t bits_per_second);
// The caller's line switched to UTF-8 after its first screen went out in
// CP437: the terminal's answer to the probe came late. Noted by the line
// (in the event loop); taken once by the door, which draws the caller's screen
// again.
void note_caller_charset_switch();
bool take_caller_charset_switch();
// Program load, before anything is written: standard error is the same
// terminal, pipe, socket or device as a line that TALOK_COM1 to TALOK_COM4
// name (by default standard input and output, where boards put the caller).
// Until the drop file names the caller's port, each of them may be the
// caller's line.
bool stderr_may_be_a_caller_line();
// True when COM<port>'s line is the process's standard input and output
// (its setting unset or "stdio").
bool host_line_on_stdio(int port);
// What stands behind COM<port>: "stdio", "fd:N", "tcp:HOST:PORT" or a path.
std::string host_line_setting(int port);
// Pushes the buffered output of every line to its host, without waiting.
// Runs at every waiting point.
void host_lines_flush();

// The machine's loop, as LineDispatcher's functions of the same names.
void line_dispatcher_attach(std::shared_ptr<HostLine> line, LineClient* client);
void line_dispatcher_detach(LineClient* client);
void line_dispatcher_call_back_in(std::chrono::microseconds delay);
void line_dispatcher_set_step_mode(bool step_mode);
bool line_dispatcher_step(int timeout_ms);
void line_dispatcher_reset();
bool line_dispatcher_sleep(std::initializer_list<const WaitTimer*> ends);
bool line_dispatcher_main_wait(int timeout_ms);
void line_dispatcher_look();
RunEnd line_dispatcher_run_until(const std::function<bool()>& done, RunningTime deadline,
                                 LoopSource* own = nullptr);
// The main flow is in a release or the key wait's own waiting point (true)
// or has left it. As it enters, what it wrote is pushed to the host, before
// anything else of the waiting point runs (the sysop's view is drawn there,
// and a key's echo must not wait behind it).
void line_dispatcher_set_in_release(bool in_release);
// The drivers' wait between two looks at the line: pushes the buffered output
// to the host, runs the loop until a line or a signal has something (or a
// quarter of a second passed, less at the end of a drain by a signal's end)
// and passes the waiting point.
void line_wait();
// Tests replace the sleep of that wait with a step of their own (a scripted
// PC's next step); empty: the loop's wait.
void set_line_wait_hook(std::function<void()> hook);

}  // namespace talok
