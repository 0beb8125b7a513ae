// The local keyboard read from the sysop's terminal. A thread waits on the
// terminal (and costs nothing while no key comes), decodes its bytes into PC
// key codes and queues them; the door asks for a waiting key from memory and
// is woken through the wake-up event for every key.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/pc/keyboard.h"
#include "platform/terminal/key_decoder.h"

namespace talok {

class TerminalKeyboard : public KeySource {
 public:
  // fd stays the caller's to close; its modes are set by whoever attached it.
  TerminalKeyboard(int fd, std::vector<KeyDecoder::Binding> terminal_keys);
  ~TerminalKeyboard() override;
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

  bool start();
  // Stops the thread; keys already queued stay.
  void stop();

  bool key_waiting() override { return m_waiting.load(std::memory_order_acquire) > 0; }
  uint8_t take_key() override;
  // The terminal has reached its end of file or failed (it hung up): no more
  // keys will come.
  bool gone() const { return m_gone.load(std::memory_order_acquire); }
  // What the terminal's end is to the door. On a local call it is the
  // keyboard's end, which ends the door; on a remote call the console is
  // detached instead and the call goes on, so no key wait may take the end
  // for the keyboard's own.
  void set_end_detaches(bool detaches) { m_end_detaches.store(detaches); }
  bool ended() override { return gone() && !m_end_detaches.load(); }

  // As many codes as the queue holds; more typed ahead are dropped, as the
  // PC's keyboard buffer drops them.
  static constexpr std::size_t queue_limit = 1024;

 private:
  void run();
  void deliver(const std::vector<uint8_t>& codes);

  int m_fd;
  int m_stop_fd = -1;
  KeyDecoder m_decoder;
  std::thread m_thread;
  std::mutex m_mutex;
  std::deque<uint8_t> m_queue;
  std::atomic<std::size_t> m_waiting{0};
  std::atomic<bool> m_gone{false};
  std::atomic<bool> m_end_detaches{false};
};

}  // namespace talok
