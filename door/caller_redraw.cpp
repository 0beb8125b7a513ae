#include "door/caller_redraw.h"

#include "door/door_output.h"
#include "platform/pc/machine_lines.h"
#include "platform/pc/text_screen.h"
#include "record/door_state.h"

namespace talok {

void caller_redraw_after_charset_switch() {
  // While a screen file is shown its sequences may stand half sent on the
  // caller's line, and with the local screen off the cells do not hold the
  // caller's picture: the switch waits for a later look.
  if (door().local_ansi || door().local_screen_off)
    return;
  if (!take_caller_charset_switch())
    return;
  // A terminal without cursor moves and colours cannot be drawn on by rows.
  if (door().local_mode || !door().ansi_capable)
    return;
  const DoorCallerPlace place = door_caller_place();
  const TextScreen& screen = text_screen();
  for (int row = screen.window_top(); row <= screen.window_bottom(); ++row)
    door_send_row_to_caller(row, door_row_cells(row));
  door_put_caller_back(place);
}

}  // namespace talok
