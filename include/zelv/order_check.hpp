// The order check: where a series first fails to ascend (a stamp below the one before it, or a
// NaN). zelv_sample.hpp runs it over every stamp before sampling, since the block scans of every
// key but the library's take the order for granted; it is the one pass over the stamps besides
// the kernel's, and it reads every stamp, so it runs in vectors.
#ifndef ZELV_ORDER_CHECK_HPP
#define ZELV_ORDER_CHECK_HPP

#include "leading_count.hpp"
#include "paths.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// The vectors are of the width a caller asks for (paths.hpp: check_bytes_in), written once with
// GCC's vector extensions (which Clang shares); other compilers take the element loop.

namespace zelv {

// Whether a stamp whose key is `key`, after one whose key is `before`, is out of order: a NaN
// compares as neither, so it fails too.
template <class Key>
constexpr bool out_of_order(Key key, Key before) noexcept {
  return !(key >= before);
}

// Gathers into `fault` the faults among the vector of stamps from `at` on, each against the one
// before it, as keys of type Key (the stamps' own bits): a lane turns negative where a stamp may
// be out of order (see any_out_of_order). (The vectors go by reference: returned by value, they
// would change the ABI of a function compiled without AVX.)
template <class Key, class Vector, bool Compare64, class Mask, class Stamp>
ZELV_INLINE_SCAN void gather_faults(Mask& fault, const Stamp* at) {
  Vector key;
  Vector before;
  std::memcpy(&key, at, sizeof key);
  std::memcpy(&before, at - 1, sizeof before);
  if constexpr (std::is_floating_point_v<Key>) {
    fault |= ~(key >= before);
  } else if constexpr (sizeof(Key) < 8 || Compare64) {
    fault |= key < before;
  } else {
    // A cheaper test that every fault passes: the top bit of the difference, which is its sign
    // unless it overflows, or a key below its predecessor by the top bit alone (signed: a negative
    // key after a positive one; unsigned: a key below 2^63 after one above). Only a step up of
    // 2^63 or more passes it too, which the search stamp by stamp then clears. The difference is
    // taken in unsigned lanes, where it wraps around as defined (signed lanes would overflow,
    // INT64_MIN before 0 for one); the instructions are the same.
    using Lanes [[gnu::vector_size(sizeof(Vector))]] = std::make_unsigned_t<Key>;
    const auto lanes_key = reinterpret_cast<Lanes>(key);
    const auto lanes_before = reinterpret_cast<Lanes>(before);
    if constexpr (std::is_signed_v<Key>) {
      fault |= reinterpret_cast<Mask>((lanes_key - lanes_before) | (lanes_key & ~lanes_before));
    } else {
      fault |= reinterpret_cast<Mask>((lanes_key - lanes_before) | (~lanes_key & lanes_before));
    }
  }
}

// How far ahead of the stamps it compares the vector check asks for stamps to be fetched, in
// series of at least prefetch_from bytes. The processor's own prefetch alone leaves the check
// waiting on memory for series that do not fit in cache; a series that fits gains nothing, and
// its check would take the prefetches' time too.
inline constexpr std::size_t prefetch_bytes = 1024;
inline constexpr std::size_t prefetch_from = std::size_t{1} << 18U;

// Whether any of the stamps `from` up to, not including, `to` (from at least 1) may be out of
// order after the one before it: true for every fault, and otherwise false but for rare steps
// up (see gather_faults). For keys that are the stamps' own bits (keys_in_memory), `Bytes` bytes
// of stamps at a time: each vector against the same vector one stamp earlier, the faults gathered
// without a branch in two independent chains, and looked at once at the end.
//
// The stamps after the last pair of whole vectors are taken in one or two vectors that end at
// `to`, overlapping stamps already looked at (a pair looked at twice changes nothing): no stamp
// by stamp tail, which would cost a series of twenty stamps as much as the vectors do.
//
// `Compare64`: whether the vectors have a 64-bit integer comparison. SSE2 has none; the compiler
// would compare such lanes one by one, so without it the test is made of 64-bit arithmetic,
// which SSE2 has, and a fault is the top bit of a lane. `Prefetch`: whether to ask for the stamps
// ahead (see prefetch_bytes).

template <class Keys, std::size_t Bytes, bool Compare64, bool Prefetch>
ZELV_INLINE_SCAN bool any_out_of_order(const typename Keys::stamp_type* stamps, std::int64_t from,
                                       std::int64_t to) {
  using Key = typename Keys::key_type;
#if ZELV_VECTORS
  if constexpr (keys_in_memory<Keys>) {
    using Vector [[gnu::vector_size(Bytes)]] = Key;
    using Mask = decltype(Vector{} < Vector{});
    constexpr auto lanes = static_cast<std::int64_t>(Bytes / sizeof(Key));
    if (to - from >= lanes) {
      Mask even{};
      Mask odd{};
      std::int64_t i = from;
      for (; i + (2 * lanes) <= to; i += 2 * lanes) {
        if constexpr (Prefetch) {
          __builtin_prefetch(stamps + i + (prefetch_bytes / sizeof(Key)));
        }
        gather_faults<Key, Vector, Compare64>(even, stamps + i);
        gather_faults<Key, Vector, Compare64>(odd, stamps + i + lanes);
      }
      if (i < to) {
        gather_faults<Key, Vector, Compare64>(even, stamps + to - lanes);
        if (to - i > lanes) {
          gather_faults<Key, Vector, Compare64>(odd, stamps + i);
        }
      }
      const Mask fault = even | odd;
      std::remove_cvref_t<decltype(fault[0])> lanes_or = 0;
      for (std::int64_t lane = 0; lane < lanes; ++lane) {
        lanes_or |= fault[lane];
      }
      return lanes_or < 0;
    }
  }
#endif
  bool any = false;
  for (std::int64_t i = from; i < to; ++i) {
    any |= out_of_order(Keys::key(stamps[i]), Keys::key(stamps[i - 1]));
  }
  return any;
}

// The position of the first stamp from 1 on of the `length` at `stamps` that is out of order, or
// `length` if none is: blocks of stamps checked as above, and a block that may hold a fault
// looked at stamp by stamp.
template <class Keys, std::size_t Bytes, bool Compare64, bool Prefetch>
ZELV_INLINE_SCAN std::int64_t first_fault_in_blocks(const typename Keys::stamp_type* stamps,
                                                    std::int64_t length) {
  constexpr std::int64_t block = 256;
  for (std::int64_t start = 1; start < length; start += block) {
    const std::int64_t end = length - start > block ? start + block : length;
    if (any_out_of_order<Keys, Bytes, Compare64, Prefetch>(stamps, start, end)) {
      for (std::int64_t i = start; i < end; ++i) {
        if (out_of_order(Keys::key(stamps[i]), Keys::key(stamps[i - 1]))) {
          return i;
        }
      }
    }
  }
  return length;
}

// The position of the first stamp of the `length` at `stamps` that is out of order (the first
// stamp only if it is a NaN), or `length` if none is.
//
// Always inlined, so that a caller compiled for wider vectors gets its own copy.
template <class Keys, std::size_t Bytes, bool Compare64>
ZELV_INLINE_SCAN std::int64_t first_out_of_order(const typename Keys::stamp_type* stamps,
                                                 std::int64_t length) {
  if (length < 1) {
    return length;
  }
  if (out_of_order(Keys::key(stamps[0]), Keys::key(stamps[0]))) {
    return 0;
  }
  const bool large =
      static_cast<std::size_t>(length) >= prefetch_from / sizeof(typename Keys::stamp_type);
  return large ? first_fault_in_blocks<Keys, Bytes, Compare64, true>(stamps, length)
               : first_fault_in_blocks<Keys, Bytes, Compare64, false>(stamps, length);
}

} // namespace zelv

#endif
