// TEMPORARY stub until this module lands.
#include "display/cursor.h"

namespace talok {

bool is_ega_or_better() { return true; }
AdapterKind video_adapter_kind() { return 3; }
uint16_t char_height() { return 16; }
void cursor_hide() {}
void cursor_normal() {}

}  // namespace talok
