// The sysop's chat with keys from both sides: the caller's through either
// driver, the sysop's from the local keyboard, on a call whose local screen
// is on or off. The chat must stay inside its rows and end at ESC.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "door/sysop.h"
#include "fuzz/support/fuzz_call.h"
#include "platform/pc/text_screen.h"
#include "record/door_state.h"

namespace {

void check_screen() {
  const talok::TextScreen& screen = talok::text_screen();
  if (screen.where_x() < 1 || screen.where_x() > 80 || screen.where_y() < 1 ||
      screen.where_y() > 25) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talok;
  if (size < 1)
    return 0;
  const uint8_t how = data[0];
  fuzzing::FuzzCall call((how & 1) != 0 ? fuzzing::Driver::fossil : fuzzing::Driver::internal_uart,
                         data + 1, size - 1);
  call.open_caller_line();
  door().local_screen_off = (how & 2) != 0;
  door().status_enabled = (how & 4) != 0;
  text_screen().set_window(1, 1, 80, 24);
  call.watch(check_screen);
  call.run([] {
    // As F2 opens it: a chat runs once at a time.
    for (int chat = 0; chat < 8; ++chat) {
      door().in_chat = true;
      sysop_chat();
      door().in_chat = false;
      check_screen();
    }
  });
  return 0;
}
