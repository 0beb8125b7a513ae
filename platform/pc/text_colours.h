// The PC's sixteen text colours by name, as the door, the drop files and the
// local screen give them.
#pragma once

#include <cstdint>

namespace talok {

// The PC text colours; 16 added to a foreground makes it blink.
namespace colour {
inline constexpr uint8_t black = 0;
inline constexpr uint8_t blue = 1;
inline constexpr uint8_t green = 2;
inline constexpr uint8_t cyan = 3;
inline constexpr uint8_t red = 4;
inline constexpr uint8_t magenta = 5;
inline constexpr uint8_t brown = 6;
inline constexpr uint8_t light_grey = 7;
inline constexpr uint8_t dark_grey = 8;
inline constexpr uint8_t light_blue = 9;
inline constexpr uint8_t light_green = 10;
inline constexpr uint8_t light_cyan = 11;
inline constexpr uint8_t light_red = 12;
inline constexpr uint8_t light_magenta = 13;
inline constexpr uint8_t yellow = 14;
inline constexpr uint8_t white = 15;
inline constexpr uint8_t blink = 16;
}  // namespace colour

}  // namespace talok
