// The local keyboard read from the sysop's terminal. The main flow's event
// loop waits on the terminal beside the caller's line (and costs nothing
// while no key comes); the bytes are decoded into PC key codes and queued,
// and the door asks for a waiting key from memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/lines/line_dispatcher.h"
#include "platform/pc/keyboard.h"
#include "platform/terminal/key_decoder.h"

namespace talok {

class TerminalKeyboard : public KeySource, public LoopSource {
 public:
  // fd stays the caller's to close; its modes are set by whoever attached it.
  TerminalKeyboard(int fd, std::vector<KeyDecoder::Binding> terminal_keys);
  ~TerminalKeyboard() override;
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

  // Joins the event loop.
  bool start();
  // Leaves it; keys already queued stay.
  void stop();

  bool key_waiting() override { return !m_queue.empty(); }
  uint8_t take_key() override;
  // The terminal has reached its end of file or failed (it hung up): no more
  // keys will come.
  bool gone() const { return m_gone; }
  // What the terminal's end is to the door. On a local call it is the
  // keyboard's end, which ends the door; on a remote call the console is
  // detached instead and the call goes on, so no key wait may take the end
  // for the keyboard's own.
  void set_end_detaches(bool detaches) { m_end_detaches = detaches; }
  bool ended() override { return gone() && !m_end_detaches; }

  // As many codes as the queue holds; more typed ahead are dropped, as the
  // PC's keyboard buffer drops them.
  static constexpr std::size_t queue_limit = 1024;

 private:
  // The loop's side.
  int loop_fd() const override;
  int loop_timeout_ms() const override;
  void loop_event(bool ready) override;

  void deliver(const std::vector<uint8_t>& codes);
  void end();

  int m_fd;
  bool m_started = false;
  KeyDecoder m_decoder;
  // When the last bytes came: a key half in is timed out from there.
  std::chrono::steady_clock::time_point m_last_bytes{};
  std::vector<uint8_t> m_codes;
  std::deque<uint8_t> m_queue;
  bool m_gone = false;
  bool m_end_detaches = false;
};

}  // namespace talok
