#include "platform/process/terminal_modes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "platform/process/signals.h"

namespace talok {

namespace {

// A fixed table, since the crash handler may not allocate or lock.
struct Slot {
  std::atomic<bool> used{false};
  std::atomic<bool> ready{false};
  int fd = -1;
  termios modes{};
  int file_flags = -1;  // as found, so a crash takes O_NONBLOCK off again
  char reset_text[64] = {};
  std::size_t reset_length = 0;
};

constexpr std::size_t slot_count = 8;
std::array<Slot, slot_count> slots;

int claim_slot() {
  for (std::size_t i = 0; i < slot_count; ++i) {
    bool expected = false;
    if (slots[i].used.compare_exchange_strong(expected, true))
      return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

bool SavedTerminalModes::save(int fd, std::string_view reset_text) {
  // A second save first puts the earlier modes back, so what is read next is not the changed
  // state.
  restore();
  termios found{};
  if (fd < 0 || tcgetattr(fd, &found) != 0)
    return false;
  m_fd = fd;
  m_modes = found;
  m_slot = claim_slot();
  if (m_slot < 0) {
    // Unlike -1 (nothing saved), -2 still lets restore set the modes, without touching the table.
    m_slot = -2;  // saved here, but not known to the crash handler
    return true;
  }
  Slot& slot = slots[static_cast<std::size_t>(m_slot)];
  slot.fd = fd;
  slot.modes = found;
  slot.file_flags = fcntl(fd, F_GETFL);
  // A text of 80 bytes is cut to 63.
  slot.reset_length = std::min(reset_text.size(), sizeof slot.reset_text - 1);
  if (slot.reset_length > 0)
    std::memcpy(slot.reset_text, reset_text.data(), slot.reset_length);
  // Set last, so a crash during the filling skips this slot.
  slot.ready.store(true);
  return true;
}

void SavedTerminalModes::restore() {
  if (m_slot == -1)
    return;
  if (m_slot >= 0) {
    Slot& slot = slots[static_cast<std::size_t>(m_slot)];
    slot.ready.store(false);
    slot.used.store(false);
  }
  // What the door wrote goes out in the modes it was written in, but a door
  // that a signal ends does not wait for a line that takes nothing (a
  // serial line that drains at its speed): its drains are over already.
  tcsetattr(m_fd, ending_on_signal() ? TCSANOW : TCSADRAIN, &m_modes);
  m_slot = -1;
  m_fd = -1;
}

termios raw_input_modes(const termios& found) {
  termios raw = found;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
  // Without ISIG, Ctrl-C arrives as a byte instead of raising SIGINT.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

void restore_terminal_modes_after_crash() {
  for (Slot& slot : slots) {
    if (!slot.ready.load())
      continue;
    if (slot.reset_length > 0) {
      [[maybe_unused]] const ssize_t written = write(slot.fd, slot.reset_text, slot.reset_length);
    }
    // TCSANOW does not wait for pending output, which could hang a crashing process.
    tcsetattr(slot.fd, TCSANOW, &slot.modes);
    if (slot.file_flags >= 0)
      fcntl(slot.fd, F_SETFL, slot.file_flags);
  }
}

}  // namespace talok
