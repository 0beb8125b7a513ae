// Output to both screens. The caller gets the bytes through the port layer,
// one byte per call and with the carrier tested before each text; the local
// console gets the same text, drawn plainly, through the local ANSI
// interpreter while a screen file is shown, or not at all while the sysop has
// switched the local screen off (then only the cursor follows the caller's).
#include "door/door_output.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "comm/port.h"
#include "display/ansi_local.h"
#include "door/colour.h"
#include "door/door_call.h"
#include "platform/dos/short_str.h"
#include "platform/lines/board_log.h"
#include "platform/pc/text_screen.h"
#include "platform/process/exit_chain.h"
#include "platform/process/signals.h"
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

CallerTail& tail() {
  return CallPart<CallerTail>::get();
}

void note_sent(uint8_t ch) {
  CallerTail& sent = tail();
  sent.cleared = false;
  sent.before_last = sent.last;
  sent.last = static_cast<char>(ch);
}

// Carrier test, then every byte in order; the text is not cut here.
void send_bytes(std::string_view bytes) {
  if (!port_carrier())
    door_carrier_lost();
  for (char ch : bytes) {
    port_send_char(static_cast<uint8_t>(ch));
    note_sent(static_cast<uint8_t>(ch));
  }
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
  if (door().local_screen_off) {
    move_local_cursor_right(text.size());
  } else if (door().local_ansi) {
    ansi_local_write(text);
  } else {
    text_screen().write(text);
  }
}

void local_writeln(std::string_view text) {
  if (door().local_screen_off) {
    move_local_cursor_right(text.size());
    text_screen().write(line_end);
  } else if (door().local_ansi) {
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

std::array<Cell, screen_columns> door_row_cells(int row) {
  std::array<Cell, screen_columns> cells{};
  for (int column = 1; column <= screen_columns; ++column)
    cells[column - 1] = text_screen().cell(column, row);
  return cells;
}

void door_send_row_to_caller(int row, const std::array<Cell, screen_columns>& cells) {
  door_goto_xy(1, row);
  std::string run;
  for (const Cell& cell : cells) {
    const auto fg = static_cast<uint8_t>((cell.attr & 0x0F) | ((cell.attr & attr::blink) ? 16 : 0));
    const auto bg = static_cast<uint8_t>((cell.attr >> attr::background_shift) & 0x07);
    if (fg != door().remote_fg || bg != door().remote_bg) {
      remote_send(run);
      run.clear();
      door_set_color(fg, bg);
    }
    // A cell can hold a control code's glyph; sent again it would act as the
    // control (a bell, a line feed, the start of a sequence), so it goes out
    // as a blank.
    run.push_back(cell.ch < 0x20 ? ' ' : static_cast<char>(cell.ch));
  }
  remote_send(run);
}

DoorCallerPlace door_caller_place() {
  const TextScreen& screen = text_screen();
  return DoorCallerPlace{screen.where_x(),   screen.where_y(), door().remote_fg, door().remote_bg,
                         screen.text_attr(), door().local_fg,  door().local_bg};
}

void door_put_caller_back(const DoorCallerPlace& place) {
  door_set_color(place.remote_fg, place.remote_bg);
  text_screen().set_text_attr(place.local_attr);
  door().local_fg = place.local_fg;
  door().local_bg = place.local_bg;
  door_goto_xy(place.column, place.row);
}

void door_write_notice_row(int row, std::string_view text) {
  door_set_color(colour::light_grey, colour::black);
  door_goto_xy(1, row);
  door_clear_eol();
  if (!text.empty()) {
    door_set_color(colour::yellow, colour::black);
    door_write(text);
  }
}

void remote_send(std::string_view text) {
  const Str255 copy(text);
  send_bytes(copy.view());
}

void door_write(std::string_view text) {
  const Str255 copy(text);
  if (!door().local_mode)
    remote_send(copy);
  local_write(copy.view());
}

void door_writeln(std::string_view text) {
  const Str255 copy(text);
  if (!door().local_mode) {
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
  if (!door().local_mode) {
    port_send_char(ch);
    note_sent(ch);
  }
  if (door().local_screen_off) {
    move_local_cursor_right(1);
  } else if (door().local_ansi) {
    ansi_local_write_char(ch);
  } else {
    text_screen().write_char(ch);
  }
}

void door_goto_xy(int column, int row) {
  text_screen().goto_xy(column, row);
  if (!door().local_mode) {
    remote_send("\x1b[" + int_to_str(row) + ";" + int_to_str(column) + "f");
  }
}

void door_clear_screen() {
  if (!door().local_mode) {
    remote_send("\x1b[2J");
    tail().cleared = true;
  }
  if (door().local_screen_off) {
    local_set_fg(door().status_fg);
    local_set_bg(door().status_bg);
  }
  text_screen().clear_window();
  if (door().local_screen_off)
    show_local_screen_off_notice();
}

void door_clear_eol() {
  if (!door().local_mode)
    remote_send("\x1b[K");
  text_screen().clear_eol();
}

namespace {

Covers& covers() {
  return CallPart<Covers>::get();
}

Cover* find_cover(int id) {
  for (Cover& cover : covers().shown) {
    if (cover.id == id)
      return &cover;
  }
  return nullptr;
}

void note_drawn(const CoveredRows& rows) {
  Cover* cover = find_cover(rows.id);
  if (cover == nullptr)
    return;
  for (int row = rows.first_row; row <= rows.last_row; ++row)
    cover->drawn[cover->index(row)] = door_row_cells(row);
}

// A cell the owner's drawing still shows gets back what it covered; one that
// something else wrote since is kept.
void uncover(RowCells& cells, const RowCells& drawn, const RowCells& under) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i] == drawn[i])
      cells[i] = under[i];
  }
}

