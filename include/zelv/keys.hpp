// Keys: how the kernel compares stamps of each type. A key keeps the stamps' order (a < b exactly
// when key(a) < key(b)), takes the stamp 0 to the key 0 (the floor of the first refresh time),
// and turns back into the stamp, so refresh times are written in the stamps' own type.
//
// The kernel reads a key wherever it reads a stamp, so a key that must be computed is computed
// inside the scans and never stored as a copy of the input.
//
// The ZELV library uses Int32Keys alone; the others serve the header-only C++ interface and the
// host packages' engine (zelv_sample.hpp), which check the stamps before sampling. Which path
// each takes is paths.hpp's table.
#ifndef ZELV_KEYS_HPP
#define ZELV_KEYS_HPP

#include <bit>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace zelv {

// Every static member below is constexpr, so constant-initialized; the check that warns of
// dynamic initialization of statics in headers takes those of class templates for dynamic.
// NOLINTBEGIN(bugprone-dynamic-static-initializers)

// Stamps that are their own keys: 32- or 64-bit integers, signed or not, and floating point.
// `raw` tells the scans that the stamps' bits in memory are the keys' (read as key_type), so that
// vectors may load them as keys.
//
// Floating-point stamps compare as numbers: -0.0 equals 0.0, so a refresh time of 0 is the floor's
// 0.0 (a stamp -0.0 is never above it), and the infinities are the lowest and the highest stamps.
// A NaN compares as neither, so it has no place in the order: zelv_sample.hpp refuses it before
// sampling, as it refuses any other stamp below the one before it.
template <class Stamp>
struct RawKeys {
  using stamp_type = Stamp;
  using key_type = Stamp;
  static constexpr bool raw = true;
  static constexpr key_type lowest = std::numeric_limits<Stamp>::has_infinity
                                         ? -std::numeric_limits<Stamp>::infinity()
                                         : std::numeric_limits<Stamp>::lowest();
  static constexpr key_type highest = std::numeric_limits<Stamp>::has_infinity
                                          ? std::numeric_limits<Stamp>::infinity()
                                          : std::numeric_limits<Stamp>::max();
  static constexpr key_type key(Stamp stamp) noexcept { return stamp; }
  static constexpr Stamp stamp(key_type key) noexcept { return key; }
};

using Int32Keys = RawKeys<std::int32_t>;

// Floating-point stamps as the kernel compares them: their bits, read as a signed integer of the
// same width, which the block scans compare as they compare integer stamps of that width (in
// vectors where the kernel is built for AVX2), with no conversion.
//
// That integer keeps the numbers' order among the stamps at or above +0.0, and every other stamp
// (-0.0 and the negative ones, NaN aside) has a negative key, below the key of +0.0, which is 0.
// The kernel only ever compares a stamp with a refresh time or with the floor 0 of the first, and
// only ever takes for a refresh time a stamp above one of those; every refresh time is therefore
// at or above +0.0, and so every comparison the kernel makes gives what the numbers' own would:
// -0.0 is at or below 0.0, the infinities are ordinary stamps, a refresh time of 0 is the
// floor's +0.0. Comparing two stamps with each other, as the order check does, needs the
// numbers' order: that is RawKeys, and these keys have no lowest or highest for such tests.
// The kernel samples doubles so on one to eight series (paths.hpp: FewSeriesKeys).
template <class Stamp, class Bits>
struct FloatBitsKeys {
  static_assert(std::numeric_limits<Stamp>::is_iec559 && sizeof(Stamp) == sizeof(Bits) &&
                std::is_signed_v<Bits>);
  using stamp_type = Stamp;
  using key_type = Bits;
  static constexpr bool raw = true;
  static constexpr key_type key(Stamp stamp) noexcept { return std::bit_cast<Bits>(stamp); }
  static constexpr Stamp stamp(key_type key) noexcept { return std::bit_cast<Stamp>(key); }
};

// Stamps of a narrower integer type, widened to a key of the same signedness that holds them.
template <class Stamp, class Key>
struct WidenedKeys {
  using stamp_type = Stamp;
  using key_type = Key;
  static constexpr bool raw = false;
  static constexpr key_type lowest = std::numeric_limits<Stamp>::lowest();
  static constexpr key_type highest = std::numeric_limits<Stamp>::max();
  static constexpr key_type key(Stamp stamp) noexcept { return stamp; }
  static constexpr Stamp stamp(key_type key) noexcept { return static_cast<Stamp>(key); }
};

// NOLINTEND(bugprone-dynamic-static-initializers)

} // namespace zelv

#endif
