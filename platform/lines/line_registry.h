// The registry of the host lines behind COM1 to COM4, as an object: the lines
// made or installed, which were looked up, and the settings the board gave.
// The machine owns one, hands it to the devices it cables and installs it;
// the functions of host_line.h act on the one installed.
#pragma once

#include <memory>

namespace talok {

class HostLine;
class LineDispatcher;

class LineRegistry {
 public:
  // loop: where the waits of the lines it makes run (a connection's).
  explicit LineRegistry(LineDispatcher& loop);
  ~LineRegistry();
  LineRegistry(const LineRegistry&) = delete;
  LineRegistry& operator=(const LineRegistry&) = delete;

  // COM1 to COM4's line, made at the first look (host_line_shared on this
  // registry); null for none or any other number.
  std::shared_ptr<HostLine> line(int port);
  // Every line and setting forgotten (host_lines_reset on this registry).
  void reset();

  struct State;
  State& state() { return *m_state; }

 private:
  std::unique_ptr<State> m_state;
};
void install_line_registry(LineRegistry* registry);

}  // namespace talok
