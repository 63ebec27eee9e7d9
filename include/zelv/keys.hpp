// Keys: how the kernel compares stamps of each type. A key keeps the stamps' order (a < b exactly
// when key(a) < key(b)), takes the stamp 0 to the key 0 (the floor of the first refresh time),
// and turns back into the stamp, so refresh times are written in the stamps' own type.
//
// The kernel reads a key wherever it reads a stamp, so keys that must be computed (floating
// point) are computed inside the scans and never stored as a copy of the input.
//
// The ZELV library uses Int32Keys alone; the wider ones serve the header-only C++ interface and
// the host packages' helper library.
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

// Stamps that are their own keys: 32- or 64-bit integers, signed or not. `raw` tells the block
// scans that the stamps in memory are the keys, so they may compare them in vector registers.
template <class Stamp>
struct RawKeys {
  using stamp_type = Stamp;
  using key_type = Stamp;
  static constexpr bool raw = true;
  static constexpr key_type lowest = std::numeric_limits<Stamp>::lowest();
  static constexpr key_type highest = std::numeric_limits<Stamp>::max();
  static constexpr key_type key(Stamp stamp) noexcept { return stamp; }
  static constexpr Stamp stamp(key_type key) noexcept { return key; }
};

using Int32Keys = RawKeys<std::int32_t>;

// Stamps of a narrower integer type, widened to a key of 64 bits of the same signedness.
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

// Floating point: the bit pattern read as a signed integer orders the positive numbers; the
// negative ones are ordered by minus their magnitude bits. -0.0 and 0.0 both become the key 0,
// so they compare equal as they do as numbers, and a refresh time of 0 comes back as 0.0.
// Infinities are ordinary keys, the lowest and the highest; a NaN's key lies outside
// [lowest, highest], which is how the helper refuses it.
template <class Stamp, class Key, class Bits>
struct FloatKeys {
  using stamp_type = Stamp;
  using key_type = Key;
  static constexpr bool raw = false;
  static constexpr Bits sign = Bits{1} << (sizeof(Bits) * 8 - 1);
  static constexpr key_type key(Stamp stamp) noexcept {
    const auto bits = std::bit_cast<Bits>(stamp);
    const auto magnitude = static_cast<Key>(bits & ~sign);
    return (bits & sign) != 0 ? -magnitude : magnitude;
  }
  static constexpr Stamp stamp(key_type key) noexcept {
    return key < 0 ? std::bit_cast<Stamp>(static_cast<Bits>(static_cast<Bits>(-key) | sign))
                   : std::bit_cast<Stamp>(static_cast<Bits>(key));
  }
  static constexpr key_type lowest = key(-std::numeric_limits<Stamp>::infinity());
  static constexpr key_type highest = key(std::numeric_limits<Stamp>::infinity());
};

using DoubleKeys = FloatKeys<double, std::int64_t, std::uint64_t>;
using FloatKeys32 = FloatKeys<float, std::int32_t, std::uint32_t>;

// NOLINTEND(bugprone-dynamic-static-initializers)

} // namespace zelv

#endif
