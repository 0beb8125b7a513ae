// Feeds arbitrary bytes to every drop-file decoder: the first byte's low four
// bits choose the layout (9 and above 10: DORINFO), its high four bits the
// board type the decoder is given; the rest is the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dropfile/decoders.h"
#include "dropfile/dorinfo.h"
#include "platform/dos/dos_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talok;
  if (size == 0)
    return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  DoorState state;
  state.bbs_type = static_cast<BbsType>(data[0] >> 4);
  PcboardRecord record{};
  std::copy_n(text.begin(), std::min(text.size(), record.size()), record.begin());
  switch (data[0] & 0x0F) {
    case 0:
      state = decode_door_sys(text, state);
      break;
    case 1:
      state = decode_chain_txt(text, state);
      break;
    case 2:
      state = decode_callinfo_bbs(text, state);
      break;
    case 3:
      state = decode_info_bbs(text, state);
      break;
    case 4:
      state = decode_sfdoors_dat(text, state);
      break;
    case 5:
      state = decode_jumper_dat(text, state);
      break;
    case 6:
      state = decode_tribbs_sys(text, state);
      break;
    case 7:
      state = decode_pcboard_v12(record, state);
      break;
    case 8:
      state = decode_pcboard_v14(record, state);
      break;
    case 10: {
      // Bit 4: the command line gave /N.
      const Door32Node node =
          (data[0] & 0x10) != 0 ? Door32Node::from_command_line : Door32Node::from_file;
      const uint8_t node_before = state.node_number;
      state = decode_door32_sys(text, state, node).state;
      // A DOOR32.SYS call is a caller on COM1 at a speed the port can be set to.
      if (state.local_mode || state.com_port != 1 || state.baud_rate <= 0 ||
          (node == Door32Node::from_command_line && state.node_number != node_before)) {
        std::abort();
      }
      break;
    }
    default: {
      DosTextLines lines(text);
      apply_dorinfo(parse_dorinfo(lines, (data[0] & 0x80) != 0), state);
    }
  }
  if (state.user_first_name.size() > 30 || state.user_last_name.size() > 30 ||
      state.sysop_first_name.size() > 30 || state.bbs_name.size() > 70) {
    std::abort();
  }
  return 0;
}
