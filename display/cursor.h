// The local cursor through the video BIOS.
#pragma once

#include <cstdint>

namespace talok {

using AdapterKind = uint8_t;

bool is_ega_or_better();
AdapterKind video_adapter_kind();
uint16_t char_height();
void cursor_hide();
void cursor_normal();

}  // namespace talok
