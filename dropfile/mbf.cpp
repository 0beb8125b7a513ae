/*
 * Rebuilds a real number from its four stored bytes: fraction, hidden leading 1, exponent, then
 * sign.
 */
#include "dropfile/mbf.h"

#include <cmath>

namespace talok {

namespace {
constexpr uint8_t sign_bit = 0x80;
constexpr uint8_t high_fraction_mask = 0x7F;
constexpr int fraction_bits = 23;
constexpr int exponent_bias = 129;
}  // namespace

double mbf_to_real(const std::array<uint8_t, 4>& bytes) {
  const int exponent = bytes[3];
  if (exponent == 0)
    return 0.0;
  const uint32_t fraction = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                            static_cast<uint32_t>(bytes[2] & high_fraction_mask) << 16;
  const double mantissa = 1.0 + std::ldexp(static_cast<double>(fraction), -fraction_bits);
  // Bytes 00 00 70 86 (hex) give a mantissa of 1.875 and an exponent of 134 - 129 = 5, so 1.875 *
  // 32 = 60.
  const double value = std::ldexp(mantissa, exponent - exponent_bias);
  return std::trunc((bytes[2] & sign_bit) != 0 ? -value : value);
}

}  // namespace talok
