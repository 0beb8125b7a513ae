#include "app/application.h"
#include "app/usage.h"

int main(int argc, char** argv) {
  // --help and --version are answered before the door touches a terminal.
  if (const talok::InfoRequest request = talok::info_request(argc, argv);
      request != talok::InfoRequest::none)
    return talok::answer_info_request(request);
  return talok::run_application(argc, argv);
}
