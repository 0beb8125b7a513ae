#include "platform/terminal/console_io.h"

#include "platform/dos/cp437.h"
#include "platform/dos/key_codes.h"
#include "platform/lines/board_log.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/text_screen.h"
#include "platform/terminal/console_view.h"

namespace talok {

namespace {

constexpr char char_bell = '\a';

}  // namespace

void console_write(std::string_view text) {
  // A bell rings where it stands in the text, as on the PC: what comes before
  // it is drawn first, and it rings before what comes after.
  while (!text.empty()) {
    const std::size_t bell = text.find(char_bell);
    if (bell == std::string_view::npos) {
      text_screen().write(text);
      return;
    }
    std::size_t after = text.find_first_not_of(char_bell, bell);
    if (after == std::string_view::npos)
      after = text.size();
    text_screen().write(text.substr(0, bell));
    console_view_flush();
    text_screen().write(text.substr(bell, after - bell));
    console_view_flush();
    text = text.substr(after);
  }
}

void console_writeln(std::string_view text) {
  text_screen().write(text);
  text_screen().write("\r\n");
}

std::string console_read_line() {
  std::string line;
  for (;;) {
    const uint8_t key = local_read_key();
    if (key == key::enter)
      break;
    if (key == 0) {
      local_read_key();  // an extended key's scan code: not part of a line
      continue;
    }
    if (key == key::backspace) {
      if (!line.empty()) {
        line.pop_back();
        text_screen().write("\b \b");
      }
      continue;
    }
    if (line.size() < 255) {
      line.push_back(static_cast<char>(key));
      text_screen().write_char(key);
    }
  }
  text_screen().write("\r\n");
  return line;
}

void console_io_reset() {
  board_log_reset();
}

}  // namespace talok
