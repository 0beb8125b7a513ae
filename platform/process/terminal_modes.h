// The modes of every terminal the program changes (the sysop's terminal, a
// caller's terminal line), saved as found so that every end of the program
// can put them back: an orderly halt, and a crash, where only what is safe in
// a signal handler may run.
#pragma once

#include <termios.h>

#include <string_view>

namespace talok {

class SavedTerminalModes {
 public:
  SavedTerminalModes() = default;
  SavedTerminalModes(const SavedTerminalModes&) = delete;
  SavedTerminalModes& operator=(const SavedTerminalModes&) = delete;
  ~SavedTerminalModes() { restore(); }

  // Saves the modes of the terminal on fd; false when fd is no terminal.
  // reset_text (at most 63 bytes) is written before the modes are restored
  // after a crash: attributes off, cursor shown.
  bool save(int fd, std::string_view reset_text = {});
  // Puts the saved modes back (once); the registry forgets them.
  void restore();
  bool saved() const { return m_slot >= 0; }
  const termios& modes() const { return m_modes; }

 private:
  int m_fd = -1;
  int m_slot = -1;
  termios m_modes{};
};

// The saved modes with the sysop's keys made raw: no echo, no line editing,
// no signals from keys, no flow control and no CR translation, one byte at a
// time. Output processing is kept.
termios raw_input_modes(const termios& found);

// After a fatal signal: writes each reset text and restores every saved
// terminal's modes. Async-signal-safe.
void restore_terminal_modes_after_crash();

}  // namespace talok
