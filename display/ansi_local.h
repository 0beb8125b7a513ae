// The local ANSI interpreter: draws the caller's ANSI text on the local console.
#pragma once

#include <cstdint>
#include <string_view>

namespace talok {

void ansi_local_reset();
void ansi_local_write_char(uint8_t ch);
void ansi_local_write(std::string_view text);

}  // namespace talok
