// Feeds an arbitrary key stream to the line editor on a local call: each
// prompt takes keys until Enter; the stream's end stops the door.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/app_call.h"
#include "door/line_editor.h"
#include "platform/dos/clock.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "platform/pc/multitasker_services.h"
#include "platform/pc/text_screen.h"
#include "platform/process/exit_chain.h"
#include "record/door_state.h"

namespace {
struct KeysRanOut {};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talok;
  if (size == 0)
    return 0;
  // A fresh call for each input.
  const AppCall call(machine());
  door().local_mode = true;
  door().status_enabled = false;
  text_screen().reset();
  text_screen().set_window(1, 1, 80, 24);
  set_halt_throws(true);
  // The sysop's keys wait (the farewell's half second): a stopped clock makes
  // them pass at once.
  static FixedClock clock;
  set_clock(&clock);
  ScriptedKeyboard keyboard;
  keyboard.type(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  set_local_keyboard(&keyboard);
  // No multitasker: the key wait releases through DOS's idle call.
  set_software_interrupt(vector::dos_idle,
                         [](Registers&) { release_processor(ReleaseKind::dos_idle); });
  set_release_hook([&keyboard] {
    if (keyboard.pending() == 0)
      throw KeysRanOut{};
  });
  const int maximum = data[0] % 60;
  try {
    for (int prompt = 0; prompt < 64; ++prompt) {
      ShortStr<255> line;
      door_prompt(line, maximum);
      if (static_cast<int>(line.size()) > maximum)
        std::abort();
    }
  } catch (const KeysRanOut&) {
  } catch (const Halted&) {
  }
  set_release_hook(nullptr);
  set_local_keyboard(nullptr);
  return 0;
}
