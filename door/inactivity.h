// The end of a call that nobody types in. While the door waits for a key and
// neither the caller nor the sysop types for door.inactivity_seconds (the
// control file's INACTIVITY; 0: never), the call ends as the time limit ends
// it, with exit code 0; a warning on both screens comes a while before.
#pragma once

#include <cstdint>

namespace talok {

inline constexpr int32_t centiseconds_per_second = 100;

// What the count asks for at one look: nothing yet, the warning, or the end.
enum class InactivityStep { none, warn, end };

// The idle time, in hundredths of a second, at which the warning is due: a
// minute before the end, or half way when the limit is under two minutes.
int32_t inactivity_warning_due(int32_t limit_seconds);

// The decision of one look at the count, from the idle time so far (in
// hundredths of a second), the limit in seconds and whether the warning is up.
InactivityStep inactivity_step(int32_t idle_centiseconds, int32_t limit_seconds,
                               bool warning_shown);

// The count starts again from now (a key wait begins, or either side typed),
// and a warning on the screens is taken away.
void inactivity_restart();
// A key ended the key wait: a warning on the screens is taken away before the
// key acts. The count itself starts again with the next key wait, the first
// that looks at it, so that no clock is read between a key and its echo.
void inactivity_key_came();

// One look at the count during a key wait: shows the warning when it is due
// and ends the call when the time has run out.
void inactivity_check();
// Milliseconds from now to the count's next step (the warning or the end),
// -1 when none comes (INACTIVITY 0).
int64_t inactivity_ms_to_next_step();
// The same for a count of idle hundredths, a limit and whether the warning
// is up.
int64_t inactivity_ms_to_step(int32_t idle_centiseconds, int32_t limit_seconds, bool warning_shown);

}  // namespace talok
