#include "platform/lines/line_dispatcher.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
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

struct Timer {
  RunningTime at;
  bool call_back = false;  // the clients'; else a sleep's end
};

struct LineDispatcher::State {
  std::vector<Attachment> attachments;
  // The clients are being told (a round, a line's notice): a detach then
  // only marks its entry, and a look asked for from inside waits for the
  // next.
  int serving = 0;
  // A round is between its poll's preparing and its end: its Round is in
  // use, and a wait from inside (a source's event) may not run another.
  bool in_round = false;
  bool step_mode = false;
  // The timer queue, earliest first: the call-backs asked for and the ends
  // of the main flow's sleeps. A call-back is kept until its time, as the
  // one who asked for a later one does not ask again when an earlier one's
  // round tells it nothing new.
  std::vector<Timer> timers;
  RunningTime last_modem_look = running_now();
  RunningTime last_look{};
  // Wiring set by the PC.
  DispatcherHooks hooks;
  std::function<void()> line_wait_hook;
  // The round, kept from one wait to the next for its room: a key's way to
  // its echo allocates nothing.
  Round round;
};

namespace {

std::vector<LoopSource*>& sources() {
  static std::vector<LoopSource*> list;
  return list;
}

// A client detached while it was being told is told nothing more; the
// list is tidied once no round tells it any longer. Attached meanwhile, a
// client is told in the same pass.
void serve_clients(LineDispatcher::State& dispatcher) {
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

short source_events(const LoopSource& source) {
  return source.loop_wants_output() ? POLLOUT : POLLIN;
}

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

void prepare_round(const LineDispatcher::State& dispatcher, Round& round, bool with_wake) {
  round.clear();
  for (const Attachment& attachment : dispatcher.attachments) {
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
    round.entries.push_back({source->loop_fd(), source_events(*source), 0});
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
  if (!dispatcher.timers.empty()) {
    const int timer_ms = ms_until(dispatcher.timers.front().at);
    if (wait_ms < 0 || timer_ms < wait_ms)
      wait_ms = timer_ms;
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

std::vector<Timer>::iterator first_not_due(std::vector<Timer>& timers, RunningTime now) {
  return std::upper_bound(timers.begin(), timers.end(), now,
                          [](RunningTime time, const Timer& timer) { return time < timer.at; });
}

bool call_back_due(LineDispatcher::State& dispatcher, RunningTime now) {
  return std::any_of(dispatcher.timers.begin(), first_not_due(dispatcher.timers, now),
                     [](const Timer& timer) { return timer.call_back; });
}

// Every timer whose time has come is answered by the one round: the
// call-backs by its telling the clients, a sleep's end by the sleep's
// looking at its own.
void take_due_timers(LineDispatcher::State& dispatcher, RunningTime now) {
  dispatcher.timers.erase(dispatcher.timers.begin(), first_not_due(dispatcher.timers, now));
}

// After the poll: the lines read and write, the modem lines are looked at
// when due, then every client is told and the interrupts delivered.
void answer_round(LineDispatcher::State& dispatcher, Round& round) {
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
  take_due_timers(dispatcher, now);
  serve_clients(dispatcher);
}

// One round: wait on the lines on descriptors (and the wake-up event when
// asked), let them read and write, then tell every client when a line or a
// timer had something. What a poll found is noted in came.
struct RoundResult {
  bool lines = false;  // a line or a timer was served
  bool woken = false;  // the wake-up event was notified
  bool interrupted = false;
};

RoundResult run_round(LineDispatcher::State& dispatcher, int timeout_ms, bool with_wake) {
  RoundResult result;
  Round& round = dispatcher.round;
  dispatcher.in_round = true;
  prepare_round(dispatcher, round, with_wake);
  const int ready = poll(round.entries.data(), round.entries.size(),
                         round_timeout(dispatcher, round, timeout_ms));
  if (ready < 0) {
    // A signal: its handler has noted it for the waiting point. The
    // poll's errno is left for the waiter.
    result.interrupted = true;
    round.clear();
    dispatcher.in_round = false;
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
    answer_round(dispatcher, round);
    result.lines = true;
  } else {
    take_due_timers(dispatcher, now);
  }
  round.clear();  // the lines are not held from one round to the next
  dispatcher.in_round = false;
  return result;
}

// A round of a wait that may look at its own descriptor alone.
RoundResult run_own_round(LoopSource* own, int timeout_ms) {
  RoundResult result;
  pollfd entry{-1, 0, 0};
  if (own != nullptr) {
    entry = {own->loop_fd(), source_events(*own), 0};
    const int own_timeout = own->loop_timeout_ms();
    if (own_timeout >= 0 && (timeout_ms < 0 || own_timeout < timeout_ms))
      timeout_ms = own_timeout;
  }
  const int ready = poll(own != nullptr ? &entry : nullptr, own != nullptr ? 1 : 0, timeout_ms);
  if (ready < 0) {
    result.interrupted = true;
    return result;
  }
  const bool own_ready = entry.revents != 0;
  if (own != nullptr && (own_ready || own->loop_timeout_ms() == 0)) {
    own->loop_event(own_ready);
    result.lines = true;
  }
  return result;
}

// The loop's rounds may run here: no round is under
// way and no test drives the loop.
bool rounds_may_run(const LineDispatcher::State& dispatcher) {
  return !dispatcher.step_mode && dispatcher.serving == 0 && !dispatcher.in_round;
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

LineDispatcher::~LineDispatcher() = default;

void LineDispatcher::set_hooks(DispatcherHooks hooks) {
  m_state->hooks = hooks;
}

void loop_add_source(LoopSource* source) {
  if (std::find(sources().begin(), sources().end(), source) == sources().end())
    sources().push_back(source);
}

void loop_remove_source(LoopSource* source) {
  std::erase(sources(), source);
}

void LineDispatcher::attach(std::shared_ptr<HostLine> line, LineClient* client) {
  if (!line || client == nullptr)
    return;
  if (!waits_on_descriptors(*line))
    line->set_input_notifier(this);
  m_state->attachments.push_back({std::move(line), client});
}

void LineDispatcher::detach(LineClient* client) {
  State& dispatcher = *m_state;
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

void LineDispatcher::host_event() {
  serve_clients(*m_state);
}

void LineDispatcher::call_back_in(std::chrono::microseconds delay) {
  const auto at = running_now() + delay;
  std::vector<Timer>& timers = m_state->timers;
  auto place =
      std::lower_bound(timers.begin(), timers.end(), at,
                       [](const Timer& timer, RunningTime time) { return timer.at < time; });
  // Asked for twice for the one time: one round.
  for (auto same = place; same != timers.end() && same->at == at; ++same) {
    if (same->call_back)
      return;
  }
  timers.insert(place, Timer{at, true});
}

void LineDispatcher::set_step_mode(bool step_mode) {
  m_state->step_mode = step_mode;
}

bool LineDispatcher::step(int timeout_ms) {
  const RoundResult result = run_round(*m_state, timeout_ms, false);
  return result.lines;
}

void LineDispatcher::reset() {
  State& dispatcher = *m_state;
  for (Attachment& attachment : dispatcher.attachments) attachment.client = nullptr;
  if (dispatcher.serving == 0)
    dispatcher.attachments.clear();
  dispatcher.round.clear();
  dispatcher.timers.clear();
}

void LineDispatcher::set_line_wait_hook(std::function<void()> hook) {
  m_state->line_wait_hook = std::move(hook);
}

namespace {

// Counted apart from the loop, and before anything else is looked at: this
// runs at every bus access, and all but one call in looks_per_clock_read
// ends at the count.
int looks_since_clock_read = 0;

// Out of the way of the count, which the bus's accesses take inline.
[[gnu::noinline]] void look_at_clock(LineDispatcher::State& dispatcher) {
  looks_since_clock_read = 0;
  if (dispatcher.step_mode || dispatcher.serving > 0 ||
      (dispatcher.attachments.empty() && sources().empty()))
    return;
  const auto now = running_now();
  if (now - dispatcher.last_look < look_interval)
    return;
  dispatcher.last_look = now;
  run_round(dispatcher, 0, false);
}

}  // namespace

void LineDispatcher::look() {
  // The clock is read only every so many calls: a driver sends a byte in a
  // few accesses, and a clock read each would cost more than the byte.
  if (++looks_since_clock_read < looks_per_clock_read) [[likely]]
    return;
  look_at_clock(*m_state);
}

WaitTimer::WaitTimer(LineDispatcher* loop, RunningTime at) : m_at(at), m_dispatcher(loop) {
  if (m_dispatcher == nullptr)
    return;
  std::vector<Timer>& timers = m_dispatcher->state().timers;
  timers.insert(first_not_due(timers, at), Timer{at, false});
}

WaitTimer::~WaitTimer() {
  // Taken by the round it came due in, or forgotten with the lines.
  if (m_dispatcher == nullptr)
    return;
  std::vector<Timer>& timers = m_dispatcher->state().timers;
  const auto mine = std::find_if(timers.begin(), timers.end(), [this](const Timer& timer) {
    return !timer.call_back && timer.at == m_at;
  });
  if (mine != timers.end())
    timers.erase(mine);
}

namespace {

// The earliest of a sleep's ends; none: the sleep has no end of its own.
std::optional<RunningTime> earliest(std::initializer_list<const WaitTimer*> ends) {
  std::optional<RunningTime> first;
  for (const WaitTimer* end : ends) {
    if (end != nullptr && (!first || end->at() < *first))
      first = end->at();
  }
  return first;
}

}  // namespace

bool LineDispatcher::sleep(std::initializer_list<const WaitTimer*> ends) {
  const std::optional<RunningTime> until = earliest(ends);
  State& dispatcher = *m_state;
  // Inside a round (a handler that waits) the lines are the round's; the
  // wake-up event alone, then, for the sleep's own time.
  if (!rounds_may_run(dispatcher))
    return wake_wait(until ? ms_until(*until) : -1);
  if (!any_line_on_descriptors(dispatcher) && sources().empty())
    return wake_wait(until ? ms_until(*until) : -1);
  for (;;) {
    // The poll waits no longer than the queue's first entry, which the
    // sleep's ends are in.
    const RoundResult result = run_round(dispatcher, -1, true);
    if (result.woken || result.lines)
      return true;
    if (result.interrupted || (until && running_now() >= *until))
      return false;
    // Nothing but a line's own wish (a descriptor that answered nothing
    // the line wanted), another's timer or an early end of the poll: wait
    // on.
  }
}

bool LineDispatcher::main_wait(int timeout_ms) {
  if (timeout_ms < 0)
    return sleep({});
  const WaitTimer end(this, running_now() + std::chrono::milliseconds(timeout_ms));
  return sleep({&end});
}

namespace {

// dispatcher: the loop whose rounds run, null where they may not (only own
// is looked at then).
RunEnd run_until_on(LineDispatcher::State* dispatcher, const std::function<bool()>& done,
                    RunningTime deadline, LoopSource* own) {
  // A source of the loop's for the time of the wait; the one of a waiter
  // that already was one stays.
  const bool added = dispatcher != nullptr && own != nullptr &&
                     std::find(sources().begin(), sources().end(), own) == sources().end();
  if (added)
    sources().push_back(own);
  RunEnd end = RunEnd::done;
  for (;;) {
    if (done())
      break;
    if (running_now() >= deadline) {
      end = RunEnd::deadline;
      break;
    }
    const int left_ms = ms_until(deadline);
    const RoundResult result = dispatcher != nullptr ? run_round(*dispatcher, left_ms, false)
                                                     : run_own_round(own, left_ms);
    if (result.interrupted) {
      end = RunEnd::interrupted;
      break;
    }
  }
  if (added) {
    const int saved = errno;
    loop_remove_source(own);
    errno = saved;
  }
  return end;
}

}  // namespace

RunEnd LineDispatcher::run_until(const std::function<bool()>& done, RunningTime deadline,
                                 LoopSource* own) {
  return run_until_on(rounds_may_run(*m_state) ? m_state.get() : nullptr, done, deadline, own);
}

void LineDispatcher::line_wait_sleep() {
  if (const std::function<void()>& hook = m_state->line_wait_hook) {
    hook();
  } else {
    main_wait(StallWatch::look_ms(line_wait_look_ms));
  }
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
