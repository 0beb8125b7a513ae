// The FOSSIL driver resident on software interrupt 14h: functions 00h to 0Ah
// over the host lines of COM1 to COM4 (DX = 0 to 3). With none loaded
// (TALOK_FOSSIL=off) the interrupt answers as the BIOS serial services do:
// function 04h returns without the signature, AX as it went in; 00h to 03h
// serve the line; the FOSSIL's own functions do nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/pc/registers.h"

namespace talok {

enum class FossilPresence : uint8_t { loaded, none };

// The resident driver's state: whether it is loaded and its four ports. The
// machine owns one; the functions below act on the current machine's.
class SoftwareFossil {
 public:
  SoftwareFossil();
  ~SoftwareFossil();
  SoftwareFossil(const SoftwareFossil&) = delete;
  SoftwareFossil& operator=(const SoftwareFossil&) = delete;

  void set_presence(FossilPresence presence);

  struct State;
  State& state() { return *m_state; }

 private:
  std::unique_ptr<State> m_state;
};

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

// TALOK_FOSSIL: "off" means none is loaded; anything else, or unset, loaded.
FossilPresence fossil_presence_from_environment();
// Puts the handler on vector 14h.
void software_fossil_install(FossilPresence presence);
// The interrupt's entry.
void software_fossil_interrupt(Registers& regs);
// Every port closed and its line let go.
void software_fossil_reset();

}  // namespace talok
