// The calls by which the door finds the multitasker it runs under and gives
// it the processor back, as both ends know them: the door's calls
// (door/multitasker.cpp) and the DOS and multiplex services that answer
// them (platform/pc/pc_services.cpp).
#pragma once

#include <cstdint>

namespace talok {

// DOS, interrupt 21h.
namespace dos_call {
inline constexpr uint8_t set_date = 0x2B;             // AH
inline constexpr uint8_t get_version = 0x30;          // AH
inline constexpr uint16_t get_true_version = 0x3306;  // AX
// AL of a set-date call with a date DOS refuses.
inline constexpr uint8_t invalid_date = 0xFF;
// DESQview's version check is a set-date call with "DESQ" in CX and DX: a
// DOS without it refuses the date, and AL stays invalid_date.
inline constexpr uint16_t desqview_version = set_date << 8 | 0x01;  // AX
inline constexpr uint16_t desqview_signature_cx = 0x4445;           // "DE"
inline constexpr uint16_t desqview_signature_dx = 0x5351;           // "SQ"
}  // namespace dos_call

// The multiplex interrupt, 2Fh.
namespace multiplex_call {
inline constexpr uint16_t windows_check = 0x1600;       // AX
inline constexpr uint16_t release_time_slice = 0x1680;  // AX
// AL of the Windows check when no enhanced-mode Windows 3 runs: none at
// all (00h, 80h) or Windows/386 2.x (01h, FFh).
inline constexpr uint8_t no_windows = 0x00;
inline constexpr uint8_t no_windows_either = 0x80;
inline constexpr uint8_t windows_386 = 0x01;
inline constexpr uint8_t windows_386_either = 0xFF;
// AL of the release when the call is supported.
inline constexpr uint8_t release_supported = 0x00;
}  // namespace multiplex_call

// DESQview's API, on interrupt 15h.
namespace desqview_call {
inline constexpr uint16_t switch_to_stack = 0x101A;
inline constexpr uint16_t switch_back = 0x1025;
inline constexpr uint16_t pause = 0x1000;
}  // namespace desqview_call

}  // namespace talok
