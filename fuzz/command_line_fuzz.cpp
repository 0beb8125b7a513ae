// The board's switches: the input is the command line, one parameter per
// line. A switch's number is held within its field; a node outside 0 to 255,
// a drop path too long to keep its closing separator and a --connect with
// no address end the door (a halt); a node that is taken is the last /N's
// number, and a drop path always ends with its separator.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_call.h"
#include "config/control_file.h"
#include "dropfile/drop_file.h"
#include "platform/dos/clock.h"
#include "platform/dos/dos_files.h"
#include "platform/lines/board_log.h"
#include "platform/lines/tcp_connect.h"
#include "platform/pc/machine.h"
#include "platform/pc/text_screen.h"
#include "platform/process/exit_chain.h"
#include "record/door_state.h"

namespace {

std::vector<std::string> parameters_of(const uint8_t* data, std::size_t size) {
  std::vector<std::string> parameters(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      parameters.emplace_back();
    } else {
      parameters.back().push_back(static_cast<char>(data[i]));
    }
  }
  return parameters;
}

// The words the parser reads as switches: every one but --connect and the
// address it takes; refused says whether an address was none.
std::vector<std::string> switch_words(const std::vector<std::string>& parameters, bool& refused) {
  constexpr std::string_view option = "--connect";
  std::vector<std::string> words;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const std::string& word = parameters[i];
    std::optional<std::string> address;
    if (word == option) {
      address = i + 1 < parameters.size() ? parameters[++i] : std::string();
    } else if (word.size() > option.size() && word.rfind(option, 0) == 0 &&
               word[option.size()] == '=') {
      address = word.substr(option.size() + 1);
    }
    if (address) {
      refused = refused || !talok::parse_tcp_address(*address).address.has_value();
      continue;
    }
    words.push_back(word);
  }
  return words;
}

// The value of the last switch with this letter, as the parser sees it.
bool last_switch(const std::vector<std::string>& parameters, char letter, std::string& value) {
  bool found = false;
  for (const std::string& parameter : parameters) {
    const std::string upper = talok::upcase_str(parameter);
    if (upper.size() >= 2 && upper[0] == '/' && upper[1] == letter) {
      value = upper.substr(2);
      found = true;
    }
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talok;
  // A fresh call for each input.
  const AppCall call(machine());
  setenv("TALOK_CONSOLE", "none", 1);
  // An invalid node waits two seconds after its message: a stopped clock
  // lets them pass at once.
  static FixedClock clock;
  set_clock(&clock);
  set_halt_throws(true);
  // The board's log would take a copy of every "ERROR:" line: the fuzzer's
  // own output stays readable without them.
  set_stderr_is_caller_line(true);
  text_screen().reset();
  const std::vector<std::string> parameters = parameters_of(data, size);
  set_command_line(parameters);
  DoorState state;
  bool halted = false;
  try {
    parse_command_line(state);
  } catch (const Halted&) {
    halted = true;
  }
  // The door ends at a node outside 0 to 255, at a drop path that does not
  // fit its field with the closing separator, and at a --connect whose
  // address is none.
  bool refused = false;
  const std::vector<std::string> switches = switch_words(parameters, refused);
  for (const std::string& parameter : switches) {
    const std::string upper = upcase_str(parameter);
    if (upper.size() < 2 || upper[0] != '/')
      continue;
    const std::string value = upper.substr(2);
    if (upper[1] == 'N') {
      const int32_t n = text_to_int(value);
      refused = refused || n < 0 || n > 255;
    } else if (upper[1] == 'P') {
      const bool closed = !value.empty() && value.back() == '\\';
      refused = refused || value.size() + (closed ? 0 : 1) > 255;
    }
  }
  if (halted != refused)
    std::abort();
  if (!halted) {
    std::string value;
    if (last_switch(switches, 'N', value) &&
        (!config_state().node_given || state.node_number != text_to_int(value))) {
      std::abort();
    }
    if (last_switch(switches, 'B', value) && state.lock_baud != text_to_int(value))
      std::abort();
    if (last_switch(switches, 'C', value) && state.com_port != text_to_field<uint8_t>(value))
      std::abort();
    if (!state.drop_file_path.empty() && state.drop_file_path.view().back() != '\\')
      std::abort();
  }
  set_command_line({});
  set_halt_throws(false);
  return 0;
}
