// The registry of the host lines behind COM1 to COM4, as an object: the lines
// made or installed, which were looked up, and the settings the board gave.
// The machine owns one and hands it to the devices it cables; the door's
// calls reach the one of the machine it runs on (platform/pc/machine_lines.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/process/wake.h"

namespace talok {

class HostLine;
class LineDispatcher;

class LineRegistry {
 public:
  // loop: where the waits of the lines it makes run (a connection's, the
  // caller line's answers) and the loop those lines wake. flush_hook: what
  // the waiting points run, from the first line made on, to push the lines'
  // output to the host (null: nothing is added to them).
  explicit LineRegistry(LineDispatcher& loop, WaitingPointHook flush_hook = nullptr);
  ~LineRegistry();
  LineRegistry(const LineRegistry&) = delete;
  LineRegistry& operator=(const LineRegistry&) = delete;

  LineDispatcher& loop();

  // COM1 to COM4's line, made at the first look from its setting unless one
  // was installed; null for none or any other number.
  std::shared_ptr<HostLine> line(int port);
  // A line of a test's in place of the setting's.
  void set_line(int port, std::shared_ptr<HostLine> line);
  // Every line and setting forgotten.
  void reset();
  // Pushes the buffered output of every line to its host, without waiting.
  void flush();

  // What the free functions of platform/pc/machine_lines.h say of the
  // machine's lines, for this registry's.
  void set_setting(int port, std::string setting);
  std::string setting(int port) const;
  bool on_stdio(int port) const;
  bool connected_by_door(int port) const;
  std::string problem(int port) const;
  void set_caller_address(std::string address);
  bool caller_address_given() const;
  bool stderr_may_be_a_caller_line() const;
  void set_caller_terminal_ansi(bool ansi);
  bool caller_terminal_ansi() const;
  void set_caller_line_speed(int32_t bits_per_second);
  void note_charset_switch();
  bool take_charset_switch();

  struct State;
  State& state() { return *m_state; }

 private:
  std::unique_ptr<State> m_state;
};

}  // namespace talok
