// The one wake-up event of the program. Every input source (the line
// dispatcher, the keyboard reader, a signal handler) notifies it; the release
// and every other wait of the main flow sleep on it, so input wakes the door
// at once while an idle door sleeps.
#pragma once

namespace talok {

// Async-signal-safe: may be called from a signal handler or any thread.
void wake_notify();
// Sleeps until notified or until timeout_ms passed (negative: no limit);
// true when notified. Consumes the pending notification.
bool wake_wait(int timeout_ms);
// For a wait of a room above that sleeps on more than the wake-up event in
// one poll: the event's descriptor (readable while a notification is
// pending), and the consuming of a notification that poll found.
int wake_descriptor();
void wake_consume();

// The main flow's sleep, for a wait that lives below the event loop (a
// delay): the loop's wait once one is installed (it serves the host lines
// while it sleeps), until then the wake-up event's. Same meaning as
// wake_wait.
using LoopWait = bool (*)(int timeout_ms);
void set_loop_wait(LoopWait wait);
bool loop_wait(int timeout_ms);

// The program's waiting point: acts on signals noted since the last pass
// (SIGTERM halts, a caller's hang-up is noted as a lost carrier) and flushes
// the terminal view. Every wait of the main flow passes it.
void service_waiting_point();

}  // namespace talok

namespace talok {

// Work done at every waiting point, in the order added (the signal service,
// the terminal view's flush). Added once at program start.
using WaitingPointHook = void (*)();
void add_waiting_point_hook(WaitingPointHook hook);
void clear_waiting_point_hooks();

}  // namespace talok
