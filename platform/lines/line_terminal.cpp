#include "platform/lines/line_terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <utility>

namespace talok {

namespace {

const std::array<std::pair<int32_t, speed_t>, 19> speeds{{
    {50, B50},         {75, B75},           {110, B110},         {150, B150},
    {300, B300},       {600, B600},         {1200, B1200},       {2400, B2400},
    {4800, B4800},     {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200},   {230400, B230400},   {460800, B460800},
    {921600, B921600}, {1000000, B1000000}, {2000000, B2000000},
}};

termios raw_line_modes(const termios& found, LineKind kind) {
  termios raw = found;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (kind == LineKind::serial_device) {
    raw.c_cflag |= CLOCAL | CREAD;
    raw.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CRTSCTS);
  }
  return raw;
}

}  // namespace

unsigned line_speed_constant(int32_t bits_per_second) {
  // A speed the host has no constant for (14400, 28800, 76800) runs at the
  // next standard rate above it, never below: a line set slower than the
  // caller's modem holds the whole call back.
  for (const auto& entry : speeds) {
    if (entry.first >= bits_per_second)
      return static_cast<unsigned>(entry.second);
  }
  return static_cast<unsigned>(speeds.back().second);
}

bool LineTerminal::take(int fd, LineKind kind) {
  give_back();
  termios found{};
  if (fd < 0 || tcgetattr(fd, &found) != 0)
    return false;
  if (kind == LineKind::serial_device && (found.c_cflag & HUPCL) != 0) {
    // Cleared before the modes are saved, so that giving them back leaves it
    // cleared too.
    found.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    tcsetattr(fd, TCSANOW, &found);
  }
  if (!m_saved.save(fd, ""))
    return false;
  m_fd = fd;
  const termios raw = raw_line_modes(found, kind);
  tcsetattr(fd, TCSANOW, &raw);
  return true;
}

void LineTerminal::set_speed(int32_t bits_per_second) {
  termios modes{};
  if (m_fd < 0 || tcgetattr(m_fd, &modes) != 0)
    return;
  const auto speed = static_cast<speed_t>(line_speed_constant(bits_per_second));
  cfsetispeed(&modes, speed);
  cfsetospeed(&modes, speed);
  tcsetattr(m_fd, TCSANOW, &modes);
}

void LineTerminal::give_back() {
  if (m_fd < 0)
    return;
  m_saved.restore();
  m_fd = -1;
}

bool NonBlocking::take(int fd) {
  give_back();
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0)
    return false;
  m_fd = fd;
  m_flags = flags;
  if ((flags & O_NONBLOCK) == 0)
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return true;
}

void NonBlocking::give_back() {
  if (m_fd < 0)
    return;
  fcntl(m_fd, F_SETFL, m_flags);
  m_fd = -1;
}

}  // namespace talok
