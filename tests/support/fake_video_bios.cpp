/*
 * Answers INT 10h and INT 11h for tests from one shared record holding the chosen adapter and the
 * cursor types logged so far. The handlers are plain functions without a context, so they reach
 * that record through fake(). Installing replaces it whole, which also empties the log of an
 * earlier install.
 */
#include "tests/support/fake_video_bios.h"

#include "platform/pc/multitasker_services.h"
#include "platform/pc/registers.h"
#include "platform/pc/text_screen.h"

namespace talok::testing {

namespace {

struct FakeBios {
  FakeAdapter adapter;
  std::vector<uint16_t> cursor_types;
};

FakeBios& fake() {
  static FakeBios bios;
  return bios;
}

void video_bios(Registers& regs) {
  const FakeAdapter& adapter = fake().adapter;
  if (regs.ah() == 0x01) {
    fake().cursor_types.push_back(regs.cx);
    text_screen().set_cursor_shape(regs.ch(), regs.cl());
  } else if (regs.ah() == 0x12 && regs.bl() == 0x10 && adapter.ega) {
    regs.set_bh(adapter.ega_mono ? 1 : 0);
    regs.set_bl(3);  // 256 KB of video memory
  } else if (regs.ax == 0x1130 && adapter.ega) {
    regs.cx = adapter.font_height;
  }
}

void equipment_list(Registers& regs) {
  // Two bits survive the mask and land in bits 4 and 5, so mode 2 gives AX = 20h.
  regs.ax = static_cast<uint16_t>((fake().adapter.equipment_mode & 0x03) << 4);
}

}  // namespace

void install_fake_video_bios(const FakeAdapter& adapter) {
  fake() = FakeBios{adapter, {}};
  set_software_interrupt(0x10, video_bios);
  set_software_interrupt(0x11, equipment_list);
}

void remove_fake_video_bios() {
  set_software_interrupt(0x10, nullptr);
  set_software_interrupt(0x11, nullptr);
  fake() = FakeBios{};
}

const std::vector<uint16_t>& cursor_types_set() {
  return fake().cursor_types;
}

}  // namespace talok::testing
