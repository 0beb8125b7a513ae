// The board's switches on the door's command line, and the address of a
// board that has the door connect to it.
#include <optional>
#include <string>
#include <string_view>

#include "config/control_file.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/text_numbers.h"
#include "platform/lines/board_log.h"
#include "platform/lines/tcp_connect.h"
#include "platform/pc/machine_lines.h"
#include "platform/process/exit_chain.h"

namespace talok {

namespace {
constexpr std::size_t drop_path_capacity = decltype(DoorState::drop_file_path)::capacity;

// A long option, as --help and --version are: no switch a board writes
// starts with two dashes, so it changes the meaning of none of them. The
// address is the next word ("--connect 127.0.0.1:23256") or follows an
// equals sign ("--connect=127.0.0.1:23256").
constexpr std::string_view connect_option = "--connect";

// The address a --connect word gives, taking the next word when the address
// is not in the word itself; index moves past what was taken. A word that is
// not --connect gives nothing.
std::optional<std::string> connect_address(int& index) {
  const std::string word = param_str(index);
  if (word == connect_option) {
    if (index == param_count())
      return std::string();
    ++index;
    return param_str(index);
  }
  if (word.size() > connect_option.size() && word.rfind(connect_option, 0) == 0 &&
      word[connect_option.size()] == '=') {
    return word.substr(connect_option.size() + 1);
  }
  return std::nullopt;
}

// The address must be one before anything else is read: a board with no
// caller's line behind it would leave the caller waiting on nothing.
void take_connect_address(const std::string& address) {
  if (address.empty()) {
    door_fatal_error(connect_needs_address_message);
  }
  const TcpAddressParse parsed = parse_tcp_address(address);
  if (!parsed.address) {
    door_fatal_error(tcp_connect_error(address, parsed.problem));
  }
  set_caller_line_address(address);
}

// A switch the door does not know changes nothing, as a board's extra switch
// must not stop the door; but a sysop who mistyped one would never learn why
// it did nothing, so it is named in the board's log.
void note_unknown_switch(std::string_view word) {
  log_to_stderr("Unknown switch ignored: " + std::string(word));
}

// A word that looks like a long option or a Linux short option (not a
// negative number, which a local logon may take as its node).
bool looks_like_option(std::string_view word) {
  return word.size() >= 2 && word[0] == '-' && (word[1] < '0' || word[1] > '9');
}
}  // namespace

void parse_command_line(DoorState& state) {
  ConfigState& config = config_state();
  config.use_drop_file = true;
  config.control_name_suffix.clear();
  config.node_given = false;
  state.drop_file_path.clear();
  set_caller_line_address({});

  for (int index = 1; index <= param_count(); ++index) {
    if (const std::optional<std::string> address = connect_address(index)) {
      take_connect_address(*address);
      continue;
    }
    const std::string parameter = upcase_str(param_str(index));
    if (looks_like_option(param_str(index))) {
      note_unknown_switch(param_str(index));
      continue;
    }
    // Words without a slash are not switches (a first plain number is the
    // local logon's node).
    if (parameter.size() < 2 || parameter[0] != '/')
      continue;
    const char letter = parameter[1];
    const std::string value = parameter.substr(2);
    switch (letter) {
      case 'B':
        state.lock_baud = text_to_int(value);
        break;
      case 'C':
        state.com_port = text_to_field<uint8_t>(value);
        break;
      case 'E':  // accepted for the boards that pass it
        break;
      case 'L':
        config.use_drop_file = false;
        break;
      case 'M':
        config.control_name_suffix = value;
        break;
      case 'N': {
        // A node outside 0 to 255, held at 255 or cut to its low bits,
        // would write another node's files.
        const int32_t node = text_to_int(value);
        if (node < 0 || node > 255) {
          door_fatal_error("Invalid node number");
        }
        state.node_number = static_cast<uint8_t>(node);
        config.node_given = true;
        break;
      }
      case 'P': {
        const std::string path = (!value.empty() && value.back() == '\\') ? value : value + "\\";
        // Cut to fit, the path would lose its closing separator (or more) and
        // every drop file would be looked for in another folder.
        if (path.size() > drop_path_capacity) {
          door_fatal_error(drop_path_too_long_message);
        }
        state.drop_file_path = path;
        break;
      }
      case 'R':
        state.graphics_request = 4;
        break;
      case 'V':
        state.local_screen_off = true;
        break;
      case 'W':
        state.network_present = true;
        break;
      default:
        note_unknown_switch(param_str(index));
        break;
    }
  }
}

}  // namespace talok
