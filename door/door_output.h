// Output to both screens: the caller's, as bytes through the port layer, and
// the local console. Every operation that does both sends first and draws
// second (door_goto_xy moves the local cursor first).
#pragma once

#include <cstdint>
#include <string_view>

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

}  // namespace talok
