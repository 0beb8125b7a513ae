#include "platform/lines/board_log.h"

#include <sys/stat.h>
#include <unistd.h>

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
  bool stderr_is_caller_line = false;
  bool caller_on_stdio = false;
  std::vector<FileIdentity> avoided;
};

LogState& log_state() {
  static LogState state;
  return state;
}

bool stderr_may_take_copy() {
  const LogState& state = log_state();
  if (state.stderr_is_caller_line)
    return false;
  const std::optional<FileIdentity> target = identity_of(STDERR_FILENO);
  if (!target)
    return false;
  if (state.caller_on_stdio) {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
      const std::optional<FileIdentity> caller = identity_of(fd);
      if (caller && same_file(*caller, *target))
        return false;
    }
  }
  for (const FileIdentity& avoided : state.avoided) {
    if (same_file(avoided, *target))
      return false;
  }
  return true;
}

}  // namespace

void log_to_stderr(std::string_view line) {
  if (!stderr_may_take_copy())
    return;
  // A line may hold a name or a path from a file: no control reaches the log,
  // and a terminal gets the code page's glyphs instead of bytes it might obey.
  const bool terminal = isatty(STDERR_FILENO) == 1;
  std::string copy;
  for (char ch : line) {
    const auto code = static_cast<uint8_t>(ch);
    if (code < 0x20 || code == 0x7F) {
      copy.push_back('.');
    } else if (code >= 0x80 && terminal) {
      append_utf8(copy, cp437_to_unicode(code));
    } else {
      copy.push_back(ch);
    }
  }
  copy.push_back('\n');
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, copy.data(), copy.size());
}

void set_stderr_is_caller_line(bool is_caller_line) {
  log_state().stderr_is_caller_line = is_caller_line;
}

void set_caller_line_on_stdio(bool on_stdio) {
  log_state().caller_on_stdio = on_stdio;
}

void log_avoid_descriptor(int fd) {
  if (const std::optional<FileIdentity> identity = identity_of(fd)) {
    log_state().avoided.push_back(*identity);
  }
}

void board_log_reset() {
  log_state() = LogState{};
}

}  // namespace talok
