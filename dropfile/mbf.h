// Microsoft Binary Format single-precision reals, as older boards store times.
#pragma once

#include <array>
#include <cstdint>

namespace talok {

// Bytes at rising offsets: b0 b1 and the low 7 bits of b2 are the fraction
// (b0 least significant), bit 7 of b2 the sign, b3 the exponent (0: zero).
// The value comes back with its fraction dropped, towards zero.
double mbf_to_real(const std::array<uint8_t, 4>& bytes);

}  // namespace talok
