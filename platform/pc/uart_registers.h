// The registers of an 8250-family UART as the datasheet names them: offsets
// from the port's base and the bits of each register. Shared by the device
// model and the driver that programs it.
#pragma once

#include <cstdint>

namespace talok {

enum class UartRegister : uint8_t {
  rbr_thr = 0,  // receiver buffer (read), transmitter holding (write); DLL while lcr::dlab
  ier = 1,      // interrupt enable; DLM while lcr::dlab
  iir_fcr = 2,  // interrupt identification (read), FIFO control on a 16550 (write)
  lcr = 3,      // line control
  mcr = 4,      // modem control
  lsr = 5,      // line status
  msr = 6,      // modem status
  scr = 7,      // scratch
};
inline constexpr uint8_t uart_register_count = 8;

constexpr uint16_t uart_port(uint16_t base, UartRegister reg) {
  return static_cast<uint16_t>(base + static_cast<uint8_t>(reg));
}

namespace ier {
inline constexpr uint8_t received_data_available = 1 << 0;
inline constexpr uint8_t thr_empty = 1 << 1;
inline constexpr uint8_t receiver_line_status = 1 << 2;
inline constexpr uint8_t modem_status = 1 << 3;
inline constexpr uint8_t writable = 0x0F;
}  // namespace ier

namespace iir {
inline constexpr uint8_t no_interrupt_pending = 1 << 0;
// The identification proper; bit 3 adds the character time-out of a 16550
// with FIFOs, bits 6 and 7 tell that its FIFOs are on.
inline constexpr uint8_t id_mask = 0x06;
inline constexpr uint8_t timeout_flag = 1 << 3;
inline constexpr uint8_t full_id_mask = no_interrupt_pending | id_mask | timeout_flag;
inline constexpr uint8_t modem_status = 0x00;
inline constexpr uint8_t thr_empty = 0x02;
inline constexpr uint8_t received_data = 0x04;
inline constexpr uint8_t receiver_line_status = 0x06;
inline constexpr uint8_t character_timeout = 0x0C;
inline constexpr uint8_t fifos_enabled = 0xC0;
}  // namespace iir

namespace fcr {
inline constexpr uint8_t fifo_enable = 1 << 0;
inline constexpr uint8_t receiver_reset = 1 << 1;
inline constexpr uint8_t transmitter_reset = 1 << 2;
inline constexpr uint8_t trigger_mask = 0xC0;
inline constexpr uint8_t trigger_1_byte = 0x00;
}  // namespace fcr

namespace lcr {
inline constexpr uint8_t word_length_mask = 0x03;
inline constexpr uint8_t word_length_5 = 0x00;
inline constexpr uint8_t word_length_6 = 0x01;
inline constexpr uint8_t word_length_7 = 0x02;
inline constexpr uint8_t word_length_8 = 0x03;
inline constexpr uint8_t two_stop_bits = 1 << 2;
inline constexpr uint8_t parity_enable = 1 << 3;
inline constexpr uint8_t even_parity = 1 << 4;
inline constexpr uint8_t stick_parity = 1 << 5;
inline constexpr uint8_t set_break = 1 << 6;
inline constexpr uint8_t dlab = 1 << 7;
}  // namespace lcr

namespace mcr {
inline constexpr uint8_t dtr = 1 << 0;
inline constexpr uint8_t rts = 1 << 1;
inline constexpr uint8_t out1 = 1 << 2;
inline constexpr uint8_t out2 = 1 << 3;  // on a PC, gates the interrupt line to the bus
inline constexpr uint8_t loop = 1 << 4;
inline constexpr uint8_t writable = 0x1F;
}  // namespace mcr

namespace lsr {
inline constexpr uint8_t data_ready = 1 << 0;
inline constexpr uint8_t overrun_error = 1 << 1;
inline constexpr uint8_t parity_error = 1 << 2;
inline constexpr uint8_t framing_error = 1 << 3;
inline constexpr uint8_t break_interrupt = 1 << 4;
inline constexpr uint8_t thr_empty = 1 << 5;
inline constexpr uint8_t transmitter_empty = 1 << 6;
inline constexpr uint8_t errors = overrun_error | parity_error | framing_error | break_interrupt;
}  // namespace lsr

namespace msr {
inline constexpr uint8_t delta_cts = 1 << 0;
inline constexpr uint8_t delta_dsr = 1 << 1;
inline constexpr uint8_t trailing_edge_ri = 1 << 2;
inline constexpr uint8_t delta_dcd = 1 << 3;
inline constexpr uint8_t cts = 1 << 4;
inline constexpr uint8_t dsr = 1 << 5;
inline constexpr uint8_t ri = 1 << 6;
inline constexpr uint8_t dcd = 1 << 7;
inline constexpr uint8_t deltas = delta_cts | delta_dsr | trailing_edge_ri | delta_dcd;
}  // namespace msr

// The UART's clock divided by 16: the speed at divisor 1.
inline constexpr int32_t uart_base_rate = 115200;

}  // namespace talok
