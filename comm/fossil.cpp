/*
 * Puts serial operations on top of a FOSSIL driver. Most calls go through one helper that builds a
 * fresh register set, raises the interrupt and hands the registers back, so a status answer is
 * read from the AH or AL of the returned copy. The port layer's fossil_port must be set before any
 * call here, as port_open does.
 */
#include "comm/fossil.h"

#include "comm/port.h"
#include "platform/pc/multitasker_services.h"
#include "platform/pc/registers.h"

namespace talok {

namespace {

namespace fn {
constexpr uint8_t set_speed = 0x00;
constexpr uint8_t transmit_wait = 0x01;
constexpr uint8_t receive_wait = 0x02;
constexpr uint8_t status = 0x03;
constexpr uint8_t init = 0x04;
constexpr uint8_t deinit = 0x05;
constexpr uint8_t flush_output = 0x08;
constexpr uint8_t purge_output = 0x09;
constexpr uint8_t purge_input = 0x0A;
}  // namespace fn

constexpr uint8_t status_data_ready = 1 << 0;  // AH
constexpr uint8_t status_dcd = 1 << 7;         // AL
constexpr uint16_t signature = 0x1954;
constexpr uint8_t eight_n_one = 0x03;

Registers call(uint8_t function, uint8_t al = 0) {
  Registers regs;
  regs.set_ah(function);
  regs.set_al(al);
  regs.dx = port_layer().fossil_port;
  intr(vector::serial_fossil, regs);
  return regs;
}

}  // namespace

// The code is the rate shifted above the 8N1 bits: 9600 gives 0b111 << 5 | 0x03 = 0xE3, and 19200
// gives 0x03. Three bits cannot name every speed, so some share a code: 300 and 57600 both give
// 0x43.
uint8_t fossil_speed_code(int32_t speed) {
  uint8_t rate = 0;  // 19200, and every speed not listed
  switch (speed) {
    case 300:
    case 57600:
      rate = 0b010;
      break;
    case 600:
    case 76800:
      rate = 0b011;
      break;
    case 1200:
    case 115200:
      rate = 0b100;
      break;
    case 2400:
      rate = 0b101;
      break;
    case 4800:
      rate = 0b110;
      break;
    case 9600:
      rate = 0b111;
      break;
    case 38400:
      rate = 0b001;
      break;
    default:
      break;
  }
  return static_cast<uint8_t>(rate << 5 | eight_n_one);
}

void fossil_set_speed(int32_t speed) {
  call(fn::set_speed, fossil_speed_code(speed));
}

void fossil_send(uint8_t ch) {
  call(fn::transmit_wait, ch);
}

bool fossil_receive(uint8_t& ch) {
  // Function 02h waits until a byte arrives, so status is asked first and an idle line returns
  // false at once.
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
  // A driver that is present answers with this signature in AX; any other value means failure.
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

}  // namespace talok
