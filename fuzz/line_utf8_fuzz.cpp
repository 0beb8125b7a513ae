// Feeds arbitrary bytes to the UTF-8 key decoder and arbitrary door output to
// the UTF-8 encoder. Typed UTF-8 gives one key per character, never a
// control that was not typed as one; what the door sends decodes back to the
// same CP437 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/lines/line_charset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using talok::encode_utf8_output;
  using talok::Utf8KeyDecoder;
  std::vector<uint8_t> keys;
  Utf8KeyDecoder decoder;
  std::size_t ascii_controls = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] < 0x20 || data[i] == 0x7f)
      ++ascii_controls;
    decoder.feed(data[i], keys);
  }
  decoder.expire(keys);
  std::size_t key_controls = 0;
  for (const uint8_t key : keys) {
    if (key < 0x20 || key == 0x7f)
      ++key_controls;
  }
  if (key_controls != ascii_controls || keys.size() > size)
    abort();

  std::vector<uint8_t> encoded;
  encode_utf8_output(data, size, encoded);
  std::vector<uint8_t> back;
  Utf8KeyDecoder round_trip;
  for (const uint8_t byte : encoded) round_trip.feed(byte, back);
  round_trip.expire(back);
  if (back != std::vector<uint8_t>(data, data + size))
    abort();
  return 0;
}
