/*
 * Puts console text on the text screen and builds a line from local keys, echoing the ones it
 * stores. Log lines take a separate path to standard error, which a single flag shuts off while
 * that is the caller's line.
 */
#include "platform/console_io.h"

#include <unistd.h>

#include "platform/keyboard.h"
#include "platform/text_screen.h"

namespace talok {

namespace {
bool stderr_is_caller_line = false;
constexpr uint8_t key_backspace = 8;
constexpr uint8_t key_enter = 13;
}  // namespace

void console_write(std::string_view text) { text_screen().write(text); }

void console_writeln(std::string_view text) {
  text_screen().write(text);
  text_screen().write("\r\n");
}

std::string console_read_line() {
  std::string line;
  for (;;) {
    const uint8_t key = local_read_key();
    if (key == key_enter) break;
    if (key == 0) {
      local_read_key();  // an extended key's scan code: not part of a line
      continue;
    }
    if (key == key_backspace) {
      if (!line.empty()) {
        line.pop_back();
        text_screen().write("\b \b");
      }
      continue;
    }
    // At 255 bytes further keys are dropped without an echo, so the screen still shows what is
    // stored; backspace and Enter keep working.
    if (line.size() < 255) {
      line.push_back(static_cast<char>(key));
      text_screen().write_char(key);
    }
  }
  text_screen().write("\r\n");
  return line;
}

void log_to_stderr(std::string_view line) {
  if (stderr_is_caller_line) return;
  std::string copy(line);
  // The newline joins the copy so that text and line end go out in one write.
  copy.push_back('\n');
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, copy.data(), copy.size());
}

void set_stderr_is_caller_line(bool is_caller_line) { stderr_is_caller_line = is_caller_line; }

}  // namespace talok
