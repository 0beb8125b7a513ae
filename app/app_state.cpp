/*
 * Reaches the entry program's state through CallPart, keeping no copy.
 */
#include "app/app_state.h"

#include "record/call_part.h"

namespace talok {

AppState& app() {
  return CallPart<AppState>::get();
}

}  // namespace talok
