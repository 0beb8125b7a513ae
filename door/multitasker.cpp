// Which multitasker the door runs under, found once at program load through
// the DOS and multiplex interrupts, and the release of the processor in the
// way that environment understands. On this platform the DOS services answer
// the calls; every release ends in the platform's release of the processor.
#include "door/multitasker.h"

#include <array>
#include <string_view>

#include "door/colour.h"
#include "door/door_call.h"
#include "platform/pc/multitasker_calls.h"
#include "platform/pc/multitasker_services.h"
#include "platform/pc/registers.h"
#include "platform/terminal/console_io.h"

namespace talok {

namespace {

namespace call {
constexpr uint16_t desqview_version = dos_call::desqview_version;
constexpr uint16_t desqview_signature_cx = dos_call::desqview_signature_cx;
constexpr uint16_t desqview_signature_dx = dos_call::desqview_signature_dx;
constexpr uint16_t windows_check = multiplex_call::windows_check;
// The function number goes in AH, hence the shift; AL is left 0. The constant below it already
// fills the whole of AX.
constexpr uint16_t dos_version = dos_call::get_version << 8;
constexpr uint16_t true_dos_version = dos_call::get_true_version;
constexpr uint16_t multiplex_release = multiplex_call::release_time_slice;
constexpr uint16_t desqview_switch_to_stack = desqview_call::switch_to_stack;
constexpr uint16_t desqview_switch_back = desqview_call::switch_back;
constexpr uint16_t desqview_pause = desqview_call::pause;
}  // namespace call

// The version call is the DOS set-date function with an impossible date in CX and DX. A DOS
// without DESQview refuses the date with this value in AL, which is how absence shows.
constexpr uint8_t desqview_absent = dos_call::invalid_date;
// As BX returns it: the major version 5 in the low byte, the minor 32h, which is 50, in the high
// byte.
constexpr uint16_t true_version_winnt = 0x3205;  // 5.50
constexpr uint16_t os2_1x_major = 10;
constexpr uint16_t os2_2x_major = 20;

// Indexed by MultitaskerKind, so the order must follow the numbers in multitasker_kind.
constexpr std::array<std::string_view, 7> kind_lines{
    "No Multiplexer Detected", "DESQview Detected", "Windows 3.xx Detected",
    "OS/2 Detected",           "Win/NT Detected",   "Dos 5.0 with Network Detected",
    "Dos 5.0+ Detected",
};

bool windows_answered(uint8_t al) {
  using namespace multiplex_call;
  return al != no_windows && al != windows_386 && al != no_windows_either &&
         al != windows_386_either;
}

// DESQview's version call: AL stays FFh without it, otherwise BX holds the
// version.
bool desqview_version_call(uint16_t& version) {
  Registers regs;
  regs.ax = call::desqview_version;
  regs.cx = call::desqview_signature_cx;
  regs.dx = call::desqview_signature_dx;
  intr(vector::dos, regs);
  // Written even when DESQview is absent, so a caller must test the result before using the
  // version.
  version = regs.bx;
  return regs.al() != desqview_absent;
}

// A DESQview API call is made on DESQview's own stack.
void desqview_api_call(uint16_t function) {
  Registers regs;
  regs.ax = call::desqview_switch_to_stack;
  intr(vector::system_services, regs);
  // Cleared between the calls so that nothing the previous interrupt returned goes into the next
  // one.
  regs = Registers{};
  regs.ax = function;
  regs.bx = function;
  intr(vector::system_services, regs);
  regs = Registers{};
  regs.ax = call::desqview_switch_back;
  intr(vector::system_services, regs);
}

}  // namespace

MultitaskerState& multitasker_state() {
  return CallPart<MultitaskerState>::get();
}

// Each probe runs only when the ones before it found nothing. The DOS version fields and os2_kind
// are therefore set only when neither DESQview nor Windows answered.
void detect_multitasker() {
  MultitaskerState& m = multitasker_state();
  m.multitasker = multitasker_kind::none;
  m.is_os2 = false;
  m.is_windows = false;
  m.is_winnt = false;
  uint16_t true_major = 0;

  uint16_t version = 0;
  m.is_desqview = desqview_version_call(version);
  if (!m.is_desqview) {
    Registers regs;
    regs.ax = call::windows_check;
    intr(vector::multiplex, regs);
    m.is_windows = windows_answered(regs.al());
  }
  if (!m.is_desqview && !m.is_windows) {
    Registers regs;
    regs.ax = call::dos_version;
    intr(vector::dos, regs);
    m.dos_major = regs.al();
    m.dos_minor = regs.ah();
    // A major version of 10 gives 1, 20 gives 2, and anything else 0, which means no OS/2.
    m.os2_kind = m.dos_major == os2_1x_major ? 1 : m.dos_major == os2_2x_major ? 2 : 0;
    if (m.os2_kind != 0) {
      m.is_os2 = true;
    } else if (m.dos_major >= 5 && m.dos_major <= 9) {
      Registers true_regs;
      true_regs.ax = call::true_dos_version;
      intr(vector::dos, true_regs);
      m.is_winnt = true_regs.bx == true_version_winnt;
      true_major = true_regs.bl();
    }
  }

  // The order matters at the end: a BX of 3205h sets is_winnt and also makes true_major 5, so
  // Windows NT must be tested before the plain DOS 5 case.
  if (m.is_desqview) {
    m.multitasker = multitasker_kind::desqview;
  } else if (m.is_windows) {
    m.multitasker = multitasker_kind::windows;
  } else if (m.is_os2) {
    m.multitasker = multitasker_kind::os2;
  } else if (m.is_winnt) {
    m.multitasker = multitasker_kind::windows_nt;
  } else if (true_major >= 5) {
    // Provisional: door_startup changes this to dos5 when no network is present, which also moves
    // give_time_slice from the multiplex call to the DOS idle interrupt.
    m.multitasker = multitasker_kind::dos5_network;
  }
}

// The range test relies on the numbering of the kinds: 2 to 5 release through the multiplex
// interrupt, while 0 and 6 fall to DOS idle. Under DESQview with its API inactive no interrupt is
// made.
void give_time_slice() {
  const MultitaskerState& m = multitasker_state();
  if (m.multitasker == multitasker_kind::desqview) {
    if (m.desqview_api_active)
      desqview_api_call(call::desqview_pause);
  } else if (m.multitasker >= multitasker_kind::windows &&
             m.multitasker <= multitasker_kind::dos5_network) {
    Registers regs;
    regs.ax = call::multiplex_release;
    intr(vector::multiplex, regs);
  } else {
    Registers regs;
    intr(vector::dos_idle, regs);
  }
}

// Returns 0 and leaves desqview_api_active as it was when DESQview does not answer.
uint16_t desqview_init() {
  uint16_t version = 0;
  if (!desqview_version_call(version))
    return 0;
  multitasker_state().desqview_api_active = true;
  return version;
}

void show_multitasker() {
  door_set_color(colour::green, colour::black);
  const MultitaskerKind kind = multitasker_state().multitasker;
  // A kind beyond the table shows the first line instead of reading past the end.
  console_writeln(kind < kind_lines.size() ? kind_lines[kind] : kind_lines[0]);
  give_time_slice();
}

}  // namespace talok
