// TEMPORARY: the main sequence lands with the local call.
#include "app/application.h"

namespace talok {

int run_application(int, char**) { return 0; }

}  // namespace talok
