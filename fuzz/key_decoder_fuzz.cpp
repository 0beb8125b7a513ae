// The local key decoder fed a terminal's bytes, with key strings of the
// terminal's own description taken from the input and the ESC time-out
// passing where the input says. Every extended key is a 0 and a code after
// it, nothing stays held once the time-out has passed, and a time-out while
// nothing is held gives nothing: then the same bytes give the same keys with
// the time-outs as without them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/terminal/key_decoder.h"

namespace {

using talok::KeyDecoder;
using talok::TerminalKey;

constexpr int terminal_key_count = static_cast<int>(TerminalKey::back_tab) + 1;

// Byte 0: the number of bindings (0 to 3); each is a length (1 to 6), its
// bytes and the key it names.
std::vector<KeyDecoder::Binding> bindings_of(const uint8_t*& data, std::size_t& size) {
  std::vector<KeyDecoder::Binding> bindings;
  if (size == 0)
    return bindings;
  const int count = data[0] % 4;
  ++data;
  --size;
  for (int n = 0; n < count && size > 0; ++n) {
    const std::size_t length = std::min<std::size_t>(data[0] % 6 + 1, size - 1);
    if (size < length + 2)
      break;
    KeyDecoder::Binding binding;
    binding.sequence.assign(reinterpret_cast<const char*>(data) + 1, length);
    binding.key = static_cast<TerminalKey>(data[length + 1] % terminal_key_count);
    bindings.push_back(binding);
    data += length + 2;
    size -= length + 2;
  }
  return bindings;
}

// Every 0 opens an extended key: the code after it is its scan code.
void check_pairs(const std::vector<uint8_t>& codes) {
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == 0) {
      if (i + 1 >= codes.size())
        std::abort();
      ++i;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<KeyDecoder::Binding> bindings = bindings_of(data, size);
  // A byte of 0xFE in the rest is the time-out passing there, not a byte.
  KeyDecoder timed(bindings);
  std::vector<uint8_t> timed_codes;
  KeyDecoder plain(bindings);
  std::vector<uint8_t> plain_codes;
  bool every_time_out_at_rest = true;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFE) {
      const bool held = timed.holding();
      const std::size_t before = timed_codes.size();
      timed.time_out(timed_codes);
      if (timed.holding() || (!held && timed_codes.size() != before))
        std::abort();
      every_time_out_at_rest = every_time_out_at_rest && !held;
      check_pairs(timed_codes);
      continue;
    }
    timed.feed(data[i], timed_codes);
    plain.feed(data[i], plain_codes);
  }
  timed.time_out(timed_codes);
  plain.time_out(plain_codes);
  if (timed.holding() || plain.holding())
    std::abort();
  check_pairs(timed_codes);
  check_pairs(plain_codes);
  if (every_time_out_at_rest && timed_codes != plain_codes)
    std::abort();
  return 0;
}
