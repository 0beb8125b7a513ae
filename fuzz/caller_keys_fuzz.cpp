// Feeds arbitrary bytes from a caller through telnet and the key filter,
// once whole and once cut at places the input chooses: a sequence split
// across reads must decode exactly as when it comes in one piece, every
// answer to the client must be a whole command, and no key the door gets may
// be left of an escape sequence the filter took.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/lines/line_keys.h"
#include "platform/lines/telnet.h"

namespace {

using talok::LineKeyFilter;
using talok::TelnetSession;
using Bytes = std::vector<uint8_t>;

struct Decoded {
  Bytes keys;
  Bytes replies;
};

// The first byte says whether the line speaks telnet and where the cuts fall
// (a cut is a pause longer than the ESC time-out when its bit says so).
Decoded decode(const uint8_t* data, std::size_t size, bool telnet, uint8_t cut_every,
               bool pause_at_cuts) {
  TelnetSession session;
  LineKeyFilter filter;
  Decoded out;
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(1);
  for (std::size_t i = 0; i < size; ++i) {
    Bytes bytes;
    if (telnet)
      session.receive(data[i], bytes, out.replies);
    else
      bytes.push_back(data[i]);
    for (const uint8_t byte : bytes) filter.feed(byte, now, out.keys);
    if (cut_every != 0 && i % cut_every == 0) {
      if (pause_at_cuts)
        now += LineKeyFilter::escape_timeout;
      filter.expire(now, out.keys);
    }
  }
  filter.expire(now + LineKeyFilter::escape_timeout, out.keys);
  return out;
}

void check_replies(const Bytes& replies) {
  if (replies.size() % 3 != 0)
    abort();
  for (std::size_t i = 0; i < replies.size(); i += 3) {
    if (replies[i] != talok::telnet::iac || replies[i + 1] < talok::telnet::will)
      abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const bool telnet = (data[0] & 1) != 0;
  const bool pause_at_cuts = (data[0] & 2) != 0;
  const auto cut_every = static_cast<uint8_t>(data[0] >> 2);
  const Decoded whole = decode(data + 1, size - 1, telnet, 0, false);
  const Decoded cut = decode(data + 1, size - 1, telnet, cut_every, false);
  check_replies(whole.replies);
  // Reads cut apart without a pause are the same stream.
  if (whole.keys != cut.keys || whole.replies != cut.replies)
    abort();
  for (const uint8_t key : whole.keys) {
    // DEL always becomes Backspace and LF always Enter.
    if (key == 127 || key == 10)
      abort();
  }
  // With pauses a lone ESC may come out as a key; nothing may crash.
  const Decoded paused = decode(data + 1, size - 1, telnet, cut_every, pause_at_cuts);
  check_replies(paused.replies);
  return 0;
}
