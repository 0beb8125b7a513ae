// The bytes for the sysop's terminal, written so that the door never waits
// on it: a terminal that stops reading (a stopped terminal program, a frozen
// multiplexer, a pty nobody reads) must not stop the caller's call. What the
// terminal does not take at once is kept and offered again at the next look;
// one that takes nothing for stall_limit counts as gone, like one that hung
// up.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/pc/device_clock.h"

namespace talok {

class TerminalOutput {
 public:
  static constexpr std::chrono::milliseconds stall_limit{2000};

  // Writes to the terminal on fd (which stays the caller's to close) through
  // a descriptor of its own that never waits, so that the terminal's other
  // users (the shell that started the door, the keys read from it) keep
  // theirs as they were. Where the terminal cannot be opened again, fd itself
  // is made not to wait until the end. Time is read from clock (the host's
  // steady clock when none is given; it must outlive this).
  explicit TerminalOutput(int fd, const DeviceClock* clock = nullptr);
  ~TerminalOutput();
  TerminalOutput(const TerminalOutput&) = delete;
  TerminalOutput& operator=(const TerminalOutput&) = delete;

  // Queues bytes behind what still waits and writes what the terminal takes
  // now.
  void send(std::string_view bytes);
  // Writes more of what waits, as much as the terminal takes now.
  void push();
  // At the end: waits for the terminal to take what waits, for at most
  // limit_ms in all (negative: no limit of its own) and never longer than
  // stall_limit without a byte taken.
  void drain(int limit_ms);
  // Drops what waits, here and in the terminal's own queue, so that nothing
  // more is owed to a terminal given up (its modes are then put back at once).
  void discard();

  bool idle() const { return m_waiting.empty(); }
  std::size_t waiting() const { return m_waiting.size(); }
  // A write failed: the terminal is gone.
  bool failed() const { return m_failed; }
  // Bytes have waited stall_limit with none of them taken.
  bool stalled() const;

 private:
  int m_fd = -1;
  bool m_owns_fd = false;
  int m_flags_found = -1;  // fd's flags, put back at the end when it was changed
  const DeviceClock* m_clock;
  std::string m_waiting;
  DeviceClock::TimePoint m_last_taken{};  // since when what waits has waited untouched
  bool m_failed = false;
};

}  // namespace talok
