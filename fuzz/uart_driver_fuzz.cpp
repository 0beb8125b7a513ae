// Drives the internal UART driver and its device model from arbitrary input:
// the caller's bytes, carrier and CTS changes, and the driver's own
// operations, each chosen by the next input byte. The rings must never claim
// more bytes than they hold, and no operation may hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/app_call.h"
#include "comm/port.h"
#include "comm/uart.h"
#include "platform/lines/host_line.h"
#include "platform/pc/machine.h"
#include "platform/pc/serial_pc.h"
#include "platform/process/exit_chain.h"
#include "platform/process/wake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talok;
  // A fresh call for each input.
  const AppCall call(machine());
  machine_reset();
  exit_chain_reset();
  set_halt_throws(true);
  clear_waiting_point_hooks();
  auto line = std::make_shared<MemoryLine>();
  set_host_line(1, line);
  const uint16_t ring = static_cast<uint16_t>(size > 0 ? 1 + data[0] % 64 : 16);
  if (!uart_open(1, ring, ring))
    std::abort();
  uart_set_line(1, 38400, 8, 'N', 1);
  try {
    for (std::size_t i = 1; i < size; ++i) {
      const uint8_t op = data[i];
      const uint8_t arg = i + 1 < size ? data[i + 1] : 0;
      switch (op % 9) {
        case 0: {
          const std::size_t count = std::min<std::size_t>(arg % 8 + 1, size - i);
          line->caller_types(std::string(reinterpret_cast<const char*>(data) + i, count));
          break;
        }
        case 1:
          uart_read_char(1);
          break;
        case 2:
          if (line->carrier())
            uart_write_char(1, arg);
          break;
        case 3:
          (arg & 1) ? line->drop_carrier() : line->raise_carrier();
          break;
        case 4:
          line->set_clear_to_send((arg & 1) != 0);
          break;
        case 5:
          uart_purge(1, "IOBiob"[arg % 6]);
          break;
        case 6:
          uart_set_line(1, static_cast<int32_t>(arg) * 1200, 5 + arg % 4, "NOEMSx"[arg % 6],
                        1 + arg % 2);
          break;
        case 7:
          if (line->carrier())
            uart_drain(1);
          break;
        default:
          line->take_received();
          break;
      }
      if (uart_rx_count(1) > ring)
        std::abort();
      (void)uart_carrier(1);
      (void)uart_cts_low(1);
    }
  } catch (const Halted&) {
  }
  uart_close_all();
  machine_reset();
  set_halt_throws(false);
  return 0;
}
