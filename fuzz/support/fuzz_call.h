// A caller's call for the fuzz targets that drive the door's key path, made
// as the whole-door tests make one on their scripted PC but without the test
// framework: a memory line behind COM1, served by the internal UART driver or
// by the software FOSSIL; a scripted sysop's keyboard; a stopped clock that
// the script moves; halts thrown. The script is the fuzz input: one step runs
// at every release of the processor and at every wait of a driver, and once
// it has run out (and a few idle steps have passed) the door is stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/app_call.h"
#include "platform/dos/clock.h"
#include "platform/lines/host_line.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"

namespace talok::fuzzing {

enum class Driver : uint8_t { internal_uart, fossil };

class FuzzCall {
 public:
  FuzzCall(Driver driver, const uint8_t* script, std::size_t size);
  ~FuzzCall();
  FuzzCall(const FuzzCall&) = delete;
  FuzzCall& operator=(const FuzzCall&) = delete;

  // Opens the caller's port as start-up opens it, with an hour to go.
  void open_caller_line();
  // Runs the door code until it halts, returns, or the script has run out.
  void run(const std::function<void()>& body);
  // Runs at every step, before it (to watch the door).
  void watch(std::function<void()> observer) { m_observer = std::move(observer); }

  MemoryLine& line() { return *m_line; }
  ScriptedKeyboard& keyboard() { return m_keyboard; }

 private:
  void step();
  uint8_t next_byte();
  std::size_t left() const { return m_size - m_at; }

  // A fresh call for each input, built first and ended last.
  AppCall m_call{machine()};
  Driver m_driver;
  const uint8_t* m_script;
  std::size_t m_size;
  std::size_t m_at = 0;
  int m_idle_steps = 0;
  std::shared_ptr<MemoryLine> m_line;
  ScriptedKeyboard m_keyboard;
  FixedClock m_clock;
  std::function<void()> m_observer;
};

}  // namespace talok::fuzzing
