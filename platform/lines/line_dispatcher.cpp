#include "platform/lines/line_dispatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/process/exit_chain.h"
#include "platform/process/wake.h"

namespace talok {

namespace {

struct Attachment {
  std::shared_ptr<HostLine> line;
  LineClient* client = nullptr;
};

struct DispatcherState {
  std::mutex lock;
  std::vector<Attachment> attachments;
  std::thread thread;
  std::atomic<bool> stopping{false};
  bool step_mode = false;
  bool shutdown_step_added = false;
  int repoll_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // The earliest call-back asked for, in steady-clock ticks; 0: none.
  std::atomic<int64_t> call_back_at{0};
  std::chrono::steady_clock::time_point last_modem_look = std::chrono::steady_clock::now();
};

// Wiring set once by the PC; constant-initialised.
DispatcherHooks dispatcher_hooks;

// Lives as long as the process: device models still detach while statics
// are destroyed at exit.
DispatcherState& state() {
  static DispatcherState& dispatcher = *new DispatcherState;
  return dispatcher;
}

std::vector<Attachment> snapshot() {
  std::lock_guard lock(state().lock);
  return state().attachments;
}

void serve_clients(const std::vector<Attachment>& attachments) {
  for (const Attachment& attachment : attachments) attachment.client->line_event();
  if (dispatcher_hooks.after_round != nullptr)
    dispatcher_hooks.after_round();
  wake_notify();
}

constexpr int max_entries_per_line = 4;

// One round: poll the lines on descriptors, let them read and write, then
// tell every client.
bool poll_round(int timeout_ms) {
  const std::vector<Attachment> attachments = snapshot();
  std::vector<HostLine*> lines;
  for (const Attachment& attachment : attachments) {
    if (std::find(lines.begin(), lines.end(), attachment.line.get()) == lines.end()) {
      lines.push_back(attachment.line.get());
    }
  }
  std::vector<pollfd> entries;
  entries.push_back({state().repoll_fd, POLLIN, 0});
  std::vector<int> first(lines.size()), count(lines.size());
  int modem_interval = -1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    first[i] = static_cast<int>(entries.size());
    entries.resize(entries.size() + max_entries_per_line);
    count[i] = lines[i]->poll_request(&entries[first[i]], max_entries_per_line);
    entries.resize(first[i] + count[i]);
    const int interval = lines[i]->modem_poll_interval_ms();
    if (interval >= 0 && (modem_interval < 0 || interval < modem_interval)) {
      modem_interval = interval;
    }
  }
  int wait_ms = timeout_ms;
  if (modem_interval >= 0 && (wait_ms < 0 || modem_interval < wait_ms))
    wait_ms = modem_interval;
  if (const int64_t at = state().call_back_at.load(); at != 0) {
    const auto left = std::chrono::steady_clock::duration(at) -
                      std::chrono::steady_clock::now().time_since_epoch();
    // Rounded up, so that the call-back is due when the poll ends.
    const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    const int call_back_ms = static_cast<int>(std::max<int64_t>(0, left_ms));
    if (wait_ms < 0 || call_back_ms < wait_ms)
      wait_ms = call_back_ms;
  }

  const int ready = poll(entries.data(), entries.size(), wait_ms);
  if (ready < 0 && errno != EINTR)
    return false;
  if (ready > 0 && (entries[0].revents & POLLIN) != 0) {
    uint64_t drained = 0;
    [[maybe_unused]] const ssize_t got = read(state().repoll_fd, &drained, sizeof drained);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (count[i] > 0)
      lines[i]->poll_result(&entries[first[i]], count[i]);
  }
  if (modem_interval >= 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now - state().last_modem_look >= std::chrono::milliseconds(modem_interval)) {
      state().last_modem_look = now;
      for (HostLine* line : lines) {
        if (line->modem_poll_interval_ms() >= 0)
          line->refresh_modem_lines();
      }
    }
  }
  if (const int64_t at = state().call_back_at.load();
      at != 0 && std::chrono::steady_clock::now().time_since_epoch().count() >= at) {
    state().call_back_at.store(0);
  }
  serve_clients(attachments);
  return ready > 0;
}

