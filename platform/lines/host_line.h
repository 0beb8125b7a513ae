// The host side of a COM port: the Linux descriptor (or, in tests, the memory)
// that stands in for the cable to the modem. The UART model and the software
// FOSSIL talk to the caller only through this interface. Everything but the
// dispatcher's part answers from memory, without a system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/process/signals.h"

namespace talok {

class LineDispatcher;

// One descriptor a line waits on, as the dispatcher asks for it and answers:
// what the line waits for, then what the wait found.
struct DescriptorWait {
  int fd = -1;  // -1: waits for nothing
  bool input = false;
  bool output = false;
  // The wait's answer.
  bool readable = false;
  bool writable = false;
  bool hung_up = false;  // the far end closed
  bool failed = false;   // an error on the descriptor, or not open
};

// A line's received bytes as they lie in its buffer: count of them, the
// i-th at base[(head + i) & mask] (a ring; a flat buffer has every bit of
// the mask set).
struct ReceivedBytes {
  uint8_t* base = nullptr;
  std::size_t head = 0;
  std::size_t count = 0;
  std::size_t mask = 0;
  uint8_t& operator[](std::size_t i) const { return base[(head + i) & mask]; }
};

// What the devices look at on every register access or status call: kept
// current by the line whenever it changes, and read without a call into the
// line. Each signal is kept twice, as a flag of its own for a device that
// looks at one or two of them, and as a bit of one byte for a device that
// answers them all in a status word (current_bits).
class LineSignals {
 public:
  static constexpr uint8_t carrier_bit = 1 << 0;
  static constexpr uint8_t clear_to_send_bit = 1 << 1;
  static constexpr uint8_t output_room_bit = 1 << 2;
  static constexpr uint8_t output_idle_bit = 1 << 3;
  static constexpr uint8_t input_waiting_bit = 1 << 4;

  // All the signals as the accessors below answer them, the hang-up signal
  // looked at once: a line that is gone has no carrier and takes everything.
  uint8_t current_bits() const {
    const uint8_t bits = m_bits;
    if (m_watch_hangup_signal && hangup_signal_seen())
      return static_cast<uint8_t>((bits & ~carrier_bit) | output_room_bit);
    return bits;
  }

  // The carrier, as carrier() answers it.
  bool carrier() const { return m_carrier && !(m_watch_hangup_signal && hangup_signal_seen()); }
  bool clear_to_send() const { return m_clear_to_send; }
  // As output_room() answers: a line that is gone takes everything.
  bool output_room() const {
    return m_output_room || (m_watch_hangup_signal && hangup_signal_seen());
  }
  // Nothing written waits for the host (pending_output() is 0).
  bool output_idle() const { return m_output_idle; }
  // Received bytes wait in the line's own buffer.
  bool input_waiting() const { return m_input_waiting; }

  // The line's side.
  void set_carrier(bool on) { m_carrier = set(carrier_bit, on); }
  void set_clear_to_send(bool on) { m_clear_to_send = set(clear_to_send_bit, on); }
  void set_output_room(bool room) { m_output_room = set(output_room_bit, room); }
  void set_output_idle(bool idle) { m_output_idle = set(output_idle_bit, idle); }
  void set_input_waiting(bool waiting) { m_input_waiting = set(input_waiting_bit, waiting); }
  // A hang-up that also arrives another way (a SIGHUP that counts as the
  // caller's): looked at on every look at the carrier; set before the line
  // is used.
  void watch_hangup_signal() { m_watch_hangup_signal = true; }

 private:
  bool set(uint8_t bit, bool on) {
    m_bits = static_cast<uint8_t>(on ? m_bits | bit : m_bits & ~bit);
    return on;
  }

  bool m_carrier = true;
  bool m_clear_to_send = true;
  bool m_output_room = true;
  bool m_output_idle = true;
  bool m_input_waiting = false;
  bool m_watch_hangup_signal = false;
  uint8_t m_bits = carrier_bit | clear_to_send_bit | output_room_bit | output_idle_bit;
};

class HostLine {
 public:
  HostLine() = default;
  virtual ~HostLine() = default;
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;

  // The line's state for the devices. A line that wraps another shows the
  // inner line's.
  const LineSignals& signals() const { return *m_signals; }

  // Takes up to size received bytes without waiting; 0 when none.
  virtual std::size_t read_some(uint8_t* buffer, std::size_t size) = 0;
  // The received bytes not yet taken, where the line holds them, for a
  // reader that decodes them in place (the caller's line): it may rewrite
  // them there, then takes them with consume_input. They stay where they are
  // until taken; what arrives meanwhile is added after them.
  virtual ReceivedBytes received_in_place() = 0;
  virtual void consume_input(std::size_t count) = 0;
  virtual bool input_waiting() const = 0;
  // As input_waiting() answers, without the call while the line says that
  // no key can wait but where its signals show one (m_input_quiet).
  bool input_waiting_now() const { return !input_surely_none() && input_waiting(); }
  // input_waiting() would answer false, and is not asked.
  bool input_surely_none() const { return m_input_quiet && !signals().input_waiting(); }
  // The host delivers input no faster than its line runs (a serial device;
  // a test's memory line, which delivers at once on purpose). A pty, a pipe
  // or a socket delivers bursts, which the receiver paces at its speed.
  virtual bool paces_input() const { return true; }
  virtual void discard_input() {}

