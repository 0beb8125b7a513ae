// Telnet (RFC 854, 857, 858) on a caller's line that is a TCP socket: what
// the caller's client sends is split into the caller's data and the
// protocol, which never reaches the door as keys; the door's output has its
// 255 bytes doubled. The session offers to echo and to suppress go-ahead, so
// a client in its line mode goes to character mode with the door's echo,
// and answers the client's requests without ever confirming a state already
// in effect (no negotiation loops); options it does not support are refused,
// once: a request that could only be refused again is not answered again,
// so that a client repeating it cannot make the door queue answers it never
// reads.
//
// The decoder is an explicit state fed one byte at a time, so a command split
// across reads is still one command.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace talok {

namespace telnet {
inline constexpr uint8_t se = 240;
inline constexpr uint8_t nop = 241;
inline constexpr uint8_t sb = 250;
inline constexpr uint8_t will = 251;
inline constexpr uint8_t wont = 252;
inline constexpr uint8_t do_ = 253;
inline constexpr uint8_t dont = 254;
inline constexpr uint8_t iac = 255;

namespace option {
inline constexpr uint8_t binary = 0;
inline constexpr uint8_t echo = 1;
inline constexpr uint8_t suppress_go_ahead = 3;
inline constexpr uint8_t terminal_type = 24;
inline constexpr uint8_t window_size = 31;
inline constexpr uint8_t linemode = 34;
}  // namespace option
}  // namespace telnet

class TelnetSession {
 public:
  // The door's offer at the start of the call: WILL ECHO, WILL
  // SUPPRESS-GO-AHEAD. Appended to out; made once.
  void offer(std::vector<uint8_t>& out);
  // One byte from the client: the caller's data goes to data, the answers
  // the protocol asks for to replies (to be sent to the client).
  void receive(uint8_t byte, std::vector<uint8_t>& data, std::vector<uint8_t>& replies);
  // The same, for a reader that decodes in place: the data byte this one
  // is, or no_data.
  static constexpr int no_data = -1;
  int receive(uint8_t byte, std::vector<uint8_t>& replies);
  // The door's output for the client: a 255 byte goes out doubled.
  static void escape_output(const uint8_t* bytes, std::size_t size, std::vector<uint8_t>& out);
  // The form one byte of it goes out in: the byte where it lies, or a 255
  // doubled.
  static std::span<const uint8_t> escaped(const uint8_t& byte) {
    static constexpr uint8_t doubled_iac[] = {telnet::iac, telnet::iac};
    if (byte == telnet::iac)
      return doubled_iac;
    return {&byte, 1};
  }

  // The client has answered both offers (or asked for the same itself).
  bool offer_answered() const;
  // Options in effect: on the door's side (it echoes, it suppresses
  // go-ahead) and on the client's.
  bool door_does(uint8_t option) const { return m_door[option].enabled; }
  bool client_does(uint8_t option) const { return m_client[option].enabled; }

 private:
  enum class State : uint8_t { data, command, option, subnegotiation, subnegotiation_command };

  struct OptionState {
    bool enabled = false;
    bool asked = false;    // a request of ours waits for its answer
    bool refused = false;  // the client was told no; it stays no
  };

  void negotiate(uint8_t verb, uint8_t option, std::vector<uint8_t>& replies);
  static void send(uint8_t verb, uint8_t option, std::vector<uint8_t>& replies);

  State m_state = State::data;
  uint8_t m_verb = 0;
  bool m_offered = false;
  std::array<OptionState, 256> m_door{};
  std::array<OptionState, 256> m_client{};
};

}  // namespace talok
