// The local hardware cursor, shaped through the video BIOS. The underline's
// scan lines depend on the adapter's character cell height, so the adapter is
// classified afresh on every call; nothing is kept between calls.
#include "display/cursor.h"

#include "platform/pc/multitasker_services.h"
#include "platform/pc/registers.h"

namespace talok {

namespace {

namespace video {
inline constexpr uint8_t set_cursor_type = 0x01;
inline constexpr uint16_t ega_information = 0x1200;  // AH=12h, with BL=10h
inline constexpr uint8_t ega_information_bl = 0x10;
inline constexpr uint16_t font_information = 0x1130;     // AX=1130h, BH=0
inline constexpr uint16_t cursor_hidden_shape = 0x2000;  // bit 5 of CH hides it
}  // namespace video

namespace adapter {
inline constexpr AdapterKind mono_before_ega = 0;
inline constexpr AdapterKind colour_before_ega = 1;
inline constexpr AdapterKind ega_mono = 2;
inline constexpr AdapterKind ega_colour = 3;
}  // namespace adapter

// Bits 4 and 5 of the equipment list: the initial video mode.
inline constexpr int equipment_video_shift = 4;
inline constexpr uint8_t equipment_video_mask = 0x03;
inline constexpr uint8_t equipment_video_mono_80x25 = 0x03;

inline constexpr uint16_t mono_cell_height = 14;
inline constexpr uint16_t cga_cell_height = 8;

Registers ega_information() {
  Registers regs;
  regs.ax = video::ega_information;
  regs.bx = video::ega_information_bl;
  intr(vector::video_bios, regs);
  return regs;
}

void set_cursor_type(uint16_t shape) {
  Registers regs;
  regs.set_ah(video::set_cursor_type);
  regs.cx = shape;
  intr(vector::video_bios, regs);
}

}  // namespace

// An adapter older than the EGA does not know function 12h and leaves BX as
// it was.
bool is_ega_or_better() {
  return ega_information().bx != video::ega_information_bl;
}

AdapterKind video_adapter_kind() {
  if (is_ega_or_better()) {
    return ega_information().bh() == 0 ? adapter::ega_colour : adapter::ega_mono;
  }
  Registers regs;
  intr(vector::equipment_list, regs);
  const uint8_t initial_mode = (regs.al() >> equipment_video_shift) & equipment_video_mask;
  return initial_mode == equipment_video_mono_80x25 ? adapter::mono_before_ega
                                                    : adapter::colour_before_ega;
}

uint16_t char_height() {
  switch (video_adapter_kind()) {
    case adapter::mono_before_ega:
      return mono_cell_height;
    case adapter::colour_before_ega:
      return cga_cell_height;
    default:
      break;
  }
  Registers regs;
  regs.ax = video::font_information;
  regs.set_bh(0);
  intr(vector::video_bios, regs);
  return regs.cx;
}

void cursor_hide() {
  set_cursor_type(video::cursor_hidden_shape);
}

// The underline: the cell's last two scan lines, the adapter asked afresh for
// each of them.
void cursor_normal() {
  const auto start_line = static_cast<uint8_t>(char_height() - 2);
  const auto end_line = static_cast<uint8_t>(char_height() - 1);
  set_cursor_type(static_cast<uint16_t>(start_line << 8 | end_line));
}

}  // namespace talok
