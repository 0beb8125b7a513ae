// The sysop's function keys and the chat.
#pragma once

#include <cstdint>

namespace talok {

uint8_t sysop_function(uint8_t number);
void sysop_chat();
void sysop_eject();
void clear_rows(int column, int first_row, int last_row);
void chat_newline(bool wrap);

}  // namespace talok
