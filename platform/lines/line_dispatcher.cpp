#include "platform/lines/line_dispatcher.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/dos/clock.h"
#include "platform/process/signals.h"
#include "platform/process/wake.h"

namespace talok {

namespace {

struct Attachment {
  std::shared_ptr<HostLine> line;
  LineClient* client = nullptr;  // null: detached while a round told the clients
};

// One poll over the lines on descriptors: the waiter's own descriptors
// first (own of them), then each line's entries.
struct Round {
  std::vector<std::shared_ptr<HostLine>> lines;
  std::vector<DescriptorWait> waits;
  std::vector<int> first, count;
  int modem_interval = -1;
  std::vector<pollfd> entries;
  std::size_t own = 0;
  // The sources' entries come after the waiter's own, before the lines'.
  std::vector<LoopSource*> sources;
  int source_timeout = -1;

  // Empty again, keeping the room the vectors have.
  void clear() {
    sources.clear();
    source_timeout = -1;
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

struct LineDispatcher::State {
  std::vector<Attachment> attachments;
  // The clients are being told (a round, a line's notice): a detach then
  // only marks its entry, and a look asked for from inside waits for the
  // next.
  int serving = 0;
  bool step_mode = false;
  // The call-backs asked for, earliest first: each is kept until its time,
  // as the one who asked for a later one does not ask again when an earlier
  // one's round tells it nothing new.
  std::vector<RunningTime> call_backs;
  RunningTime last_modem_look = running_now();
  RunningTime last_look{};
  int looks_skipped = 0;
  // Wiring set by the PC.
  DispatcherHooks hooks;
  std::function<void()> line_wait_hook;
  // The round, kept from one wait to the next for its room: a key's way to
  // its echo allocates nothing.
  Round round;
};

namespace {

// Installed by the machine; constant-initialised.
LineDispatcher* installed_dispatcher = nullptr;

std::vector<LoopSource*>& sources() {
  static std::vector<LoopSource*> list;
  return list;
}

LineDispatcher::State& state() {
  return installed_dispatcher->state();
}

// A client detached while it was being told is told nothing more; the
// list is tidied once no round tells it any longer. Attached meanwhile, a
// client is told in the same pass.
void serve_clients() {
  LineDispatcher::State& dispatcher = state();
  ++dispatcher.serving;
  for (std::size_t i = 0; i < dispatcher.attachments.size(); ++i) {
    if (LineClient* client = dispatcher.attachments[i].client)
      client->line_event();
  }
  if (--dispatcher.serving == 0) {
    std::erase_if(dispatcher.attachments,
                  [](const Attachment& attachment) { return attachment.client == nullptr; });
  }
  if (dispatcher.hooks.after_round != nullptr)
    dispatcher.hooks.after_round();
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

void prepare_round(Round& round, bool with_wake) {
  round.clear();
  for (const Attachment& attachment : state().attachments) {
    if (attachment.client == nullptr)
      continue;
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
  round.entries.reserve(1 + sources().size() + round.waits.size());
  if (with_wake)
    round.entries.push_back({wake_descriptor(), POLLIN, 0});
  for (LoopSource* source : sources()) {
    round.sources.push_back(source);
    round.entries.push_back({source->loop_fd(), POLLIN, 0});
    const int timeout = source->loop_timeout_ms();
    if (timeout >= 0 && (round.source_timeout < 0 || timeout < round.source_timeout))
      round.source_timeout = timeout;
  }
  round.own = round.entries.size();
  for (const DescriptorWait& wait : round.waits) round.entries.push_back(poll_entry(wait));
}

// Rounded up, so that what is waited for is due when the poll ends.
int ms_until(RunningTime at) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - running_now()).count();
  return static_cast<int>(std::max<int64_t>(0, left));
}

// The poll's limit: the waiter's own, the modem lines' next look and the
// call-back asked for, whichever is first.
int round_timeout(const LineDispatcher::State& dispatcher, const Round& round, int timeout_ms) {
  int wait_ms = timeout_ms;
  if (round.source_timeout >= 0 && (wait_ms < 0 || round.source_timeout < wait_ms))
    wait_ms = round.source_timeout;
  if (round.modem_interval >= 0 && (wait_ms < 0 || round.modem_interval < wait_ms))
    wait_ms = round.modem_interval;
  if (!dispatcher.call_backs.empty()) {
    const int call_back_ms = ms_until(dispatcher.call_backs.front());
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

bool modem_look_due(const LineDispatcher::State& dispatcher, const Round& round, RunningTime now) {
  return round.modem_interval >= 0 &&
         now - dispatcher.last_modem_look >= std::chrono::milliseconds(round.modem_interval);
}

bool call_back_due(const LineDispatcher::State& dispatcher, RunningTime now) {
  return !dispatcher.call_backs.empty() && now >= dispatcher.call_backs.front();
}

// Every call-back whose time has come is answered by the one round.
void take_due_call_backs(LineDispatcher::State& dispatcher, RunningTime now) {
  const auto due =
      std::upper_bound(dispatcher.call_backs.begin(), dispatcher.call_backs.end(), now);
  dispatcher.call_backs.erase(dispatcher.call_backs.begin(), due);
}

// After the poll: the lines read and write, the modem lines are looked at
// when due, then every client is told and the interrupts delivered.
void answer_round(Round& round) {
  LineDispatcher::State& dispatcher = state();
  for (std::size_t i = 0; i < round.waits.size(); ++i)
    take_answer(round.waits[i], round.entries[i + round.own]);
  for (std::size_t i = 0; i < round.lines.size(); ++i) {
    if (round.count[i] > 0)
      round.lines[i]->wait_result(&round.waits[round.first[i]], round.count[i]);
  }
  const auto now = running_now();
  if (modem_look_due(dispatcher, round, now)) {
    dispatcher.last_modem_look = now;
    for (const auto& line : round.lines) {
      if (line->modem_poll_interval_ms() >= 0)
        line->refresh_modem_lines();
    }
  }
  take_due_call_backs(dispatcher, now);
  serve_clients();
}

// One round: wait on the lines on descriptors (and the wake-up event when
// asked), let them read and write, then tell every client when a line or a
// timer had something. What a poll found is noted in came.
struct RoundResult {
  bool lines = false;  // a line or a timer was served
  bool woken = false;  // the wake-up event was notified
  bool interrupted = false;
};

RoundResult run_round(int timeout_ms, bool with_wake) {
  LineDispatcher::State& dispatcher = state();
  RoundResult result;
  Round& round = dispatcher.round;
  prepare_round(round, with_wake);
  const int ready = poll(round.entries.data(), round.entries.size(),
                         round_timeout(dispatcher, round, timeout_ms));
  if (ready < 0) {
    // A signal: its handler has noted it for the waiting point.
    result.interrupted = true;
    round.clear();
    return result;
  }
  if (with_wake && (round.entries[0].revents & POLLIN) != 0) {
    wake_consume();
    result.woken = true;
  }
  // The sources first: a sysop's key is the main flow's as a caller's is.
  const std::size_t first_source = with_wake ? 1 : 0;
  for (std::size_t i = 0; i < round.sources.size(); ++i) {
    LoopSource* source = round.sources[i];
    const bool source_ready = round.entries[first_source + i].revents != 0;
    // Removed by an earlier source's event: not told.
    if (std::find(sources().begin(), sources().end(), source) == sources().end())
      continue;
    if (source_ready || source->loop_timeout_ms() == 0) {
      source->loop_event(source_ready);
      result.lines = true;
    }
  }
  const auto now = running_now();
  // A poll just made is as good as a look: the first accesses after a wait
  // (the key it brought, its echo) need none of their own.
  dispatcher.last_look = now;
  if (lines_answered(round) || modem_look_due(dispatcher, round, now) ||
      call_back_due(dispatcher, now)) {
    answer_round(round);
    result.lines = true;
  }
  round.clear();  // the lines are not held from one round to the next
  return result;
}

bool waits_on_descriptors(HostLine& line) {
  DescriptorWait entries[max_entries_per_line];
  return line.wait_request(entries, max_entries_per_line) > 0;
}

bool any_line_on_descriptors(const LineDispatcher::State& dispatcher) {
  return std::any_of(dispatcher.attachments.begin(), dispatcher.attachments.end(),
                     [](const Attachment& attachment) {
                       return attachment.client != nullptr &&
                              waits_on_descriptors(*attachment.line);
                     });
}

}  // namespace

LineDispatcher::LineDispatcher() : m_state(std::make_unique<State>()) {}

LineDispatcher::~LineDispatcher() {
  if (installed_dispatcher == this)
    installed_dispatcher = nullptr;
}

void LineDispatcher::set_hooks(DispatcherHooks hooks) {
  m_state->hooks = hooks;
}

void install_line_dispatcher(LineDispatcher* dispatcher) {
  installed_dispatcher = dispatcher;
  set_loop_wait(dispatcher != nullptr ? &line_dispatcher_main_wait : nullptr);
}

void loop_add_source(LoopSource* source) {
  if (std::find(sources().begin(), sources().end(), source) == sources().end())
    sources().push_back(source);
}

void loop_remove_source(LoopSource* source) {
  std::erase(sources(), source);
}

void line_dispatcher_set_hooks(DispatcherHooks hooks) {
  state().hooks = hooks;
}

void line_dispatcher_attach(std::shared_ptr<HostLine> line, LineClient* client) {
  if (!line || client == nullptr)
    return;
  if (!waits_on_descriptors(*line))
    line->set_input_notifier(&line_dispatcher_host_event);
  state().attachments.push_back({std::move(line), client});
}

void line_dispatcher_detach(LineClient* client) {
  LineDispatcher::State& dispatcher = state();
  // The lines let go of are released after the list has changed.
  std::vector<Attachment> released;
  for (Attachment& attachment : dispatcher.attachments) {
    if (attachment.client == client) {
      attachment.client = nullptr;
      released.push_back(attachment);
    }
  }
  if (dispatcher.serving == 0) {
    std::erase_if(dispatcher.attachments,
                  [](const Attachment& attachment) { return attachment.client == nullptr; });
  }
}

void line_dispatcher_host_event() {
  serve_clients();
}

void line_dispatcher_call_back_in(std::chrono::microseconds delay) {
  LineDispatcher::State& dispatcher = state();
  const auto at = running_now() + delay;
  std::vector<RunningTime>& call_backs = dispatcher.call_backs;
  const auto place = std::lower_bound(call_backs.begin(), call_backs.end(), at);
  if (place == call_backs.end() || *place != at)
    call_backs.insert(place, at);
}

void line_dispatcher_set_step_mode(bool step_mode) {
  state().step_mode = step_mode;
}

bool line_dispatcher_step(int timeout_ms) {
  const RoundResult result = run_round(timeout_ms, false);
  return result.lines;
}

void line_dispatcher_reset() {
  LineDispatcher::State& dispatcher = state();
  for (Attachment& attachment : dispatcher.attachments) attachment.client = nullptr;
  if (dispatcher.serving == 0)
    dispatcher.attachments.clear();
  dispatcher.round.clear();
  dispatcher.call_backs.clear();
}

void set_line_wait_hook(std::function<void()> hook) {
  state().line_wait_hook = std::move(hook);
}

bool line_dispatcher_main_wait(int timeout_ms) {
  if (installed_dispatcher == nullptr)
    return wake_wait(timeout_ms);
  LineDispatcher::State& dispatcher = state();
  // Inside a round (a handler that waits) the lines are the round's; the
  // wake-up event alone, then.
  if (dispatcher.step_mode || dispatcher.serving > 0 ||
      (!any_line_on_descriptors(dispatcher) && sources().empty()))
    return wake_wait(timeout_ms);
  const auto deadline = running_now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
    const int left_ms = timeout_ms < 0 ? -1 : ms_until(deadline);
    const RoundResult result = run_round(left_ms, true);
    if (result.woken || result.lines)
      return true;
    if (result.interrupted || (timeout_ms >= 0 && running_now() >= deadline))
      return false;
    // Nothing but a line's own wish (a descriptor that answered nothing
    // the line wanted) or an early end of the poll: wait on.
  }
}

void line_dispatcher_look() {
  if (installed_dispatcher == nullptr)
    return;
  LineDispatcher::State& dispatcher = state();
  if (dispatcher.step_mode || dispatcher.serving > 0 ||
      (dispatcher.attachments.empty() && sources().empty()))
    return;
  // The clock is read only every so many calls: a driver sends a byte in a
  // few accesses, and a clock read each would cost more than the byte.
  if (++dispatcher.looks_skipped < looks_per_clock_read)
    return;
  dispatcher.looks_skipped = 0;
  const auto now = running_now();
  if (now - dispatcher.last_look < look_interval)
    return;
  dispatcher.last_look = now;
  run_round(0, false);
}

void line_dispatcher_set_in_release(bool in_release) {
  if (installed_dispatcher == nullptr)
    return;
  // Before the rest of the waiting point: the sysop's view is drawn there,
  // and a key's echo must not wait behind it.
  if (in_release)
    host_lines_flush();
}

void line_wait() {
  host_lines_flush();
  if (const std::function<void()>& hook = state().line_wait_hook) {
    hook();
  } else {
    line_dispatcher_main_wait(StallWatch::look_ms(line_wait_look_ms));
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
  const auto now = running_now();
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
