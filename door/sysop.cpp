// TEMPORARY stub until this module lands.
#include "door/sysop.h"

namespace talok {

uint8_t sysop_function(uint8_t) { return 0; }
void sysop_chat() {}
void sysop_eject() {}
void clear_rows(int, int, int) {}
void chat_newline(bool) {}

}  // namespace talok
