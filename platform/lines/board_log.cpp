#include "platform/lines/board_log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/cp437.h"

namespace talok {

namespace {

// What makes two descriptors the same terminal, pipe or socket: the device
// number for a terminal (reached through any path), else the file itself.
struct FileIdentity {
  bool char_device = false;
  dev_t device = 0;
  ino_t inode = 0;
  dev_t special = 0;
};

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  if (a.char_device && b.char_device)
    return a.special == b.special;
  return a.char_device == b.char_device && a.device == b.device && a.inode == b.inode;
}

std::optional<FileIdentity> identity_of(int fd) {
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0)
    return std::nullopt;
  return FileIdentity{S_ISCHR(status.st_mode), status.st_dev, status.st_ino, status.st_rdev};
}

struct LogState {
  // Judged at start, before the call's line is known.
  bool stderr_is_caller_line = false;
  bool caller_on_stdio = false;
  // The call's lines, once open: then only they keep a copy off standard
  // error.
  bool caller_line_known = false;
  std::vector<FileIdentity> caller_lines;
  // The sysop's view draws there, and shows the line itself.
  std::vector<FileIdentity> avoided;
  bool went_to_syslog = false;
  std::string last_line;
};

// Kept apart from LogState: the file outlives board_log_reset, which the
// console's start calls.
struct LogFile {
  int fd = -1;
  std::string path;
  LogObserver observer = nullptr;
};

LogFile& log_file() {
  static LogFile file;
  return file;
}

LogState& log_state() {
  static LogState state;
  return state;
}

bool is_one_of(const FileIdentity& target, const std::vector<FileIdentity>& files) {
  for (const FileIdentity& file : files) {
    if (same_file(file, target))
      return true;
  }
  return false;
}

bool stderr_may_be_caller_line(const FileIdentity& target) {
  const LogState& state = log_state();
  if (state.caller_on_stdio) {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
      const std::optional<FileIdentity> caller = identity_of(fd);
      if (caller && same_file(*caller, target))
        return true;
    }
  }
  if (state.caller_line_known)
    return is_one_of(target, state.caller_lines);
  return state.stderr_is_caller_line;
}

bool stderr_may_take_copy() {
  const std::optional<FileIdentity> target = identity_of(STDERR_FILENO);
  return target && !stderr_may_be_caller_line(*target) && !is_one_of(*target, log_state().avoided);
}

void append_escape(std::string& text, uint8_t byte) {
  constexpr std::string_view digits = "0123456789ABCDEF";
  text += "\\x";
  text.push_back(digits[byte >> 4]);
  text.push_back(digits[byte & 0x0F]);
}

// Text that shows as it is and cannot move the rest of the line: no control,
// no line or paragraph separator, no mark or embedding that reorders what
// follows it.
bool printable(char32_t code) {
  if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
    return false;
  if (code == 0x061C || code == 0x200E || code == 0x200F)
    return false;
  return !(code >= 0x2028 && code <= 0x202E) && !(code >= 0x2066 && code <= 0x2069);
}

// The length of the well-formed UTF-8 sequence that text starts with, and its
// code point; 0 when it starts with none (a stray continuation byte, a lead
// byte that no sequence has, an overlong form, a surrogate, a code point above
// 10FFFFh, a sequence cut short).
std::size_t well_formed_length(std::string_view text, char32_t& code) {
  const auto lead = static_cast<uint8_t>(text[0]);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  std::size_t length = 0;
  uint8_t second_low = 0x80;
  uint8_t second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0)
      second_low = 0xA0;  // below it: overlong
    if (lead == 0xED)
      second_high = 0x9F;  // above it: a surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0)
      second_low = 0x90;  // below it: overlong
    if (lead == 0xF4)
      second_high = 0x8F;  // above it: past 10FFFFh
  } else {
    return 0;
  }
  if (text.size() < length)
    return 0;
  char32_t value = lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<uint8_t>(text[i]);
    const uint8_t low = i == 1 ? second_low : 0x80;
    const uint8_t high = i == 1 ? second_high : 0xBF;
    if (next < low || next > high)
      return 0;
    value = (value << 6) | (next & 0x3Fu);
  }
  code = value;
  return length;
}

// "<11>Jan  4 02:03:04 talok[123]: " as syslog(3) starts a line: facility
// user, severity error, since every line of the board's log is one a sysop
// looks for.
std::string syslog_header() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
  return "<11>" + std::string(stamp) + " talok[" + std::to_string(getpid()) + "]: ";
}

std::string file_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(stamp) + " talok[" + std::to_string(getpid()) + "]: ";
}

}  // namespace

std::string board_log_text(std::string_view line, LogTarget target) {
  std::string text;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::string_view rest = line.substr(at);
    const auto lead = static_cast<uint8_t>(rest[0]);
    if (lead == '\\' && rest.size() > 1 && rest[1] == 'x') {
      append_escape(text, lead);
      ++at;
      continue;
    }
    if (target == LogTarget::terminal) {
      if (lead < 0x80 && !printable(lead))
        append_escape(text, lead);
      else if (lead >= 0x80)
        append_utf8(text, cp437_to_unicode(lead));
      else
        text.push_back(rest[0]);
      ++at;
      continue;
    }
    char32_t code = 0;
    const std::size_t length = well_formed_length(rest, code);
    if (length == 0) {
      append_escape(text, lead);
      ++at;
      continue;
    }
    if (printable(code)) {
      text.append(rest.substr(0, length));
    } else {
      for (std::size_t i = 0; i < length; ++i) append_escape(text, static_cast<uint8_t>(rest[i]));
    }
    at += length;
  }
  return text;
}

