// The PC keyboard's codes as a program reads them: a character code, or 0
// followed by the PC scan code of an extended key (a function key, an arrow).
#pragma once

#include <cstdint>

namespace talok {

// Character codes of the keys the door acts on.
namespace key {
inline constexpr uint8_t ctrl_a = 1;
inline constexpr uint8_t ctrl_c = 3;
inline constexpr uint8_t backspace = 8;
inline constexpr uint8_t tab = 9;
inline constexpr uint8_t ctrl_k = 11;
inline constexpr uint8_t enter = 13;
inline constexpr uint8_t ctrl_n = 14;
inline constexpr uint8_t ctrl_s = 19;
inline constexpr uint8_t esc = 27;
inline constexpr uint8_t space = ' ';
}  // namespace key

// PC scan codes of the extended keys. F2 to F10 follow F1; Shift, Ctrl and
// Alt with F1 to F10 follow shift_f1, ctrl_f1 and alt_f1 the same way.
namespace scan {
inline constexpr uint8_t ctrl_at = 3;  // Ctrl-@ comes as 0 and this code
inline constexpr uint8_t back_tab = 15;
inline constexpr uint8_t f1 = 59;
inline constexpr uint8_t f10 = 68;
inline constexpr uint8_t home = 71;
inline constexpr uint8_t up = 72;
inline constexpr uint8_t page_up = 73;
inline constexpr uint8_t left = 75;
inline constexpr uint8_t right = 77;
inline constexpr uint8_t end = 79;
inline constexpr uint8_t down = 80;
inline constexpr uint8_t page_down = 81;
inline constexpr uint8_t insert = 82;
inline constexpr uint8_t del = 83;
inline constexpr uint8_t shift_f1 = 84;
inline constexpr uint8_t ctrl_f1 = 94;
inline constexpr uint8_t alt_f1 = 104;
inline constexpr uint8_t f11 = 133;
inline constexpr uint8_t f12 = 134;
}  // namespace scan

}  // namespace talok
