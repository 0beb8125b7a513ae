#include "app/app_call.h"
#include "app/application.h"
#include "app/usage.h"
#include "platform/pc/machine.h"

int main(int argc, char** argv) {
  // --help and --version are answered before the door touches a terminal.
  if (const talok::InfoRequest request = talok::info_request(argc, argv);
      request != talok::InfoRequest::none)
    return talok::answer_info_request(request);
  // The PC the door runs on, as the board left it. The door ends by a halt,
  // which leaves main's frame in place: the machine stays for the shutdown
  // steps and the statics destroyed after them.
  talok::Machine machine(talok::machine_setup_from_environment());
  talok::install_machine(&machine);
  // The call, in the same frame for the same reason.
  talok::AppCall call(machine);
  return talok::run_application(argc, argv);
}