  // Hands bytes on without blocking (buffered when the host is not ready,
  // pushed to the host when the buffer fills); after a hang-up they are
  // discarded.
  virtual void write_bytes(const uint8_t* data, std::size_t size) = 0;
  // The host takes another byte now: its buffer is not full, or the line is
  // gone and takes everything to discard it.
  virtual bool output_room() const { return true; }
  // Hands one byte on when there is room for it; false (and the byte not
  // taken) when there is none.
  virtual bool offer_byte(uint8_t byte) {
    if (!output_room())
      return false;
    write_bytes(&byte, 1);
    return true;
  }
  virtual void discard_output() {}
  // Pushes buffered output to the host, without waiting.
  virtual void flush() {}
  // Bytes written but not yet taken by the host.
  virtual std::size_t pending_output() const { return 0; }

  virtual bool carrier() const = 0;
  virtual bool clear_to_send() const = 0;
  virtual void set_speed(int32_t /*bits_per_second*/) {}
  // Data terminal ready towards the modem; dropping it hangs up a modem.
  virtual void set_dtr(bool /*raised*/) {}
  // Request to send towards the modem.
  virtual void set_rts(bool /*raised*/) {}

  // The dispatcher's part. A line on descriptors fills up to capacity
  // entries (an entry with fd -1 waits for nothing) and answers how many; a
  // line that notifies by itself answers 0.
  virtual int wait_request(DescriptorWait* /*entries*/, int /*capacity*/) { return 0; }
  // The wait's answer for those entries: reads input into the line's buffer,
  // writes what waits, notes a hang-up. Runs in the event loop.
  virtual void wait_result(const DescriptorWait* /*entries*/, int /*count*/) {}
  // Modem lines that cannot announce their changes are looked at this often
  // (milliseconds); -1: never.
  virtual int modem_poll_interval_ms() const { return -1; }
  virtual void refresh_modem_lines() {}
  // A line that notifies by itself wakes this loop (its host_event) when
  // input arrives or a modem line changes.
  virtual void set_input_notifier(LineDispatcher* loop) { (void)loop; }

 protected:
  // The line keeps these current.
  LineSignals& own_signals() { return m_own_signals; }
  void show_signals_of(const HostLine& inner) { m_signals = inner.m_signals; }
  // A line that decodes its input sets this while nothing is decoded or
  // half decoded: a key waits then only if the signals show input.
  mutable bool m_input_quiet = false;

 private:
  LineSignals m_own_signals;
  const LineSignals* m_signals = &m_own_signals;
};

// A line whose far end is a test: it records what the caller received and
// lets the test type as the caller, drop the carrier or hold CTS low. Every
// change is announced at once to the notifier.
class MemoryLine : public HostLine {
 public:
  std::size_t read_some(uint8_t* buffer, std::size_t size) override;
  ReceivedBytes received_in_place() override;
  void consume_input(std::size_t count) override;
  bool input_waiting() const override;
  void discard_input() override;
  void write_bytes(const uint8_t* data, std::size_t size) override;
  bool output_room() const override;
  void discard_output() override;
  std::size_t pending_output() const override;
  bool carrier() const override;
  bool clear_to_send() const override;
  void set_speed(int32_t bits_per_second) override;
  void set_input_notifier(LineDispatcher* loop) override;

  // The caller's end.
  void caller_types(std::string_view bytes);
  std::string received() const;
  std::string take_received();
  void drop_carrier();
  void raise_carrier();
  void set_clear_to_send(bool asserted);
  std::size_t unread_input() const;
  // A caller who stops reading: the line takes up to held_capacity bytes
  // more, then reports no room until the caller reads again.
  void set_caller_reading(bool reading);
  static constexpr std::size_t held_capacity = 16;
  // The speed last set on the line (0: never set).
  int32_t speed() const;

 private:
  void notify();
  // Brings the signals up to date.
  void publish_locked();

  std::string m_to_door;
  std::string m_to_caller;
  std::string m_held;
  bool m_carrier = true;
  bool m_cts = true;
  bool m_caller_reading = true;
  int32_t m_speed = 0;
  LineDispatcher* m_loop = nullptr;
};

// What a descriptor the door inherited is, for a board that names it as the
// caller's line.
struct HostDescriptor {
  enum class Use : uint8_t {
    none,         // not handed down (not open, or the door's own), or 0 to 2
    caller_line,  // a connected stream socket, or a terminal open both ways
    no_line,      // open, but no caller's connection
  };
  Use use = Use::none;
  // For no_line, what it is in words: "a listening TCP socket".
  std::string what;
};
HostDescriptor host_descriptor_check(int fd);

}  // namespace talok
