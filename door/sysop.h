// The sysop's function keys and the chat.
#pragma once

#include <cstdint>

namespace talok {

uint8_t sysop_function(uint8_t number);
void sysop_chat();
// A chat has ended since the last time this was asked (the 3 it gives to the
// interrupted wait is the chat's, not a key anyone typed); asking takes the
// note.
bool sysop_chat_ended();
void sysop_eject();
void clear_rows(int column, int first_row, int last_row);
void chat_newline(bool wrap);

}  // namespace talok
