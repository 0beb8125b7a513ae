// The PC's serial ports as the BIOS and every DOS program know them: COM1 to
// COM4 at their standard I/O bases and interrupt lines. Tables are indexed by
// port number: element 0 is unused, 1 is COM1.
#pragma once

#include <array>
#include <cstdint>

namespace talok {

inline constexpr int port_count = 4;

inline constexpr std::array<uint16_t, port_count + 1> com_bases{0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
inline constexpr std::array<uint8_t, port_count + 1> com_irqs{0, 4, 3, 4, 3};

}  // namespace talok
