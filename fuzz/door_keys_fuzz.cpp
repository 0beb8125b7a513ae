// The caller's keys as they arrive from the port through either driver (the
// internal UART model or the software FOSSIL over a memory line), mixed with
// the sysop's keys, the clock and the modem lines, into the door's key path:
// door_read_key, read_printable_key, door_key_pressed and the line editor.
// The first byte chooses the driver, the reader and the local screen; the
// rest is the script of the call.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "door/key_input.h"
#include "door/line_editor.h"
#include "fuzz/support/fuzz_call.h"
#include "platform/dos/key_codes.h"
#include "platform/dos/short_str.h"
#include "platform/pc/text_screen.h"
#include "record/door_state.h"

namespace {

using namespace talok;

bool printable_or_dot(uint8_t key) {
  return key == key::backspace || key == key::tab || key == key::enter || (key >= 32 && key <= 126);
}

// The local cursor stays on the screen whatever the keys did.
void check_screen() {
  const TextScreen& screen = text_screen();
  if (screen.where_x() < 1 || screen.where_x() > 80 || screen.where_y() < 1 ||
      screen.where_y() > 25) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  const uint8_t how = data[0];
  const int maximum = data[1] % 80;
  fuzzing::FuzzCall call((how & 1) != 0 ? fuzzing::Driver::fossil : fuzzing::Driver::internal_uart,
                         data + 2, size - 2);
  call.open_caller_line();
  door().local_screen_off = (how & 8) != 0;
  door().status_enabled = (how & 16) != 0;
  call.watch(check_screen);
  call.run([&] {
    for (int round = 0; round < 256; ++round) {
      switch ((how >> 1) & 3) {
        case 0: {
          const uint8_t key = door_read_key();
          if (key == 0 || key == key::ctrl_a || key == key::ctrl_n)
            std::abort();
          break;
        }
        case 1: {
          ShortStr<255> line;
          door_prompt(line, maximum);
          if (static_cast<int>(line.size()) > maximum)
            std::abort();
          break;
        }
        case 2:
          if (!printable_or_dot(read_printable_key()))
            std::abort();
          break;
        default: {
          // A key seen waiting is kept for the read, which gives a key.
          (void)door_key_pressed();
          const uint8_t key = door_read_key();
          if (key == 0 || key == key::ctrl_a || key == key::ctrl_n)
            std::abort();
          break;
        }
      }
      check_screen();
    }
  });
  return 0;
}