void log_to_stderr(std::string_view line) {
  LogState& state = log_state();
  if (log_file().observer != nullptr) {
    log_file().observer(line);
    return;
  }
  state.last_line = line;
  log_to_file(line);
  if (!stderr_may_take_copy()) {
    // Standard error is the caller's line, or gone: the sysop finds the line
    // in syslog.
    if (log_to_syslog(line))
      state.went_to_syslog = true;
    return;
  }
  const LogTarget target = isatty(STDERR_FILENO) == 1 ? LogTarget::terminal : LogTarget::file;
  std::string copy = board_log_text(line, target);
  copy.push_back('\n');
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, copy.data(), copy.size());
}

void set_stderr_is_caller_line(bool is_caller_line) {
  LogState& state = log_state();
  state.stderr_is_caller_line = is_caller_line;
  state.caller_line_known = false;
  state.caller_lines.clear();
}

void set_caller_line_on_stdio(bool on_stdio) {
  log_state().caller_on_stdio = on_stdio;
}

void log_caller_line_opened(int in_fd, int out_fd) {
  LogState& state = log_state();
  state.caller_line_known = true;
  for (int fd : {in_fd, out_fd}) {
    if (const std::optional<FileIdentity> identity = identity_of(fd))
      state.caller_lines.push_back(*identity);
  }
}

void log_avoid_descriptor(int fd) {
  if (const std::optional<FileIdentity> identity = identity_of(fd)) {
    log_state().avoided.push_back(*identity);
  }
}

void board_log_reset() {
  log_state() = LogState{};
}

std::string syslog_socket_path() {
  const char* setting = std::getenv("TALOK_SYSLOG");
  return setting != nullptr && *setting != '\0' ? setting : "/dev/log";
}

bool log_to_syslog(std::string_view line) {
  const std::string path = syslog_socket_path();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  const std::string message = syslog_header() + board_log_text(line, LogTarget::file);
  // Never waits: a logger that does not read cannot stop the call.
  const ssize_t sent = sendto(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&address), sizeof address);
  close(fd);
  return sent == static_cast<ssize_t>(message.size());
}

bool log_went_to_syslog() {
  return log_state().went_to_syslog;
}

std::string log_set_file(std::string_view path) {
  LogFile& file = log_file();
  if (file.fd >= 0)
    close(file.fd);
  file.fd = -1;
  file.path.clear();
  const std::string name(path);
  if (name.empty())
    return {};
  if (file.observer != nullptr)
    return log_file_problem(name);
  // A device or FIFO is refused before it is opened, so that opening it has
  // no effect; the check after the open closes the race with a rename.
  struct stat status {};
  if (lstat(name.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    return name + ": " +
           (S_ISLNK(status.st_mode) ? "a symbolic link, not a file" : "not a regular file");
  // Non-blocking: a FIFO put at the name in between would hold the open.
  const int fd =
      open(name.c_str(),
           O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == ELOOP)
      return name + ": a symbolic link, not a file";
    return name + ": " + (errno == ENXIO ? "not a regular file" : std::strerror(errno));
  }
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return name + ": not a regular file";
  }
  file.fd = fd;
  file.path = name;
  return {};
}

std::string log_file_problem(std::string_view path) {
  const std::string name(path);
  struct stat status {};
  if (lstat(name.c_str(), &status) == 0) {
    if (S_ISLNK(status.st_mode))
      return name + ": a symbolic link, not a file";
    if (!S_ISREG(status.st_mode))
      return name + ": not a regular file";
    if (access(name.c_str(), W_OK) != 0)
      return name + ": " + std::strerror(errno);
    return {};
  }
  if (errno != ENOENT)
    return name + ": " + std::strerror(errno);
  const std::size_t slash = name.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    return name + ": cannot be made in " + folder + ": " + std::strerror(errno);
  return {};
}

void log_to_file(std::string_view line) {
  const LogFile& file = log_file();
  if (file.fd < 0)
    return;
  std::string text = file_stamp() + board_log_text(line, LogTarget::file);
  text.push_back('\n');
  // One write: O_APPEND puts the whole line at the end, whoever else writes.
  [[maybe_unused]] const ssize_t written = ::write(file.fd, text.data(), text.size());
}

bool log_started_by_hand() {
  if (log_state().caller_line_known || isatty(STDERR_FILENO) != 1)
    return false;
  // The foreground job of an interactive shell on its terminal: a job
  // control shell gives each job a process group of its own within the
  // shell's session. A board starts a door as a new session's leader, or
  // from a script in that session's one group, so neither is taken for it.
  const pid_t group = getpgrp();
  return tcgetpgrp(STDERR_FILENO) == group && getsid(0) != group;
}

void log_tell_where_it_went() {
  if (!log_went_to_syslog() || !log_started_by_hand())
    return;
  std::string text = "talok: the message went to syslog (journalctl -t talok)";
  if (!log_file().path.empty())
    text += " and to " + board_log_text(log_file().path, LogTarget::terminal);
  text.push_back('\n');
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
}

void set_log_observer(LogObserver observer) {
  log_file().observer = observer;
}

std::string log_last_line() {
  return log_state().last_line;
}

}  // namespace talok
