// TEMPORARY stub until this module lands.
#include "platform/console_view.h"

namespace talok {

void platform_init() {}
void console_attach_local_terminal() {}
bool console_view_attached() { return false; }
void console_view_flush() {}

}  // namespace talok
