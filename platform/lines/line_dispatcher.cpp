#include "platform/lines/line_dispatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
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

}  // namespace

struct LineDispatcher::State {
  std::mutex lock;
  std::vector<Attachment> attachments;
  // Held while clients are told, so that a client detached meanwhile is
  // told nothing more once its detach has returned. Recursive: a round that
  // a line's notifier starts may run inside another on the same thread.
  std::recursive_mutex serving;
  std::thread thread;
  std::atomic<bool> stopping{false};
  bool step_mode = false;
  bool shutdown_step_added = false;
  int repoll_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // The earliest call-back asked for, in steady-clock ticks; 0: none.
  std::atomic<int64_t> call_back_at{0};
  std::chrono::steady_clock::time_point last_modem_look = std::chrono::steady_clock::now();
  // Wiring set by the PC.
  DispatcherHooks hooks;
  std::function<void()> line_wait_hook;
};

namespace {

// Installed by the machine; constant-initialised.
LineDispatcher* installed_dispatcher = nullptr;

LineDispatcher::State& state() {
  return installed_dispatcher->state();
}

std::vector<Attachment> snapshot() {
  std::lock_guard lock(state().lock);
  return state().attachments;
}

// The clients are taken afresh under the serving lock: a detach that has
// returned is never followed by a call.
void serve_clients() {
  LineDispatcher::State& dispatcher = state();
  {
    std::lock_guard serving(dispatcher.serving);
    for (const Attachment& attachment : snapshot()) attachment.client->line_event();
  }
  if (dispatcher.hooks.after_round != nullptr)
    dispatcher.hooks.after_round();
  wake_notify();
}

constexpr int max_entries_per_line = 4;

pollfd poll_entry(const DescriptorWait& wait) {
  short events = 0;
  if (wait.input)
    events |= POLLIN;
  if (wait.output)
    events |= POLLOUT;
  return pollfd{wait.fd, events, 0};
}

void take_answer(DescriptorWait& wait, const pollfd& entry) {
  wait.readable = (entry.revents & POLLIN) != 0;
  wait.writable = (entry.revents & POLLOUT) != 0;
  wait.hung_up = (entry.revents & POLLHUP) != 0;
  wait.failed = (entry.revents & (POLLERR | POLLNVAL)) != 0;
}

// One round: wait on the lines on descriptors, let them read and write,
// then tell every client.
bool poll_round(int timeout_ms) {
  LineDispatcher::State& dispatcher = state();
  std::vector<HostLine*> lines;
  std::vector<std::shared_ptr<HostLine>> held;
  for (const Attachment& attachment : snapshot()) {
    if (std::find(lines.begin(), lines.end(), attachment.line.get()) == lines.end()) {
      lines.push_back(attachment.line.get());
      held.push_back(attachment.line);
    }
  }
  std::vector<DescriptorWait> waits;
  std::vector<int> first(lines.size()), count(lines.size());
  int modem_interval = -1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    first[i] = static_cast<int>(waits.size());
    waits.resize(waits.size() + max_entries_per_line);
    count[i] = lines[i]->wait_request(&waits[first[i]], max_entries_per_line);
    waits.resize(first[i] + count[i]);
    const int interval = lines[i]->modem_poll_interval_ms();
    if (interval >= 0 && (modem_interval < 0 || interval < modem_interval)) {
      modem_interval = interval;
    }
  }
  std::vector<pollfd> entries;
  entries.reserve(waits.size() + 1);
  entries.push_back({dispatcher.repoll_fd, POLLIN, 0});
  for (const DescriptorWait& wait : waits) entries.push_back(poll_entry(wait));
  int wait_ms = timeout_ms;
  if (modem_interval >= 0 && (wait_ms < 0 || modem_interval < wait_ms))
    wait_ms = modem_interval;
  if (const int64_t at = dispatcher.call_back_at.load(); at != 0) {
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
    [[maybe_unused]] const ssize_t got = read(dispatcher.repoll_fd, &drained, sizeof drained);
  }
  for (std::size_t i = 0; i < waits.size(); ++i) take_answer(waits[i], entries[i + 1]);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (count[i] > 0)
      lines[i]->wait_result(&waits[first[i]], count[i]);
  }
  if (modem_interval >= 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now - dispatcher.last_modem_look >= std::chrono::milliseconds(modem_interval)) {
      dispatcher.last_modem_look = now;
      for (HostLine* line : lines) {
        if (line->modem_poll_interval_ms() >= 0)
          line->refresh_modem_lines();
      }
    }
  }
  if (const int64_t at = dispatcher.call_back_at.load();
      at != 0 && std::chrono::steady_clock::now().time_since_epoch().count() >= at) {
    dispatcher.call_back_at.store(0);
  }
  serve_clients();
  return ready > 0;
}

