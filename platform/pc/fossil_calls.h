// The FOSSIL's calls on software interrupt 14h as both ends know them: the
// door's calls (comm/fossil.cpp) and the resident driver that answers them
// (platform/pc/software_fossil.cpp). AH holds the function, DX the port
// (0 for COM1); the BIOS serial services share functions 00h to 03h.
#pragma once

#include <array>
#include <cstdint>

namespace talok {

// AX after function 04h when a FOSSIL is loaded.
inline constexpr uint16_t fossil_signature = 0x1954;

namespace fossil_fn {
inline constexpr uint8_t set_speed = 0x00;
inline constexpr uint8_t transmit_wait = 0x01;
inline constexpr uint8_t receive_wait = 0x02;
inline constexpr uint8_t status = 0x03;
inline constexpr uint8_t init = 0x04;
inline constexpr uint8_t deinit = 0x05;
inline constexpr uint8_t dtr = 0x06;
inline constexpr uint8_t timer_info = 0x07;
inline constexpr uint8_t flush_output = 0x08;
inline constexpr uint8_t purge_output = 0x09;
inline constexpr uint8_t purge_input = 0x0A;
}  // namespace fossil_fn

// Status bits: AH is the line status, AL the modem status.
namespace fossil_status {
inline constexpr uint8_t receive_data_ready = 1 << 0;
inline constexpr uint8_t overrun = 1 << 1;
inline constexpr uint8_t thre = 1 << 5;
inline constexpr uint8_t tsre = 1 << 6;
inline constexpr uint8_t time_out = 1 << 7;
inline constexpr uint8_t always_set = 1 << 3;  // AL bit 3 of a FOSSIL
inline constexpr uint8_t cts = 1 << 4;
inline constexpr uint8_t dsr = 1 << 5;
inline constexpr uint8_t dcd = 1 << 7;
}  // namespace fossil_status

// Function 00h's AL: the speed's code in bits 7 to 5, the line's form below.
inline constexpr int fossil_speed_code_shift = 5;
inline constexpr uint8_t fossil_eight_n_one = 0x03;

// The speed of each code. Doors send 57600, 76800 and 115200 with the codes
// of 300, 600 and 1200, and a FOSSIL whose table is extended takes those
// codes as the high speeds; the BIOS serial services know only the slow ones.
inline constexpr std::array<int32_t, 8> fossil_code_rates{19200,  38400, 57600, 76800,
                                                          115200, 2400,  4800,  9600};
inline constexpr std::array<int32_t, 8> bios_code_rates{110, 150, 300, 600, 1200, 2400, 4800, 9600};

}  // namespace talok