void run_thread() {
  while (!state().stopping.load()) poll_round(-1);
}

void stop_thread() {
  DispatcherState& dispatcher = state();
  if (!dispatcher.thread.joinable())
    return;
  // A handler waits for the flag: give it back if this flow holds it.
  if (dispatcher_hooks.before_stop != nullptr)
    dispatcher_hooks.before_stop();
  dispatcher.stopping.store(true);
  line_dispatcher_repoll();
  dispatcher.thread.join();
  dispatcher.stopping.store(false);
}

bool polls_descriptors(HostLine& line) {
  pollfd entries[max_entries_per_line];
  return line.poll_request(entries, max_entries_per_line) > 0;
}

}  // namespace

void line_dispatcher_set_hooks(DispatcherHooks hooks) {
  dispatcher_hooks = hooks;
}

void line_dispatcher_attach(std::shared_ptr<HostLine> line, LineClient* client) {
  if (!line || client == nullptr)
    return;
  DispatcherState& dispatcher = state();
  const bool on_descriptors = polls_descriptors(*line);
  if (!on_descriptors)
    line->set_input_notifier(&line_dispatcher_host_event);
  std::lock_guard lock(dispatcher.lock);
  dispatcher.attachments.push_back({std::move(line), client});
  if (on_descriptors && !dispatcher.step_mode && !dispatcher.thread.joinable()) {
    dispatcher.thread = std::thread(run_thread);
    if (!dispatcher.shutdown_step_added) {
      dispatcher.shutdown_step_added = true;
      add_shutdown_step([] {
        stop_thread();
        state().shutdown_step_added = false;
      });
    }
  }
  line_dispatcher_repoll();
}

void line_dispatcher_detach(LineClient* client) {
  std::shared_ptr<HostLine> released;
  {
    std::lock_guard lock(state().lock);
    auto& attachments = state().attachments;
    for (auto it = attachments.begin(); it != attachments.end();) {
      if (it->client == client) {
        released = it->line;
        it = attachments.erase(it);
      } else {
        ++it;
      }
    }
  }
  line_dispatcher_repoll();
}

void line_dispatcher_host_event() {
  serve_clients(snapshot());
}

void line_dispatcher_repoll() {
  const uint64_t one = 1;
  const int saved_errno = errno;
  [[maybe_unused]] const ssize_t written = write(state().repoll_fd, &one, sizeof one);
  errno = saved_errno;
}

void line_dispatcher_call_back_in(std::chrono::microseconds delay) {
  const int64_t at = (std::chrono::steady_clock::now() + delay).time_since_epoch().count();
  std::atomic<int64_t>& call_back_at = state().call_back_at;
  int64_t current = call_back_at.load();
  while ((current == 0 || at < current) && !call_back_at.compare_exchange_weak(current, at)) {
  }
  if (current == 0 || at < current)
    line_dispatcher_repoll();
}

void line_dispatcher_set_step_mode(bool step_mode) {
  if (step_mode)
    stop_thread();
  std::lock_guard lock(state().lock);
  state().step_mode = step_mode;
}

bool line_dispatcher_step(int timeout_ms) {
  return poll_round(timeout_ms);
}

void line_dispatcher_reset() {
  stop_thread();
  std::lock_guard lock(state().lock);
  state().attachments.clear();
  state().call_back_at.store(0);
}

namespace {
std::function<void()>& line_wait_hook() {
  static std::function<void()>& hook = *new std::function<void()>;
  return hook;
}
}  // namespace

void set_line_wait_hook(std::function<void()> hook) {
  line_wait_hook() = std::move(hook);
}

void line_wait() {
  host_lines_flush();
  if (line_wait_hook()) {
    line_wait_hook()();
  } else {
    wake_wait(line_wait_look_ms);
  }
  service_waiting_point();
}

}  // namespace talok

namespace talok {

bool StallWatch::stalled(std::size_t remaining) {
  const auto now = std::chrono::steady_clock::now();
  if (remaining < m_remaining) {
    m_remaining = remaining;
    m_since = now;
    return false;
  }
  return now - m_since >= stall_limit;
}

}  // namespace talok