void run_thread(LineDispatcher::State* dispatcher) {
  while (!dispatcher->stopping.load()) poll_round(-1);
}

void wake_thread(LineDispatcher::State& dispatcher) {
  const uint64_t one = 1;
  const int saved_errno = errno;
  [[maybe_unused]] const ssize_t written = write(dispatcher.repoll_fd, &one, sizeof one);
  errno = saved_errno;
}

void stop_thread(LineDispatcher::State& dispatcher) {
  if (!dispatcher.thread.joinable())
    return;
  // A handler waits for the flag: give it back if this flow holds it.
  if (dispatcher.hooks.before_stop != nullptr)
    dispatcher.hooks.before_stop();
  dispatcher.stopping.store(true);
  wake_thread(dispatcher);
  dispatcher.thread.join();
  dispatcher.stopping.store(false);
}

bool waits_on_descriptors(HostLine& line) {
  DescriptorWait entries[max_entries_per_line];
  return line.wait_request(entries, max_entries_per_line) > 0;
}

}  // namespace

LineDispatcher::LineDispatcher() : m_state(std::make_unique<State>()) {}

LineDispatcher::~LineDispatcher() {
  stop_thread(*m_state);
  if (installed_dispatcher == this)
    installed_dispatcher = nullptr;
  if (m_state->repoll_fd >= 0)
    close(m_state->repoll_fd);
}

void LineDispatcher::set_hooks(DispatcherHooks hooks) {
  m_state->hooks = hooks;
}

void install_line_dispatcher(LineDispatcher* dispatcher) {
  installed_dispatcher = dispatcher;
}

void line_dispatcher_set_hooks(DispatcherHooks hooks) {
  state().hooks = hooks;
}

void line_dispatcher_attach(std::shared_ptr<HostLine> line, LineClient* client) {
  if (!line || client == nullptr)
    return;
  LineDispatcher::State& dispatcher = state();
  const bool on_descriptors = waits_on_descriptors(*line);
  if (!on_descriptors)
    line->set_input_notifier(&line_dispatcher_host_event);
  std::lock_guard lock(dispatcher.lock);
  dispatcher.attachments.push_back({std::move(line), client});
  if (on_descriptors && !dispatcher.step_mode && !dispatcher.thread.joinable()) {
    dispatcher.thread = std::thread(run_thread, &dispatcher);
    if (!dispatcher.shutdown_step_added) {
      dispatcher.shutdown_step_added = true;
      add_shutdown_step([] {
        if (installed_dispatcher == nullptr)
          return;
        stop_thread(state());
        state().shutdown_step_added = false;
      });
    }
  }
  line_dispatcher_repoll();
}

void line_dispatcher_detach(LineClient* client) {
  LineDispatcher::State& dispatcher = state();
  std::shared_ptr<HostLine> released;
  {
    std::lock_guard lock(dispatcher.lock);
    auto& attachments = dispatcher.attachments;
    for (auto it = attachments.begin(); it != attachments.end();) {
      if (it->client == client) {
        released = it->line;
        it = attachments.erase(it);
      } else {
        ++it;
      }
    }
  }
  // A round that took the client before it went finishes first.
  { std::lock_guard serving(dispatcher.serving); }
  line_dispatcher_repoll();
}

void line_dispatcher_host_event() {
  serve_clients();
}

void line_dispatcher_repoll() {
  if (installed_dispatcher != nullptr)
    wake_thread(state());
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
  LineDispatcher::State& dispatcher = state();
  if (step_mode)
    stop_thread(dispatcher);
  std::lock_guard lock(dispatcher.lock);
  dispatcher.step_mode = step_mode;
}

bool line_dispatcher_step(int timeout_ms) {
  return poll_round(timeout_ms);
}

void line_dispatcher_reset() {
  LineDispatcher::State& dispatcher = state();
  stop_thread(dispatcher);
  std::lock_guard lock(dispatcher.lock);
  dispatcher.attachments.clear();
  dispatcher.call_back_at.store(0);
}

void set_line_wait_hook(std::function<void()> hook) {
  state().line_wait_hook = std::move(hook);
}

void line_wait() {
  host_lines_flush();
  if (const std::function<void()>& hook = state().line_wait_hook) {
    hook();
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
