// Which multitasker the door runs under, and the release of the processor in
// the way that environment understands.
#pragma once

#include <cstdint>

namespace talok {

namespace multitasker_kind {
inline constexpr uint8_t none = 0;
inline constexpr uint8_t desqview = 1;
inline constexpr uint8_t windows = 2;
inline constexpr uint8_t os2 = 3;
inline constexpr uint8_t windows_nt = 4;
inline constexpr uint8_t dos5_network = 5;
inline constexpr uint8_t dos5 = 6;
}  // namespace multitasker_kind
using MultitaskerKind = uint8_t;

struct MultitaskerState {
  MultitaskerKind multitasker = multitasker_kind::none;
  bool is_desqview = false;
  bool is_windows = false;
  bool is_os2 = false;
  bool is_winnt = false;
  uint16_t dos_major = 0;
  uint16_t dos_minor = 0;
  uint16_t os2_kind = 0;
  bool desqview_api_active = true;
};

MultitaskerState& multitasker_state();

void detect_multitasker();
void give_time_slice();
uint16_t desqview_init();
void show_multitasker();

}  // namespace talok
