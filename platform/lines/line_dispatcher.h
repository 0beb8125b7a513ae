// The PC's event loop, on the main thread: it waits on the host lines and
// tells the device behind each (a UART model, the software FOSSIL) what the
// host raised: a byte received, a modem line changed, room for more output.
// Then it delivers the interrupts that this raised.
//
// There is no thread of its own. The main flow runs the loop wherever it
// waits (the release's sleep, the drivers' waits, a delay), until something
// comes or a deadline passes, and for a look without waiting at the bus
// accesses and FOSSIL calls of a door that computes, so that output drains
// and keys arrive meanwhile. A line that notifies by itself (a memory line)
// is served at once by the change that raised it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

#include "platform/dos/clock.h"
#include "platform/lines/host_line.h"

namespace talok {

// The device at a line's near end.
class LineClient {
 public:
  virtual ~LineClient() = default;
  // The host may have something new: input, modem lines, room for output.
  virtual void line_event() = 0;
};

// Another descriptor the loop waits on beside the lines: the sysop's
// terminal, or a wait's own (a connection under way, the caller's end before
// its line is the loop's). Served on the main flow in the same rounds as the
// lines.
class LoopSource {
 public:
  virtual ~LoopSource() = default;
  // The descriptor to wait on for input; -1: none now.
  virtual int loop_fd() const = 0;
  // Waits for room to write as well (a connection under way) rather than
  // for input alone.
  virtual bool loop_wants_output() const { return false; }
  // How long until the source wants loop_event though its descriptor has
  // nothing (half a key's bytes in, waiting for the rest); -1: never.
  virtual int loop_timeout_ms() const { return -1; }
  // The descriptor is readable or gone (ready), or its time-out is due.
  virtual void loop_event(bool ready) = 0;
};
// Sources are the program's, not a machine's: a reset of the lines keeps
// them.
void loop_add_source(LoopSource* source);
void loop_remove_source(LoopSource* source);

// What the PC behind the lines does after every round of the loop: deliver
// the interrupts the clients raised. Set when the PC is wired; a line
// without a device model needs none.
struct DispatcherHooks {
  void (*after_round)() = nullptr;
};

// How a run of the loop until a condition ended (LineDispatcher::run_until).
enum class RunEnd : uint8_t { done, deadline, interrupted };

class WaitTimer;

// The loop's state: the attached lines and their clients, the timer queue,
// the PC's hooks and the drivers' wait. The machine owns one and hands it
// to the devices it builds and the lines it makes; the door's calls reach
// the one of the machine it runs on (platform/pc/machine_lines.h).
class LineDispatcher {
 public:
  LineDispatcher();
  ~LineDispatcher();
  LineDispatcher(const LineDispatcher&) = delete;
  LineDispatcher& operator=(const LineDispatcher&) = delete;

  // What the PC behind the lines does after every round.
  void set_hooks(DispatcherHooks hooks);

  void attach(std::shared_ptr<HostLine> line, LineClient* client);
  // Once it returns the client is told nothing more, even when a round is
  // telling the clients as it is called (from one of them).
  void detach(LineClient* client);
  // A line's notifier: serves every client now.
  void host_event();
  // A client wants its line_event again after this long, though the host
  // raised nothing (the receiver's next character time, a key's escape
  // time-out). Every call-back asked for is kept until its round, and the
  // loop's poll waits no longer than the nearest.
  void call_back_in(std::chrono::microseconds delay);

  // Tests drive the loop themselves while step mode is on: only their steps
  // look at the lines, each polling once (waiting up to timeout_ms) and
  // serving what it found; the waits of the main flow sleep on the wake-up
  // event alone and the bus looks at nothing. True when a descriptor had
  // something.
  void set_step_mode(bool step_mode);
  bool step(int timeout_ms);
  // Forgets every line and call-back.
  void reset();

  // The main flow's sleep until something comes or the earliest of its
  // ends (null entries: none; no entry: no end of its own), as main_wait.
  bool sleep(std::initializer_list<const WaitTimer*> ends);
  // The main flow's sleep (the release's, the drivers', a delay's): one poll
  // on the lines on descriptors and the wake-up event, until a line has
  // something, a timer is due, the main flow is woken (a sysop's key, a
  // signal) or timeout_ms passed (negative: no limit). What the lines raised
  // is served, the clients told and the interrupts delivered, before it
  // returns. True when something came. In step mode, or with no line on
  // descriptors, it is the wake-up event's wait.
  bool main_wait(int timeout_ms);
  // A look without waiting, for a flow that computes: at most once per
  // look_interval, and never inside a round, what the lines on descriptors
  // have is served as a wait would serve it. Cheap otherwise: a count, and
  // a clock read every looks_per_clock_read calls.
  void look();

  // Runs the loop's rounds until done() holds or the deadline passes on the
  // running clock, whichever is first; done() is asked before every round.
  // own, when given, is the waiter's descriptor: a source for the time of
  // the wait, told as every source is. A signal ends the wait (it is acted
  // on at the next waiting point, or by the waiter; errno says why). Inside
  // a round or in step mode the rounds look at own alone, as the lines are
  // then a round's or a test's.
  RunEnd run_until(const std::function<bool()>& done, RunningTime deadline,
                   LoopSource* own = nullptr);

  // The sleep of the drivers' wait between two looks at the line (see
  // line_wait): the loop's, for up to a quarter of a second (less at the
  // end of a drain by a signal's end), or the step a test put in its place
  // (a scripted PC's next step; empty: the loop's).
  void line_wait_sleep();
  void set_line_wait_hook(std::function<void()> hook);

  struct State;
  State& state() { return *m_state; }

 private:
  std::unique_ptr<State> m_state;
};

inline constexpr std::chrono::microseconds look_interval{1000};
inline constexpr int looks_per_clock_read = 64;
inline constexpr int line_wait_look_ms = 250;

// An end of the main flow's sleep, as an entry of its loop's timer queue
// (where the clients' call-backs are too): the rounds' polls wait no longer
// than it, and the sleep it is given to ends at its time. In the queue for
// its scope, or until the round it came due in; without a loop (null) it
// is the sleep's limit alone.
class WaitTimer {
 public:
  WaitTimer(LineDispatcher* loop, RunningTime at);
  ~WaitTimer();
  WaitTimer(const WaitTimer&) = delete;
  WaitTimer& operator=(const WaitTimer&) = delete;
  RunningTime at() const { return m_at; }

 private:
  RunningTime m_at;
  LineDispatcher* m_dispatcher;
};

// A drain waits for as long as the host keeps taking bytes. A host that takes
// nothing for stall_limit has gone away (a far end that never reads, which a
// modem never is), and the drain ends so that the door can. A door that an
// ending signal ends drains no longer than signal_end_drain_limit after the
// signal, every drain on the way out together, whether the host takes bytes
// or not: the board wants the node back.
class StallWatch {
 public:
  static constexpr std::chrono::milliseconds stall_limit{2000};
  // remaining: what is still to be sent; true once it has not shrunk for the
  // limit, or once the drains' time of an end by a signal is over.
  bool stalled(std::size_t remaining);
  // A drain's sleep before its next look: usual_ms, or what is left of the
  // drains' time of an end by a signal when that is shorter (at least 1).
  static int look_ms(int usual_ms);

 private:
  std::size_t m_remaining = static_cast<std::size_t>(-1);
  RunningTime m_since = running_now();
};

}  // namespace talok