// The cover leaves the table. A row that a later cover lies on is not drawn:
// that cover now covers what this one did.
void take_cover_off(int id, bool redrawn) {
  std::vector<Cover>& shown = covers().shown;
  auto it = std::find_if(shown.begin(), shown.end(), [id](const Cover& c) { return c.id == id; });
  if (it == shown.end())
    return;
  const Cover cover = std::move(*it);
  const auto later = shown.erase(it);
  for (int row = cover.first_row; cover.holds(row); ++row) {
    const std::size_t k = cover.index(row);
    const auto above =
        std::find_if(later, shown.end(), [row](const Cover& c) { return c.holds(row); });
    if (above != shown.end()) {
      uncover(above->under[above->index(row)], cover.drawn[k], cover.under[k]);
      continue;
    }
    if (!redrawn)
      continue;
    RowCells cells = door_row_cells(row);
    uncover(cells, cover.drawn[k], cover.under[k]);
    for (int column = 1; column <= screen_columns; ++column)
      text_screen().put_cell(column, row, cells[column - 1]);
    if (!door().local_mode)
      door_send_row_to_caller(row, cells);
  }
}

bool covered_later(int id, int row) {
  const std::vector<Cover>& shown = covers().shown;
  auto it = std::find_if(shown.begin(), shown.end(), [id](const Cover& c) { return c.id == id; });
  return it != shown.end() &&
         std::any_of(it + 1, shown.end(), [row](const Cover& c) { return c.holds(row); });
}

}  // namespace

// The local screen holds the caller's picture only while it is drawn
// plainly, and a caller without ANSI is not sent rows of colours.
bool door_rows_redrawn() {
  return !door().local_screen_off && !door().local_ansi &&
         (door().local_mode || door().ansi_capable);
}

CoveredRows door_cover_rows(int first_row, int last_row) {
  Covers& all = covers();
  Cover cover;
  cover.id = ++all.last_id;
  cover.first_row = first_row;
  for (int row = first_row; row <= last_row; ++row) cover.under.push_back(door_row_cells(row));
  cover.drawn = cover.under;
  all.shown.push_back(std::move(cover));
  return CoveredRows{first_row, last_row, all.last_id};
}

bool door_put_rows_back(const CoveredRows& rows, const DoorCallerPlace& place) {
  // Everything on the rows now is the owner's.
  note_drawn(rows);
  const bool redrawn = door_rows_redrawn();
  take_cover_off(rows.id, redrawn);
  if (redrawn)
    door_put_caller_back(place);
  return redrawn;
}

NoticeRow door_show_notice(int row, int other_row, std::string_view text) {
  NoticeRow notice;
  notice.row = text_screen().where_y() == row ? other_row : row;
  notice.cover = door_cover_rows(notice.row, notice.row);
  door_show_notice_again(notice, text);
  return notice;
}

void door_show_notice_again(NoticeRow& notice, std::string_view text) {
  const DoorCallerPlace place = door_caller_place();
  // Drawn over a later cover of its row, the notice now lies on top of it:
  // what it covered first goes to that cover, and it covers what is shown.
  if (covered_later(notice.cover.id, notice.row)) {
    take_cover_off(notice.cover.id, false);
    notice.cover = door_cover_rows(notice.row, notice.row);
  }
  door_write_notice_row(notice.row, text);
  note_drawn(notice.cover);
  door_put_caller_back(place);
}

void door_take_notice_away(const NoticeRow& notice) {
  const DoorCallerPlace place = door_caller_place();
  const bool redrawn = door_rows_redrawn();
  take_cover_off(notice.cover.id, redrawn);
  // Where nothing is redrawn the row is only cleared.
  if (!redrawn)
    door_write_notice_row(notice.row, "");
  door_put_caller_back(place);
}

void door_leave_caller_clean() {
  // An ending signal wants the door gone at once, and a caller who stopped
  // reading would hold these bytes up.
  if (door().local_mode || ending_on_signal() || !port_carrier())
    return;
  const CallerTail& sent = tail();
  std::string end;
  if (door().ansi_capable) {
    // The caller's cursor is where the local one is, but a cleared screen
    // leaves it wherever the terminal keeps it: home is the line start then.
    end = "\x1b[0m";
    if (sent.cleared) {
      end.append("\x1b[H");
    } else if (text_screen().where_x() != 1) {
      end.append(line_end);
    }
    door().remote_fg = colour::light_grey;
    door().remote_bg = colour::black;
  } else if (sent.before_last != '\r' || sent.last != '\n') {
    // Without ANSI the positions sent meant nothing: only a line end that
    // was sent last leaves the cursor at the start of a line.
    end = line_end;
  }
  send_bytes(end);
}

void door_carrier_lost() {
  console_writeln("");
  console_writeln(carrier_dropped);
  log_to_stderr(carrier_dropped);
  halt(0);
}

}  // namespace talok
