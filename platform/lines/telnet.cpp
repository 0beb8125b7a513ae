#include "platform/lines/telnet.h"

namespace talok {

namespace {

// What the door does on its side: it echoes the caller's keys, needs no
// go-ahead, and takes eight-bit data as it comes.
bool door_supports(uint8_t option) {
  return option == telnet::option::echo || option == telnet::option::suppress_go_ahead ||
         option == telnet::option::binary;
}

// What the door lets the client do: not echo (the door echoes), but suppress
// go-ahead, send eight bits, and tell its window size and terminal type,
// which a board may have asked for before the door took over; what they
// carry is read and dropped.
bool client_may(uint8_t option) {
  return option == telnet::option::suppress_go_ahead || option == telnet::option::binary ||
         option == telnet::option::window_size || option == telnet::option::terminal_type;
}

}  // namespace

void TelnetSession::send(uint8_t verb, uint8_t option, std::vector<uint8_t>& replies) {
  replies.push_back(telnet::iac);
  replies.push_back(verb);
  replies.push_back(option);
}

void TelnetSession::offer(std::vector<uint8_t>& out) {
  if (m_offered)
    return;
  m_offered = true;
  for (const uint8_t option : {telnet::option::echo, telnet::option::suppress_go_ahead}) {
    OptionState& state = m_door[option];
    if (state.enabled || state.asked)
      continue;
    state.asked = true;
    send(telnet::will, option, out);
  }
}

bool TelnetSession::offer_answered() const {
  for (const uint8_t option : {telnet::option::echo, telnet::option::suppress_go_ahead}) {
    if (m_door[option].asked)
      return false;
  }
  return m_offered;
}

// The rules of RFC 854's negotiation, with the door's requests remembered so
// that the client's answer to one is taken as that and not answered again.
// In the spirit of RFC 1143, no request is answered twice with the same
// answer while nothing changed: an option refused stays refused, and asking
// for it again gets no second refusal.
void TelnetSession::negotiate(uint8_t verb, uint8_t option, std::vector<uint8_t>& replies) {
  switch (verb) {
    case telnet::do_: {
      OptionState& state = m_door[option];
      const bool was_asked = state.asked;
      state.asked = false;
      if (state.enabled)
        return;
      if (door_supports(option)) {
        state.enabled = true;
        if (!was_asked)
          send(telnet::will, option, replies);
      } else if (!state.refused) {
        state.refused = true;
        send(telnet::wont, option, replies);
      }
      return;
    }
    case telnet::dont: {
      // A refusal of the door's offer is not answered; an option in effect
      // is turned off and that confirmed.
      OptionState& state = m_door[option];
      state.asked = false;
      if (state.enabled) {
        state.enabled = false;
        send(telnet::wont, option, replies);
      }
      return;
    }
    case telnet::will: {
      OptionState& state = m_client[option];
      const bool was_asked = state.asked;
      state.asked = false;
      if (state.enabled)
        return;
      if (client_may(option)) {
        state.enabled = true;
        if (!was_asked)
          send(telnet::do_, option, replies);
      } else if (!state.refused) {
        state.refused = true;
        send(telnet::dont, option, replies);
      }
      return;
    }
    case telnet::wont: {
      OptionState& state = m_client[option];
      state.asked = false;
      if (state.enabled) {
        state.enabled = false;
        send(telnet::dont, option, replies);
      }
      return;
    }
    default:
      return;
  }
}

void TelnetSession::receive(uint8_t byte, std::vector<uint8_t>& data,
                            std::vector<uint8_t>& replies) {
  const int got = receive(byte, replies);
  if (got != no_data)
    data.push_back(static_cast<uint8_t>(got));
}

int TelnetSession::receive(uint8_t byte, std::vector<uint8_t>& replies) {
  switch (m_state) {
    case State::data:
      if (byte != telnet::iac)
        return byte;
      m_state = State::command;
      return no_data;
    case State::command:
      switch (byte) {
        case telnet::iac:
          m_state = State::data;
          return byte;
        case telnet::will:
        case telnet::wont:
        case telnet::do_:
        case telnet::dont:
          m_verb = byte;
          m_state = State::option;
          return no_data;
        case telnet::sb:
          m_state = State::subnegotiation;
          return no_data;
        default:
          // NOP, data mark, break, interrupt, abort output, are you there,
          // erase character, erase line, go ahead, a stray SE: no key.
          m_state = State::data;
          return no_data;
      }
    case State::option:
      m_state = State::data;
      negotiate(m_verb, byte, replies);
      return no_data;
    case State::subnegotiation:
      if (byte == telnet::iac)
        m_state = State::subnegotiation_command;
      return no_data;
    case State::subnegotiation_command:
      if (byte == telnet::iac) {
        m_state = State::subnegotiation;  // a 255 inside the parameters
      } else if (byte == telnet::se) {
        m_state = State::data;
      } else {
        // A client that never closed its subnegotiation: the command it
        // began is taken as one.
        m_state = State::command;
        return receive(byte, replies);
      }
      return no_data;
  }
  return no_data;
}

void TelnetSession::escape_output(const uint8_t* bytes, std::size_t size,
                                  std::vector<uint8_t>& out) {
  for (std::size_t i = 0; i < size; ++i) {
    const std::span<const uint8_t> form = escaped(bytes[i]);
    out.insert(out.end(), form.begin(), form.end());
  }
}

}  // namespace talok
