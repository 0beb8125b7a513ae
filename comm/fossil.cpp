/*
 * Carries the caller's line through a FOSSIL driver, with FossilPort fitting the free functions to
 * the port layer's interface. A request is a set of registers handed to the interrupt, and its
 * answer is read from those registers afterwards. The free functions take no port number but read
 * fossil_port from the port layer, so FossilPort::open() must store it before the first request.
 */
#include "comm/fossil.h"

#include "comm/port.h"
#include "platform/pc/fossil_calls.h"
#include "platform/pc/multitasker_services.h"
#include "platform/pc/registers.h"

namespace talok {

namespace {

namespace fn = fossil_fn;
constexpr uint8_t status_data_ready = fossil_status::receive_data_ready;  // AH
constexpr uint8_t status_dcd = fossil_status::dcd;                        // AL
constexpr uint16_t signature = fossil_signature;

Registers call(uint8_t function, uint8_t al = 0) {
  Registers regs;
  regs.set_ah(function);
  regs.set_al(al);
  regs.dx = port_layer().fossil_port;
  intr(vector::serial_fossil, regs);
  return regs;
}

}  // namespace

uint8_t fossil_speed_code(int32_t speed) {
  // 19200 (code 0) for every speed not listed; 110 and 150 bps, the BIOS's
  // codes 0 and 1, are no speed a call is made at and fall to it too.
  constexpr uint8_t first_slow_code = 2;
  uint8_t rate = 0;
  // One code indexes both tables, and a match in either sets the rate. At 300 bps the BIOS table
  // matches at code 2, which the shift turns into 40h before the framing bits are added.
  for (uint8_t code = 0; code < fossil_code_rates.size(); ++code) {
    if (speed == fossil_code_rates[code] ||
        (code >= first_slow_code && speed == bios_code_rates[code]))
      rate = code;
  }
  return static_cast<uint8_t>(rate << fossil_speed_code_shift | fossil_eight_n_one);
}

void fossil_set_speed(int32_t speed) {
  call(fn::set_speed, fossil_speed_code(speed));
}

void fossil_send(uint8_t ch) {
  call(fn::transmit_wait, ch);
}

bool fossil_receive(uint8_t& ch) {
  // Status is asked first because receive_wait would hold the door until a byte came. Zero is also
  // a valid byte, so only the result tells it from an empty line.
  if ((call(fn::status).ah() & status_data_ready) == 0) {
    ch = 0;
    return false;
  }
  ch = call(fn::receive_wait).al();
  return true;
}

bool fossil_char_ready() {
  return (call(fn::status).ah() & status_data_ready) != 0;
}

bool fossil_carrier() {
  return (call(fn::status).al() & status_dcd) != 0;
}

bool fossil_init() {
  Registers regs;
  regs.set_ah(fn::init);
  regs.bx = 0;
  regs.dx = port_layer().fossil_port;
  intr(vector::serial_fossil, regs);
  return regs.ax == signature;
}

void fossil_deinit() {
  call(fn::deinit);
}
void fossil_flush_output() {
  call(fn::flush_output);
}
void fossil_purge_output() {
  call(fn::purge_output);
}
void fossil_purge_input() {
  call(fn::purge_input);
}

std::string FossilPort::open_problem(uint8_t) const {
  return {};
}

bool FossilPort::open(uint8_t port) {
  PortLayerState& state = port_layer();
  // The driver counts ports from 0, so COM1 goes out as 0.
  state.fossil_port = static_cast<uint16_t>(port - 1);
  if (state.fossil_already_active) {
    fossil_purge_output();
    fossil_purge_input();
    return true;
  }
  fossil_deinit();
  return fossil_init();
}

void FossilPort::set_speed(int32_t speed) {
  if (!port_layer().fossil_already_active)
    fossil_set_speed(speed);
}

void FossilPort::send_char(uint8_t ch) {
  fossil_send(ch);
}

// The result is dropped: with nothing waiting, ch becomes 0 and the caller sees no difference from
// a received zero.
void FossilPort::receive_char(uint8_t& ch) {
  fossil_receive(ch);
}

bool FossilPort::char_ready() {
  return fossil_char_ready();
}

bool FossilPort::carrier() {
  return fossil_carrier();
}

void FossilPort::flush_output() {
  fossil_flush_output();
}

void FossilPort::purge_output() {
  fossil_purge_output();
}

// The FOSSIL's port is the one it was opened on.
void FossilPort::close(uint8_t) {
  fossil_deinit();
}

}  // namespace talok
