#include "app/app_state.h"

namespace talok {

AppState app;

}  // namespace talok
