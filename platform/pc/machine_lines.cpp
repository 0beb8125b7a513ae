/*
 * Passes the door's free calls on the host lines and the event loop to the registry and the
 * dispatcher of the installed machine, looked up afresh at each call, so no state is kept here.
 * Most of the calls need a machine installed, because machine() dereferences the current pointer;
 * those that test machine_installed() first do nothing, or answer false, without one.
 */
#include "platform/pc/machine_lines.h"

#include <utility>

#include "platform/lines/line_registry.h"
#include "platform/pc/machine.h"
#include "platform/process/wake.h"

namespace talok {

namespace {

LineRegistry& lines() {
  return machine().registry();
}

LineDispatcher& loop() {
  return machine().dispatcher();
}

}  // namespace

void set_host_line(int port, std::shared_ptr<HostLine> line) {
  lines().set_line(port, std::move(line));
}

// The plain pointer holds no share of the line, so it is good only while another owner keeps the
// line; host_line_shared gives a share.
HostLine* host_line(int port) {
  return lines().line(port).get();
}

std::shared_ptr<HostLine> host_line_shared(int port) {
  return lines().line(port);
}

void host_lines_reset() {
  lines().reset();
}

void set_host_line_setting(int port, std::string setting) {
  lines().set_setting(port, std::move(setting));
}

void set_caller_line_address(std::string address) {
  lines().set_caller_address(std::move(address));
}

bool caller_line_address_given() {
  return lines().caller_address_given();
}

bool host_line_connected_by_door(int port) {
  return lines().connected_by_door(port);
}

std::string host_line_problem(int port) {
  return lines().problem(port);
}

void set_caller_terminal_ansi(bool ansi) {
  lines().set_caller_terminal_ansi(ansi);
}

bool caller_terminal_ansi() {
  return lines().caller_terminal_ansi();
}

void set_caller_line_speed(int32_t bits_per_second) {
  lines().set_caller_line_speed(bits_per_second);
}

// A machine can run its loop without being installed; with none installed, the note is dropped.
void note_caller_charset_switch() {
  if (machine_installed())
    lines().note_charset_switch();
}

bool take_caller_charset_switch() {
  return machine_installed() && lines().take_charset_switch();
}

bool stderr_may_be_a_caller_line() {
  return lines().stderr_may_be_a_caller_line();
}

bool host_line_on_stdio(int port) {
  return lines().on_stdio(port);
}

std::string host_line_setting(int port) {
  return lines().setting(port);
}

// Machine hands this to its registry as a bare function pointer, so it flushes the installed
// machine's lines, whichever registry holds it.
void host_lines_flush() {
  if (machine_installed())
    lines().flush();
}

void line_dispatcher_attach(std::shared_ptr<HostLine> line, LineClient* client) {
  loop().attach(std::move(line), client);
}

void line_dispatcher_detach(LineClient* client) {
  loop().detach(client);
}

void line_dispatcher_call_back_in(std::chrono::microseconds delay) {
  loop().call_back_in(delay);
}

void line_dispatcher_set_step_mode(bool step_mode) {
  loop().set_step_mode(step_mode);
}

bool line_dispatcher_step(int timeout_ms) {
  return loop().step(timeout_ms);
}

void line_dispatcher_reset() {
  loop().reset();
}

// An entry may be null: release_processor passes null for a limit or tick it does not have.
bool line_dispatcher_sleep(std::initializer_list<const WaitTimer*> ends) {
  return loop().sleep(ends);
}

bool line_dispatcher_main_wait(int timeout_ms) {
  return loop().main_wait(timeout_ms);
}

void line_dispatcher_look() {
  if (machine_installed())
    loop().look();
}

RunEnd line_dispatcher_run_until(const std::function<bool()>& done, RunningTime deadline,
                                 LoopSource* own) {
  return loop().run_until(done, deadline, own);
}

// Leaving (false) has no effect here; InRelease still reports it from its destructor.
void line_dispatcher_set_in_release(bool in_release) {
  if (!machine_installed())
    return;
  // Before the rest of the waiting point: the sysop's view is drawn there,
  // and a key's echo must not wait behind it.
  if (in_release)
    lines().flush();
}

// Flushes before sleeping, since the far end may have to see that output before it sends what
// would end the sleep.
void line_wait() {
  lines().flush();
  loop().line_wait_sleep();
  service_waiting_point();
}

void set_line_wait_hook(std::function<void()> hook) {
  loop().set_line_wait_hook(std::move(hook));
}

}  // namespace talok
