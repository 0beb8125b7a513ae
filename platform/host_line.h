// The host side of a COM port: the Linux descriptor (or, in tests, the memory)
// that stands in for the cable to the modem. The UART model and the software
// FOSSIL talk to the caller only through this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace talok {

class HostLine {
 public:
  virtual ~HostLine() = default;
  // Takes up to size received bytes without waiting; 0 when none.
  virtual std::size_t read_some(uint8_t* buffer, std::size_t size) = 0;
  // Hands bytes on without blocking (buffered when the host is not ready);
  // after a hang-up they are discarded.
  virtual void write_bytes(const uint8_t* data, std::size_t size) = 0;
  // Pushes buffered output to the host.
  virtual void flush() {}
  // Bytes written but not yet taken by the host.
  virtual std::size_t pending_output() const { return 0; }
  virtual bool carrier() const = 0;
  virtual bool clear_to_send() const = 0;
  virtual void set_speed(int32_t /*bits_per_second*/) {}
  // A descriptor to poll for input and hang-up; -1 when the line notifies
  // through set_input_notifier instead.
  virtual int poll_fd() const { return -1; }
  // Called (from any thread) when input arrives or a modem line changes.
  virtual void set_input_notifier(void (*notifier)()) { (void)notifier; }
};

// A line whose far end is a test: it records what the caller received and
// lets the test type as the caller, drop the carrier or hold CTS low.
class MemoryLine : public HostLine {
 public:
  std::size_t read_some(uint8_t* buffer, std::size_t size) override;
  void write_bytes(const uint8_t* data, std::size_t size) override;
  bool carrier() const override;
  bool clear_to_send() const override;
  void set_input_notifier(void (*notifier)()) override;

  // The caller's end.
  void caller_types(std::string_view bytes);
  std::string received() const;
  std::string take_received();
  void drop_carrier();
  void raise_carrier();
  void set_clear_to_send(bool asserted);
  std::size_t unread_input() const;

 private:
  mutable std::mutex m_mutex;
  std::string m_to_door;
  std::string m_to_caller;
  bool m_carrier = true;
  bool m_cts = true;
  void (*m_notifier)() = nullptr;
};

// The line behind each COM port (1 to 4), made from TALOK_COM<n> at first use
// unless a test installed one.
void set_host_line(int port, std::shared_ptr<HostLine> line);
HostLine* host_line(int port);
void host_lines_reset();
// True when COM<port>'s line is the process's standard input and output
// (TALOK_COM<port> unset or "stdio").
bool host_line_on_stdio(int port);

}  // namespace talok
