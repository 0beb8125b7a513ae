// Output to both screens: the caller's, as bytes through the port layer, and
// the local console. Every operation that does both sends first and draws
// second (door_goto_xy moves the local cursor first).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/pc/text_colours.h"
#include "platform/pc/text_screen.h"

namespace talok {

void remote_send(std::string_view text);
void door_write(std::string_view text);
void door_writeln(std::string_view text);
void door_write_at(int column, int row, std::string_view text);
void door_write_char(uint8_t ch);
void door_goto_xy(int column, int row);
void door_clear_screen();
void door_clear_eol();
[[noreturn]] void door_carrier_lost();
// The caller's terminal as the board expects to find it after the door: for a
// caller with ANSI the attributes reset, and the cursor at the start of a line
// on every terminal. Nothing is sent on a local call, without a carrier, or
// when an ending signal ends the door.
void door_leave_caller_clean();

// Where the caller's cursor is and the colours both screens write in. The
// local cursor follows the caller's, so one position serves both.
struct DoorCallerPlace {
  int column = 1;
  int row = 1;
  uint8_t remote_fg = colour::light_grey;
  uint8_t remote_bg = colour::black;
  uint8_t local_attr = 0;
  uint16_t local_fg = colour::light_grey;
  uint16_t local_bg = colour::black;
};
DoorCallerPlace door_caller_place();
// Both screens' cursor and colours as they were.
void door_put_caller_back(const DoorCallerPlace& place);
// The row cleared on both screens in plain colours, the text written on it in
// the notice colours.
void door_write_notice_row(int row, std::string_view text);

// A row of the local text screen's cells, which hold what both screens show.
std::array<Cell, screen_columns> door_row_cells(int row);
// The caller's terminal is sent the cells as a row of its screen, in their
// colours; the caller's colours are left as the last cell's.
void door_send_row_to_caller(int row, const std::array<Cell, screen_columns>& cells);

// Rows of both screens drawn over for a while (a notice, the chat), what
// they held remembered until they are put back. Covers of the same row stack:
// the one drawn last lies on top, and one put back from under another hands
// what it covered to that one.
struct CoveredRows {
  int first_row = 0;
  int last_row = 0;
  int id = 0;  // 0: nothing covered
};
CoveredRows door_cover_rows(int first_row, int last_row);
// What was covered, on both screens from the local text screen's cells, then
// the caller's cursor and colours as the place says; true when it was drawn.
// Where the local screen does not hold the caller's picture, and for a caller
// without ANSI, nothing is sent or drawn and false is returned: the covering
// code then leaves the rows as it must. The cover is forgotten either way.
bool door_put_rows_back(const CoveredRows& rows, const DoorCallerPlace& place);
// Whether door_put_rows_back would draw the rows now.
bool door_rows_redrawn();

// A notice on a row of its own on both screens, over whatever the row held,
// the caller's cursor and colours left where they were.
struct NoticeRow {
  int row = 0;
  CoveredRows cover;
};
// On the row unless the caller's cursor is on it, then on the other.
NoticeRow door_show_notice(int row, int other_row, std::string_view text);
// Another text on a notice's row; what it covered stays remembered.
void door_show_notice_again(NoticeRow& notice, std::string_view text);
// The row as it was before the notice, on both screens; a cell that something
// else wrote after the notice stays as it is now. Where nothing is redrawn the
// row is cleared.
void door_take_notice_away(const NoticeRow& notice);

}  // namespace talok
