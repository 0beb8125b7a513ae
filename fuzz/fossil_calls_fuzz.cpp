// The FOSSIL's functions called as a door calls them, on software interrupt
// 14h with arbitrary registers, over memory lines behind COM1 to COM3 (COM4
// has none), loaded or not, between the caller's bytes and modem-line
// changes. A function that waits for the line (01h, 02h, 08h) takes a step of
// the line's script at each look; when the script has run out it is stopped.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/lines/host_line.h"
#include "platform/lines/line_dispatcher.h"
#include "platform/pc/machine.h"
#include "platform/pc/multitasker_services.h"
#include "platform/pc/registers.h"
#include "platform/pc/serial_pc.h"
#include "platform/pc/software_fossil.h"
#include "platform/process/exit_chain.h"

namespace {

using namespace talok;

struct ScriptEnded {};

class Script {
 public:
  Script(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  bool done() const { return m_at >= m_size; }
  uint8_t next() { return m_at < m_size ? m_data[m_at++] : 0; }
  std::string_view bytes(std::size_t most) {
    const std::size_t count = std::min(most, m_size - m_at);
    const std::string_view text(reinterpret_cast<const char*>(m_data) + m_at, count);
    m_at += count;
    return text;
  }

 private:
  const uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
};

constexpr int lines = 3;

void line_step(Script& script, MemoryLine& line) {
  const uint8_t what = script.next();
  switch (what % 8) {
    case 0:
    case 1:
      line.caller_types(script.bytes(what / 8 % 8 + 1));
      break;
    case 2:
      line.drop_carrier();
      break;
    case 3:
      line.raise_carrier();
      break;
    case 4:
      line.set_clear_to_send((what & 8) != 0);
      break;
    case 5:
      line.set_caller_reading((what & 8) != 0);
      break;
    default:
      line.take_received();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  machine_reset();
  set_halt_throws(true);
  const bool loaded = (data[0] & 1) != 0;
  software_fossil_install(loaded ? FossilPresence::loaded : FossilPresence::none);
  std::shared_ptr<MemoryLine> memory[lines];
  for (int port = 0; port < lines; ++port) {
    memory[port] = std::make_shared<MemoryLine>();
    set_host_line(port + 1, memory[port]);
  }
  set_host_line(lines + 1, nullptr);  // a port with no line behind it
  Script script(data + 1, size - 1);
  int idle_looks = 0;
  set_line_wait_hook([&] {
    if (script.done()) {
      if (++idle_looks > 4)
        throw ScriptEnded{};
      return;
    }
    const uint8_t port = script.next() % lines;
    line_step(script, *memory[port]);
  });
  try {
    while (!script.done()) {
      const uint8_t op = script.next();
      if ((op & 0x80) != 0) {
        line_step(script, *memory[op % lines]);
        continue;
      }
      Registers regs;
      regs.set_ah(op & 0x1F);
      regs.set_al(script.next());
      const uint8_t port_byte = script.next();
      regs.dx = (port_byte & 0x80) != 0 ? static_cast<uint16_t>(port_byte << 8 | port_byte)
                                        : static_cast<uint16_t>(port_byte % 5);
      const Registers before = regs;
      intr(vector::serial_fossil, regs);
      // A port the FOSSIL does not serve leaves every register as it was.
      if (before.dx >= 4 && (regs.ax != before.ax || regs.bx != before.bx || regs.dx != before.dx))
        std::abort();
      const uint8_t function = before.ah();
      if (before.dx < 4 && function == fossil_fn::init) {
        if (loaded && regs.ax != fossil_signature)
          std::abort();
        if (!loaded && regs.ax != before.ax)
          std::abort();
      }
      if (before.dx < 4 && function == fossil_fn::status) {
        if (((regs.al() & fossil_status::always_set) != 0) != loaded)
          std::abort();
      }
    }
  } catch (const ScriptEnded&) {
  } catch (const Halted&) {
  }
  set_line_wait_hook({});
  machine_reset();
  set_halt_throws(false);
  return 0;
}
