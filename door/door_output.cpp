// Output to both screens. The caller gets the bytes through the port layer,
// one byte per call and with the carrier tested before each text; the local
// console gets the same text, drawn plainly, through the local ANSI
// interpreter while a screen file is shown, or not at all while the sysop has
// switched the local screen off (then only the cursor follows the caller's).
#include "door/door_output.h"

#include <string>

#include "comm/port.h"
#include "display/ansi_local.h"
#include "door/colour.h"
#include "platform/dos/short_str.h"
#include "platform/lines/board_log.h"
#include "platform/pc/text_screen.h"
#include "platform/process/exit_chain.h"
#include "platform/terminal/console_io.h"
#include "record/door_state.h"

namespace talok {

namespace {

constexpr std::string_view line_end = "\r\n";
constexpr std::string_view carrier_dropped = "Carrier Dropped, returning to BBS.";
constexpr std::string_view local_screen_off_text = "Local screen mode turned off.";
constexpr int notice_title_row = 10;
constexpr int notice_text_column = 26;
constexpr int notice_text_row = 12;

// Carrier test, then every byte in order; the text is not cut here.
void send_bytes(std::string_view bytes) {
  if (!port_carrier())
    door_carrier_lost();
  for (char ch : bytes) port_send_char(static_cast<uint8_t>(ch));
}

// With the local screen off nothing is drawn, but the local cursor moves on
// the same row by the characters written, so that the chat, which reads the
// local cursor back, still knows roughly where the caller's cursor is. A move
// past the window is ignored by the console and the cursor stays.
void move_local_cursor_right(std::size_t characters) {
  TextScreen& screen = text_screen();
  screen.goto_xy(screen.where_x() + static_cast<int>(characters), screen.where_y());
}

void local_write(std::string_view text) {
  if (door.local_screen_off) {
    move_local_cursor_right(text.size());
  } else if (door.local_ansi) {
    ansi_local_write(text);
  } else {
    text_screen().write(text);
  }
}

void local_writeln(std::string_view text) {
  if (door.local_screen_off) {
    move_local_cursor_right(text.size());
    text_screen().write(line_end);
  } else if (door.local_ansi) {
    std::string with_end(text);
    with_end.append(line_end);
    ansi_local_write(with_end);
  } else {
    text_screen().write(text);
    text_screen().write(line_end);
  }
}

void show_local_screen_off_notice() {
  TextScreen& screen = text_screen();
  const std::string_view title = program_title;
  screen.goto_xy((screen_columns - static_cast<int>(title.size())) / 2, notice_title_row);
  screen.write(title);
  screen.goto_xy(notice_text_column, notice_text_row);
  screen.write(local_screen_off_text);
  screen.goto_xy(1, 1);
}

}  // namespace

void remote_send(std::string_view text) {
  const Str255 copy(text);
  send_bytes(copy.view());
}

void door_write(std::string_view text) {
  const Str255 copy(text);
  if (!door.local_mode)
    remote_send(copy);
  local_write(copy.view());
}

void door_writeln(std::string_view text) {
  const Str255 copy(text);
  if (!door.local_mode) {
    // The line end goes out even after a full 255-character text.
    std::string with_end(copy.view());
    with_end.append(line_end);
    send_bytes(with_end);
  }
  local_writeln(copy.view());
}

void door_write_at(int column, int row, std::string_view text) {
  const Str255 copy(text);
  door_goto_xy(column, row);
  door_write(copy);
}

void door_write_char(uint8_t ch) {
  if (!door.local_mode)
    port_send_char(ch);
  if (door.local_screen_off) {
    move_local_cursor_right(1);
  } else if (door.local_ansi) {
    ansi_local_write_char(ch);
  } else {
    text_screen().write_char(ch);
  }
}

void door_goto_xy(int column, int row) {
  text_screen().goto_xy(column, row);
  if (!door.local_mode) {
    remote_send("\x1b[" + int_to_str(row) + ";" + int_to_str(column) + "f");
  }
}

void door_clear_screen() {
  if (!door.local_mode)
    remote_send("\x1b[2J");
  if (door.local_screen_off) {
    local_set_fg(door.status_fg);
    local_set_bg(door.status_bg);
  }
  text_screen().clear_window();
  if (door.local_screen_off)
    show_local_screen_off_notice();
}

void door_clear_eol() {
  if (!door.local_mode)
    remote_send("\x1b[K");
  text_screen().clear_eol();
}

void door_carrier_lost() {
  console_writeln("");
  console_writeln(carrier_dropped);
  log_to_stderr(carrier_dropped);
  halt(0);
}

}  // namespace talok
