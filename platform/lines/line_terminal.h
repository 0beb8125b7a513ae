// A terminal used as a caller's line, or a serial device: put in raw mode for
// the call (every byte passes as it is, both ways) and given back as found at
// every end. A serial device is also set to ignore the modem lines for its
// input and output (the door reads them itself) and keeps HUPCL cleared for
// good, so DTR stays raised after the door ends and the modem keeps the call.
#pragma once

#include <cstdint>

#include "platform/process/terminal_modes.h"

namespace talok {

enum class LineKind : uint8_t { caller_terminal, serial_device };

class LineTerminal {
 public:
  LineTerminal() = default;
  LineTerminal(const LineTerminal&) = delete;
  LineTerminal& operator=(const LineTerminal&) = delete;
  ~LineTerminal() { give_back(); }

  // Takes fd for the call; false when fd is no terminal (nothing changed).
  bool take(int fd, LineKind kind);
  bool taken() const { return m_fd >= 0; }
  // The line speed nearest to bits_per_second.
  void set_speed(int32_t bits_per_second);
  // The modes as found.
  void give_back();

 private:
  int m_fd = -1;
  SavedTerminalModes m_saved;
};

// The termios speed constant for a speed in bits per second: its own, or the
// next standard rate above it.
unsigned line_speed_constant(int32_t bits_per_second);

// A descriptor's status flags, made non-blocking for the call and given back
// as found (the board shares the open file).
class NonBlocking {
 public:
  NonBlocking() = default;
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;
  ~NonBlocking() { give_back(); }

  bool take(int fd);
  void give_back();

 private:
  int m_fd = -1;
  int m_flags = 0;
};

}  // namespace talok
