// The processor registers that a software interrupt takes and gives back.
#pragma once

#include <cstdint>

namespace talok {

// Handlers receive this struct by reference and answer by changing it in place. The byte accessors
// are views of the 16-bit words, not separate storage: with ax = 0x3306, ah() is 0x33 and al() is
// 0x06, and writing ax changes both.
struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, es = 0, flags = 0;

  uint8_t al() const { return static_cast<uint8_t>(ax & 0xFF); }
  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t bl() const { return static_cast<uint8_t>(bx & 0xFF); }
  uint8_t bh() const { return static_cast<uint8_t>(bx >> 8); }
  uint8_t cl() const { return static_cast<uint8_t>(cx & 0xFF); }
  uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
  void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
  // The shift works on v promoted to int, so no bits are lost: set_ah(0x16) on ax = 0x0080 gives
  // 0x1680, the low byte kept.
  void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
  void set_bl(uint8_t v) { bx = static_cast<uint16_t>((bx & 0xFF00) | v); }
  void set_bh(uint8_t v) { bx = static_cast<uint16_t>((bx & 0x00FF) | (v << 8)); }
  void set_cl(uint8_t v) { cx = static_cast<uint16_t>((cx & 0xFF00) | v); }
  void set_ch(uint8_t v) { cx = static_cast<uint16_t>((cx & 0x00FF) | (v << 8)); }
};

// Software interrupt numbers the door uses.
namespace vector {
// Each number indexes the 256-entry handler table, which a uint8_t cannot overrun.
inline constexpr uint8_t video_bios = 0x10;
inline constexpr uint8_t equipment_list = 0x11;
inline constexpr uint8_t serial_fossil = 0x14;
inline constexpr uint8_t system_services = 0x15;
inline constexpr uint8_t dos = 0x21;
inline constexpr uint8_t dos_idle = 0x28;
inline constexpr uint8_t multiplex = 0x2F;
}  // namespace vector

}  // namespace talok
