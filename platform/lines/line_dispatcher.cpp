#include "platform/lines/line_dispatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process/exit_chain.h"
#include "platform/process/signals.h"
#include "platform/process/wake.h"

namespace talok {

namespace {

struct Attachment {
  std::shared_ptr<HostLine> line;
  LineClient* client = nullptr;
};

using Attachments = std::shared_ptr<const std::vector<Attachment>>;

// One poll over the lines on descriptors: the waiter's own descriptors
// first (own of them), then each line's entries.
struct Round {
  std::vector<std::shared_ptr<HostLine>> lines;
  std::vector<DescriptorWait> waits;
  std::vector<int> first, count;
  int modem_interval = -1;
  std::vector<pollfd> entries;
  std::size_t own = 0;

  // Empty again, keeping the room the vectors have.
  void clear() {
    lines.clear();
    waits.clear();
    first.clear();
    count.clear();
    modem_interval = -1;
    entries.clear();
    own = 0;
  }
};

}  // namespace

// Who waits on the lines' descriptors. The dispatcher's thread does, except
// while the main flow sleeps in its own wait for a key: then the main flow
// polls them itself and serves what they raised on its own thread, and the
// thread steps aside. Back from that wait the main flow keeps the lines
// while it only goes round the key wait (its releases), and gives them back
// when it does other work: at a waiting point outside the release, in the
// drivers' wait (line_wait), or when a line asks to be looked at again (its
// output waits for the host). A key thus goes from the line to its echo on
// one thread, and an idle door wakes neither thread.
enum class PollingRole : int { thread, main_waits, main_holds };

struct LineDispatcher::State {
  std::mutex lock;
  // Replaced whole at every attach and detach, so that a round takes the
  // list it serves without copying it.
  Attachments attachments = std::make_shared<const std::vector<Attachment>>();
  // Held while clients are told, so that a client detached meanwhile is
  // told nothing more once its detach has returned. Recursive: a round that
  // a line's notifier starts may run inside another on the same thread.
  std::recursive_mutex serving;
  // Held through the part of a round after its poll, so that the thread's
  // round and the main flow's never act on the lines' answers at once.
  std::mutex answering;
  std::thread thread;
  std::atomic<bool> stopping{false};
  bool step_mode = false;
  bool shutdown_step_added = false;
  int repoll_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // The main flow's wait is told here what the thread's is told on
  // repoll_fd.
  int main_repoll_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  std::atomic<PollingRole> role{PollingRole::thread};
  // The main flow goes round its key wait (a release, the wait's own waiting
  // point as it begins): the waiting points it passes there keep the lines.
  std::atomic<bool> in_release{false};
  // The earliest call-back asked for, in steady-clock ticks; 0: none.
  std::atomic<int64_t> call_back_at{0};
  std::chrono::steady_clock::time_point last_modem_look = std::chrono::steady_clock::now();
  // Wiring set by the PC.
  DispatcherHooks hooks;
  std::function<void()> line_wait_hook;
  // The main flow's round, kept from one wait to the next for its room: a
  // key's way to its echo allocates nothing. The main flow's waits do not
  // nest (what a round serves never releases the processor).
  Round main_round;
};

namespace {

// Installed by the machine; constant-initialised.
LineDispatcher* installed_dispatcher = nullptr;

LineDispatcher::State& state() {
  return installed_dispatcher->state();
}

Attachments snapshot() {
  std::lock_guard lock(state().lock);
  return state().attachments;
}

enum class AfterRound { wake_main_flow, main_flow_serves };

// The clients are taken afresh under the serving lock: a detach that has
// returned is never followed by a call.
void serve_clients(AfterRound after = AfterRound::wake_main_flow) {
  LineDispatcher::State& dispatcher = state();
  {
    std::lock_guard serving(dispatcher.serving);
    const Attachments attachments = snapshot();
    for (const Attachment& attachment : *attachments) attachment.client->line_event();
  }
  if (dispatcher.hooks.after_round != nullptr)
    dispatcher.hooks.after_round();
  if (after == AfterRound::wake_main_flow)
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

void drain(int fd) {
  uint64_t drained = 0;
  [[maybe_unused]] const ssize_t got = read(fd, &drained, sizeof drained);
}

void kick(int fd) {
  const uint64_t one = 1;
  const int saved_errno = errno;
  [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
  errno = saved_errno;
}

void prepare_round(Round& round, std::initializer_list<int> own_fds) {
  round.clear();
  const Attachments attachments = snapshot();
  for (const Attachment& attachment : *attachments) {
    if (std::none_of(round.lines.begin(), round.lines.end(),
                     [&](const auto& line) { return line.get() == attachment.line.get(); })) {
      round.lines.push_back(attachment.line);
    }
  }
  const std::size_t count = round.lines.size();
  round.first.resize(count);
  round.count.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    round.first[i] = static_cast<int>(round.waits.size());
    round.waits.resize(round.waits.size() + max_entries_per_line);
    round.count[i] =
        round.lines[i]->wait_request(&round.waits[round.first[i]], max_entries_per_line);
    round.waits.resize(round.first[i] + round.count[i]);
    const int interval = round.lines[i]->modem_poll_interval_ms();
    if (interval >= 0 && (round.modem_interval < 0 || interval < round.modem_interval))
      round.modem_interval = interval;
  }
  round.own = own_fds.size();
  round.entries.reserve(round.own + round.waits.size());
  for (const int fd : own_fds) round.entries.push_back({fd, POLLIN, 0});
  for (const DescriptorWait& wait : round.waits) round.entries.push_back(poll_entry(wait));
}

// The poll's limit: the waiter's own, the modem lines' next look and the
// call-back asked for, whichever is first.
int round_timeout(const LineDispatcher::State& dispatcher, const Round& round, int timeout_ms) {
  int wait_ms = timeout_ms;
  if (round.modem_interval >= 0 && (wait_ms < 0 || round.modem_interval < wait_ms))
    wait_ms = round.modem_interval;
  if (const int64_t at = dispatcher.call_back_at.load(); at != 0) {
    const auto left = std::chrono::steady_clock::duration(at) -
                      std::chrono::steady_clock::now().time_since_epoch();
    // Rounded up, so that the call-back is due when the poll ends.
    const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    const int call_back_ms = static_cast<int>(std::max<int64_t>(0, left_ms));
    if (wait_ms < 0 || call_back_ms < wait_ms)
      wait_ms = call_back_ms;
  }
  return wait_ms;
}

// The lines' entries found something.
bool lines_answered(const Round& round) {
  return std::any_of(round.entries.begin() + static_cast<std::ptrdiff_t>(round.own),
                     round.entries.end(), [](const pollfd& entry) { return entry.revents != 0; });
}

// A modem look or a call-back is due.
bool timer_due(const LineDispatcher::State& dispatcher, const Round& round) {
  const auto now = std::chrono::steady_clock::now();
  if (round.modem_interval >= 0 &&
      now - dispatcher.last_modem_look >= std::chrono::milliseconds(round.modem_interval)) {
    return true;
  }
  const int64_t at = dispatcher.call_back_at.load();
  return at != 0 && now.time_since_epoch().count() >= at;
}

// After the poll, under the answering lock: the lines read and write, the
// modem lines are looked at when due, then every client is told.
void answer_round(Round& round, AfterRound after) {
  LineDispatcher::State& dispatcher = state();
  for (std::size_t i = 0; i < round.waits.size(); ++i)
    take_answer(round.waits[i], round.entries[i + round.own]);
  for (std::size_t i = 0; i < round.lines.size(); ++i) {
    if (round.count[i] > 0)
      round.lines[i]->wait_result(&round.waits[round.first[i]], round.count[i]);
  }
  if (round.modem_interval >= 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now - dispatcher.last_modem_look >= std::chrono::milliseconds(round.modem_interval)) {
      dispatcher.last_modem_look = now;
      for (const auto& line : round.lines) {
        if (line->modem_poll_interval_ms() >= 0)
          line->refresh_modem_lines();
      }
    }
  }
  if (const int64_t at = dispatcher.call_back_at.load();
      at != 0 && std::chrono::steady_clock::now().time_since_epoch().count() >= at) {
    dispatcher.call_back_at.store(0);
  }
  serve_clients(after);
}

// One round of the thread (or of a test's step): wait on the lines on
// descriptors, let them read and write, then tell every client. A round
// whose poll ended because the main flow took the lines leaves their
// answers to the main flow's own poll.
bool poll_round(int timeout_ms) {
  LineDispatcher::State& dispatcher = state();
  Round round;
  prepare_round(round, {dispatcher.repoll_fd});
  const int ready = poll(round.entries.data(), round.entries.size(),
                         round_timeout(dispatcher, round, timeout_ms));
  if (ready < 0 && errno != EINTR)
    return false;
  if (ready > 0 && (round.entries[0].revents & POLLIN) != 0)
    drain(dispatcher.repoll_fd);
  std::lock_guard answering(dispatcher.answering);
  if (dispatcher.role.load() != PollingRole::thread)
    return ready > 0;
  answer_round(round, AfterRound::wake_main_flow);
  return ready > 0;
}

void run_thread(LineDispatcher::State* dispatcher) {
  while (!dispatcher->stopping.load()) {
    if (dispatcher->role.load() == PollingRole::thread) {
      poll_round(-1);
      continue;
    }
    // Aside while the main flow has the lines: until it gives them back.
    pollfd entry{dispatcher->repoll_fd, POLLIN, 0};
    if (poll(&entry, 1, -1) > 0)
      drain(dispatcher->repoll_fd);
  }
}

void wake_thread(LineDispatcher::State& dispatcher) {
  kick(dispatcher.repoll_fd);
}

// The main flow gives the lines back to the thread, if it holds them and
// is not waiting on them. Async-signal-safe.
void give_back(LineDispatcher::State& dispatcher) {
  PollingRole held = PollingRole::main_holds;
  if (dispatcher.role.compare_exchange_strong(held, PollingRole::thread))
    wake_thread(dispatcher);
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
  if (m_state->main_repoll_fd >= 0)
    close(m_state->main_repoll_fd);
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
  auto attachments = std::make_shared<std::vector<Attachment>>(*dispatcher.attachments);
  attachments->push_back({std::move(line), client});
  dispatcher.attachments = std::move(attachments);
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
  // The lines let go of are released outside the lock.
  Attachments released;
  {
    std::lock_guard lock(dispatcher.lock);
    auto attachments = std::make_shared<std::vector<Attachment>>(*dispatcher.attachments);
    std::erase_if(*attachments,
                  [client](const Attachment& attachment) { return attachment.client == client; });
    released = std::exchange(dispatcher.attachments, std::move(attachments));
  }
  // A round that took the client before it went finishes first.
  { std::lock_guard serving(dispatcher.serving); }
  line_dispatcher_repoll();
}

void line_dispatcher_host_event() {
  serve_clients();
}

void line_dispatcher_repoll() {
  if (installed_dispatcher == nullptr)
    return;
  LineDispatcher::State& dispatcher = state();
  switch (dispatcher.role.load()) {
    case PollingRole::thread:
      wake_thread(dispatcher);
      break;
    case PollingRole::main_waits:
      kick(dispatcher.main_repoll_fd);
      break;
    default:
      // The main flow is busy and a line wants looking at: the thread
      // takes the lines again.
      give_back(dispatcher);
      break;
  }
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
  dispatcher.role.store(PollingRole::thread);
}

bool line_dispatcher_step(int timeout_ms) {
  return poll_round(timeout_ms);
}

void line_dispatcher_reset() {
  LineDispatcher::State& dispatcher = state();
  stop_thread(dispatcher);
  std::lock_guard lock(dispatcher.lock);
  dispatcher.attachments = std::make_shared<const std::vector<Attachment>>();
  dispatcher.main_round.clear();
  dispatcher.call_back_at.store(0);
  dispatcher.role.store(PollingRole::thread);
}

void set_line_wait_hook(std::function<void()> hook) {
  state().line_wait_hook = std::move(hook);
}

bool line_dispatcher_main_wait(int timeout_ms) {
  if (installed_dispatcher == nullptr)
    return wake_wait(timeout_ms);
  LineDispatcher::State& dispatcher = state();
  {
    std::lock_guard lock(dispatcher.lock);
    if (dispatcher.step_mode || !dispatcher.thread.joinable()) {
      // No thread to step aside: its rounds are the test's steps, or every
      // line notifies by itself.
      return wake_wait(timeout_ms);
    }
  }
  if (dispatcher.role.exchange(PollingRole::main_waits) == PollingRole::thread)
    wake_thread(dispatcher);
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  bool came = false;
  Round& round = dispatcher.main_round;
  for (;;) {
    prepare_round(round, {wake_descriptor(), dispatcher.main_repoll_fd});
    int left_ms = -1;
    if (timeout_ms >= 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      left_ms = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    const int ready =
        poll(round.entries.data(), round.entries.size(), round_timeout(dispatcher, round, left_ms));
    if (ready < 0)
      break;  // a signal: its handler has noted it for the waiting point
    if ((round.entries[0].revents & POLLIN) != 0) {
      wake_consume();
      came = true;
    }
    // A wish told after this poll ended is found by the next wait's first.
    if ((round.entries[1].revents & POLLIN) != 0)
      drain(dispatcher.main_repoll_fd);
    const bool lines = lines_answered(round);
    if (lines || timer_due(dispatcher, round)) {
      std::lock_guard answering(dispatcher.answering);
      answer_round(round, AfterRound::main_flow_serves);
      came = true;
    }
    // Nothing but a line's new wish (what it waits for changed): wait again
    // with it.
    if (came || ready == 0)
      break;
  }
  round.clear();  // the lines are not held from one wait to the next
  dispatcher.role.store(PollingRole::main_holds);
  return came;
}

void line_dispatcher_waiting_point() {
  if (installed_dispatcher != nullptr && !state().in_release.load())
    give_back(state());
}

void line_dispatcher_main_flow_busy() {
  if (installed_dispatcher != nullptr)
    give_back(state());
}

void line_dispatcher_set_in_release(bool in_release) {
  if (installed_dispatcher == nullptr)
    return;
  state().in_release.store(in_release);
  // Before the rest of the waiting point: the sysop's view is drawn there,
  // and a key's echo must not wait behind it.
  if (in_release)
    host_lines_flush();
}

void line_wait() {
  host_lines_flush();
  line_dispatcher_main_flow_busy();
  if (const std::function<void()>& hook = state().line_wait_hook) {
    hook();
  } else {
    wake_wait(StallWatch::look_ms(line_wait_look_ms));
  }
  service_waiting_point();
}

}  // namespace talok

namespace talok {

bool StallWatch::stalled(std::size_t remaining) {
  // Looked at first: a host that still takes bytes does not keep a door that
  // a signal ends.
  if (signal_end_drain_ms_left() == 0)
    return true;
  const auto now = std::chrono::steady_clock::now();
  if (remaining < m_remaining) {
    m_remaining = remaining;
    m_since = now;
    return false;
  }
  return now - m_since >= stall_limit;
}

int StallWatch::look_ms(int usual_ms) {
  const int left = signal_end_drain_ms_left();
  if (left < 0 || left >= usual_ms)
    return usual_ms;
  return std::max(left, 1);
}

}  // namespace talok
