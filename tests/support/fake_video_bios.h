// A video BIOS and equipment list of a chosen adapter, installed on the
// software interrupts 10h and 11h for tests. Setting the cursor type goes to
// the text screen, as the platform's own BIOS does, and is also logged.
#pragma once

#include <cstdint>
#include <vector>

namespace talok::testing {

struct FakeAdapter {
  bool ega = true;             // answers function 12h
  bool ega_mono = false;       // BH of function 12h: a monochrome display
  uint8_t equipment_mode = 2;  // bits 4 and 5 of the equipment list
  uint16_t font_height = 16;   // CX of function 1130h
};

inline constexpr FakeAdapter vga_adapter{};

void install_fake_video_bios(const FakeAdapter& adapter);
// Puts the interrupts back to none (registers returned unchanged).
void remove_fake_video_bios();
// Every CX given to "set cursor type" since the install.
const std::vector<uint16_t>& cursor_types_set();

}  // namespace talok::testing
