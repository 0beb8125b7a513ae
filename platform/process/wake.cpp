/*
 * Counts notifications in one eventfd that wake_wait polls and then drains. loop_wait uses the
 * installed wait, or wake_wait while none is set; waiting-point hooks are a separate list.
 */
#include "platform/process/wake.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace talok {

namespace {

int wake_fd() {
  static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

// Constant-initialised; set by the event loop as it is installed.
LoopWait installed_loop_wait = nullptr;

std::vector<WaitingPointHook>& hooks() {
  static std::vector<WaitingPointHook> list;
  return list;
}

}  // namespace

void wake_notify() {
  const uint64_t one = 1;
  // A signal handler may interrupt code about to read errno, which a failing write would change.
  const int saved_errno = errno;
  [[maybe_unused]] const ssize_t written = write(wake_fd(), &one, sizeof one);
  errno = saved_errno;
}

bool wake_wait(int timeout_ms) {
  pollfd entry{wake_fd(), POLLIN, 0};
  const int ready = poll(&entry, 1, timeout_ms);
  // A poll cut short by a signal returns -1 and counts as not notified.
  if (ready <= 0)
    return false;
  wake_consume();
  return true;
}

int wake_descriptor() {
  return wake_fd();
}

void wake_consume() {
  uint64_t count = 0;
  // One read zeroes the count, so three notifications wake once; with none pending it fails
  // without blocking.
  [[maybe_unused]] const ssize_t got = read(wake_fd(), &count, sizeof count);
}

void set_loop_wait(LoopWait wait) {
  installed_loop_wait = wait;
}

bool loop_wait(int timeout_ms) {
  return installed_loop_wait != nullptr ? installed_loop_wait(timeout_ms) : wake_wait(timeout_ms);
}

void add_waiting_point_hook(WaitingPointHook hook) {
  hooks().push_back(hook);
}
void clear_waiting_point_hooks() {
  hooks().clear();
}

void service_waiting_point() {
  for (WaitingPointHook hook : hooks()) hook();
}

}  // namespace talok
