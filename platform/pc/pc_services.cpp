#include "platform/pc/pc_services.h"

#include "platform/pc/machine.h"
#include "platform/pc/multitasker_calls.h"
#include "platform/pc/multitasker_services.h"
#include "platform/pc/registers.h"
#include "platform/pc/text_screen.h"

namespace talok {

namespace {

namespace dos {
constexpr uint8_t set_date = dos_call::set_date;
constexpr uint8_t get_version = dos_call::get_version;
constexpr uint16_t get_true_version = dos_call::get_true_version;
constexpr uint8_t version_major = 6;
constexpr uint8_t version_minor = 22;
constexpr uint8_t invalid_date = dos_call::invalid_date;
constexpr uint16_t oem_id = 0xFF00;  // BH: the maker's number DOS reports
}  // namespace dos

namespace multiplex {
constexpr uint16_t windows_check = multiplex_call::windows_check;
constexpr uint16_t release_time_slice = multiplex_call::release_time_slice;
}  // namespace multiplex

namespace video {
constexpr uint8_t set_cursor_type = 0x01;
constexpr uint8_t alternate_select = 0x12;
constexpr uint8_t ega_information = 0x10;  // BL for alternate select
constexpr uint16_t font_information = 0x1130;
constexpr uint8_t colour_display = 0x00;  // BH answer
constexpr uint8_t memory_256k = 0x03;     // BL answer
constexpr uint16_t font_height = 16;      // the VGA's 8x16 font
constexpr uint8_t last_row = screen_rows_total - 1;
}  // namespace video

// Bits 4 and 5 of the equipment word: initial video mode 80x25 colour.
constexpr uint16_t equipment_80x25_colour = 2 << 4;

void dos_services(Registers& regs) {
  if (regs.ah() == dos::set_date) {
    // A set-date call with the signature of a multitasker's version check;
    // the date is never changed, and the check finds none.
    regs.set_al(dos::invalid_date);
  } else if (regs.ah() == dos::get_version) {
    regs.set_al(dos::version_major);
    regs.set_ah(dos::version_minor);
    regs.bx = dos::oem_id;
    regs.cx = 0;
  } else if (regs.ax == dos::get_true_version) {
    regs.set_bl(dos::version_major);
    regs.set_bh(dos::version_minor);
    regs.dx = 0;  // revision 0, DOS not in the high memory area
  }
}

void multiplex_services(Registers& regs) {
  if (regs.ax == multiplex::windows_check) {
    regs.set_al(multiplex_call::no_windows);
  } else if (regs.ax == multiplex::release_time_slice) {
    release_processor(ReleaseKind::multiplex);
    regs.set_al(multiplex_call::release_supported);
  }
}

void dos_idle(Registers& /*regs*/) {
  release_processor(ReleaseKind::dos_idle);
}

// The multitasker's API lives here; with none loaded the calls do nothing.
void system_services(Registers& /*regs*/) {}

void video_services(Registers& regs) {
  if (regs.ah() == video::set_cursor_type) {
    text_screen().set_cursor_shape(regs.ch(), regs.cl());
  } else if (regs.ah() == video::alternate_select && regs.bl() == video::ega_information) {
    regs.set_bh(video::colour_display);
    regs.set_bl(video::memory_256k);
  } else if (regs.ax == video::font_information && regs.bh() == 0x00) {
    regs.cx = video::font_height;
    regs.dx = static_cast<uint16_t>((regs.dx & 0xFF00) | video::last_row);
  }
}

void equipment_list(Registers& regs) {
  regs.ax = equipment_80x25_colour;
}

}  // namespace

void install_pc_services(SoftwareServices& services) {
  services.handlers[vector::video_bios] = video_services;
  services.handlers[vector::equipment_list] = equipment_list;
  services.handlers[vector::system_services] = system_services;
  services.handlers[vector::dos] = dos_services;
  services.handlers[vector::dos_idle] = dos_idle;
  services.handlers[vector::multiplex] = multiplex_services;
}

void install_pc_services() {
  install_pc_services(machine().services());
}

}  // namespace talok
