#include "door/caller_redraw.h"

#include "door/door_output.h"
#include "platform/lines/host_line.h"
#include "platform/pc/text_screen.h"
#include "record/door_state.h"

namespace talok {

void caller_redraw_after_charset_switch() {
  if (!take_caller_charset_switch())
    return;
  // As for a notice taken away: only while the local screen holds the
  // caller's picture drawn plainly can it be sent again, and only to a
  // terminal that takes cursor moves and colours.
  const bool redrawn =
      !door.local_mode && door.ansi_capable && !door.local_screen_off && !door.local_ansi;
  if (!redrawn)
    return;
  const DoorCallerPlace place = door_caller_place();
  const TextScreen& screen = text_screen();
  for (int row = screen.window_top(); row <= screen.window_bottom(); ++row)
    door_send_row_to_caller(row, door_row_cells(row));
  door_put_caller_back(place);
}

}  // namespace talok
