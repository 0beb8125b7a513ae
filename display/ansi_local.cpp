// TEMPORARY stub until this module lands.
#include "display/ansi_local.h"
#include "platform/text_screen.h"

namespace talok {

void ansi_local_reset() {}
void ansi_local_write_char(uint8_t ch) { text_screen().write_char(ch); }
void ansi_local_write(std::string_view text) { text_screen().write(text); }

}  // namespace talok
