#include "platform/lines/board_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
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
};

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
  if (!stderr_may_take_copy())
    return;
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

}  // namespace talok
