// Feeds arbitrary bytes to the local ANSI interpreter, split at a point the
// input chooses, and checks that the text screen stays consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/app_call.h"
#include "display/ansi_local.h"
#include "platform/pc/machine.h"
#include "platform/pc/text_screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talok;
  // A fresh call for each input.
  const AppCall call(machine());
  text_screen().reset();
  text_screen().set_window(1, 1, 80, 24);
  ansi_local_reset();
  if (size == 0)
    return 0;
  const std::size_t split = data[0] % size;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t head = split < bytes.size() ? split : bytes.size();
  ansi_local_write(bytes.substr(0, head));
  for (std::size_t i = head; i < bytes.size(); ++i) {
    ansi_local_write_char(static_cast<uint8_t>(bytes[i]));
  }
  const TextScreen& screen = text_screen();
  if (screen.where_x() < 1 || screen.where_x() > 80 || screen.where_y() < 1 ||
      screen.where_y() > 24) {
    std::abort();
  }
  return 0;
}
