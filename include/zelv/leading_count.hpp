// The one scan both exports are built on: the leading run of a stretch at or below a limit.
#ifndef ZELV_LEADING_COUNT_HPP
#define ZELV_LEADING_COUNT_HPP

#include "keys.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// Every scan is written once for any Keys (keys.hpp): it reads Keys::key(stamp) wherever it
// compares a stamp. The block scans come in three kinds:
//
// - For 32-bit stamps that are their own keys, sixteen are compared at a time, in four SSE2
//   registers of four; every x86-64 processor has SSE2, so it needs no run-time check.
// - For the library's int32 stamps elsewhere, or with ZELV_SCALAR_SCAN defined (the tests build
//   the library that way too, so both paths are held against the reference), element by element.
//   These two take the stamps in any order, as the library's definition does.
// - For every other key (64-bit integers, floating point: what zelv_sample.hpp samples, which
//   checks that every series ascends before it samples), the order is used: a block's last stamp
//   at or below the limit puts the whole block in the run, one comparison for sixteen stamps, and
//   inside the block that stops the run its length is the number of stamps at or below the
//   limit, counted without a branch. SSE2 has no 64-bit comparison, and these need none; with
//   VectorKeys (AVX2) that count is made in vectors.
#if defined(__SSE2__) && !defined(ZELV_SCALAR_SCAN)
#define ZELV_SSE2_SCAN 1
#include <emmintrin.h>
#else
#define ZELV_SSE2_SCAN 0
#endif

// The block scans run inside the sampling's row loops, once per series and row: a call there
// would cost more than the scan. Inlined always, whatever the compiler makes of a key's cost.
#if defined(__GNUC__)
#define ZELV_INLINE_SCAN [[gnu::always_inline]] inline
#else
#define ZELV_INLINE_SCAN inline
#endif

namespace zelv {

// Whether the SSE2 code may read the stamps of Keys as the signed 32-bit keys they are.
// constexpr, so constant-initialized, whatever the check says of statics in headers.
template <class Keys>
// NOLINTNEXTLINE(bugprone-dynamic-static-initializers)
inline constexpr bool sse2_keys =
    (ZELV_SSE2_SCAN != 0) && Keys::raw&& std::is_same_v<typename Keys::key_type, std::int32_t>;

// Whether the block scans may take the stamps of Keys to ascend: all but the library's own.
template <class Keys>
// NOLINTNEXTLINE(bugprone-dynamic-static-initializers)
inline constexpr bool ascending_keys = !std::is_same_v<Keys, Int32Keys>;

// Keys whose block scans count the stamps of a block at or below the limit `Bytes` bytes of keys
// at a time, with GCC's vector extensions. zelv_sample.hpp's Avx2Scans instantiates the kernel so
// for AVX2, whose vectors compare four 64-bit integers or doubles at once (SSE2 compares none),
// and it runs only where the processor has AVX2. The scans are the same templates: only the count
// inside the block that stops a run is made in vectors. The ZELV library never uses it.
template <class Inner, std::size_t Bytes>
struct VectorKeys : Inner {
  // constexpr, so constant-initialized, whatever the check says of statics in headers.
  // NOLINTNEXTLINE(bugprone-dynamic-static-initializers)
  static constexpr std::size_t vector_bytes = Bytes;
};

// The vector width of the block scans for Keys: 0 for element by element (and the library's
// SSE2). Vectors need stamps that are their keys, and GCC's extensions.
template <class Keys>
constexpr std::size_t vector_bytes_of() {
  if constexpr (requires { Keys::vector_bytes; }) {
#if defined(__GNUC__)
    if constexpr (Keys::raw &&
                  sizeof(typename Keys::stamp_type) == sizeof(typename Keys::key_type)) {
      return Keys::vector_bytes;
    }
#endif
  }
  return 0;
}

// Extends a leading run: `count` elements of `stamps` are already known to be at or below
// `limit`; counts on, one element at a time, while the next of the `length` elements is at or
// below `limit` too. Reads the elements it counts and the one that stops it, nothing further.
//
// Starting from a count taken at a smaller limit is exact: every element of that run is at or
// below the smaller limit, so it is also at or below this one.
template <class Keys>
std::int64_t extend_leading_run(const typename Keys::stamp_type* stamps, std::int64_t count,
                                std::int64_t length, typename Keys::key_type limit) {
  while (count < length && Keys::key(stamps[count]) <= limit) {
    ++count;
  }
  return count;
}

// The scan looks at blocks of this many elements at once.
inline constexpr std::int64_t block_length = 16;

// The number of the `Width` ascending stamps at `block` that are at or below `limit`, counted
// without a branch.
template <class Keys, std::uint32_t Width>
ZELV_INLINE_SCAN std::uint32_t run_among(const typename Keys::stamp_type* block,
                                         typename Keys::key_type limit) {
  std::uint32_t run = 0;
  for (std::uint32_t i = 0; i < Width; ++i) {
    run += static_cast<std::uint32_t>(Keys::key(block[i]) <= limit);
  }
  return run;
}

// The number of the sixteen ascending stamps at `block` that are at or below `limit`, in vectors
// of `Bytes` bytes: each comparison gives -1 in a lane at or below, and the lanes' sums are the
// count, negated. No branch, and every comparison independent of the others.
template <class Keys, std::size_t Bytes>
ZELV_INLINE_SCAN std::uint32_t run_in_vectors(const typename Keys::stamp_type* block,
                                              typename Keys::key_type limit) {
  using Key = typename Keys::key_type;
  using Vector [[gnu::vector_size(Bytes)]] = Key;
  using Mask = decltype(Vector{} < Vector{});
  constexpr std::size_t lanes = Bytes / sizeof(Key);
  Vector bound;
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    bound[lane] = limit;
  }
  Mask below{};
  for (std::size_t i = 0; i < block_length; i += lanes) {
    Vector keys;
    std::memcpy(&keys, block + i, sizeof keys);
    below += keys <= bound;
  }
  std::int64_t run = 0;
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    run -= below[lane];
  }
  return static_cast<std::uint32_t>(run);
}

// The same for the sixteen ascending stamps at `block`, of which the last is above `limit`.
// A refresh point mostly advances a series by a stamp or two, so the first four settle most
// blocks: the count waits for one comparison and four, not sixteen.
template <class Keys>
ZELV_INLINE_SCAN std::uint32_t run_in_block(const typename Keys::stamp_type* block,
                                            typename Keys::key_type limit) {
  if (Keys::key(block[3]) > limit) {
    return run_among<Keys, 3>(block, limit);
  }
  if constexpr (vector_bytes_of<Keys>() != 0) {
    return run_in_vectors<Keys, vector_bytes_of<Keys>()>(block, limit);
  } else {
    return 4 + run_among<Keys, 11>(block + 4, limit);
  }
}

#if ZELV_SSE2_SCAN
// One bit per element of the sixteen at `block`, in order, set for those above `limit` (all four
// lanes of `bound` hold it). Each comparison gives all ones for an element above the limit
// (signed, as the element scan); packing them in order leaves one byte, so one mask bit, per
// element.
inline unsigned above_mask(const std::int32_t* block, __m128i bound) {
  // The intrinsic takes an __m128i pointer but needs no alignment.
  const auto* quads = reinterpret_cast<const __m128i*>(block);
  const __m128i above01 = _mm_packs_epi32(_mm_cmpgt_epi32(_mm_loadu_si128(quads), bound),
                                          _mm_cmpgt_epi32(_mm_loadu_si128(quads + 1), bound));
  const __m128i above23 = _mm_packs_epi32(_mm_cmpgt_epi32(_mm_loadu_si128(quads + 2), bound),
                                          _mm_cmpgt_epi32(_mm_loadu_si128(quads + 3), bound));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(above01, above23)));
}
#endif

// Where a leading run that has reached `block` ends inside it, if it does: nonzero, and
// block_stop_position<Keys> of it is the position of the first of the sixteen elements at `block`
// that is above `limit`; 0 if none is. For the SSE2 scan, a mask whose lowest set bit, halved, is
// that position. Reads all sixteen, or only the first eight if the run ends there.
//
// The first eight are compared before the rest because a run that stops inside the block mostly
// stops among them: the second half is then left alone, and the branch that skips it is rarely
// mispredicted.
template <class Keys>
ZELV_INLINE_SCAN std::uint32_t block_stop(const typename Keys::stamp_type* block,
                                          typename Keys::key_type limit) {
#if ZELV_SSE2_SCAN
  if constexpr (sse2_keys<Keys>) {
    const __m128i bound = _mm_set1_epi32(limit);
    // Two mask bits per element: the comparisons of eight elements packed to 16-bit lanes.
    const auto above_among_eight = [bound](const std::int32_t* eight) {
      const auto* quads = reinterpret_cast<const __m128i*>(eight);
      return static_cast<std::uint32_t>(
          _mm_movemask_epi8(_mm_packs_epi32(_mm_cmpgt_epi32(_mm_loadu_si128(quads), bound),
                                            _mm_cmpgt_epi32(_mm_loadu_si128(quads + 1), bound))));
    };
    const std::uint32_t first_half = above_among_eight(block);
    if (first_half != 0) {
      return first_half;
    }
    return above_among_eight(block + 8) << 16U;
  }
#endif
  if constexpr (ascending_keys<Keys>) {
    // A row mostly moves a series on by a stamp or two: one comparison settles that the run
    // stops among the first four, before the last stamp is looked at. The stop is given as its
    // position plus 1, which block_stop_position takes back without a bit scan.
    if (Keys::key(block[3]) > limit) {
      return 1 + run_among<Keys, 3>(block, limit);
    }
    if (Keys::key(block[block_length - 1]) <= limit) {
      return 0;
    }
    return 1 + run_in_block<Keys>(block, limit);
  }
  for (std::uint32_t i = 0; i < block_length; ++i) {
    if (Keys::key(block[i]) > limit) {
      return 1U << (2 * i);
    }
  }
  return 0;
}

// The position that a nonzero result of block_stop<Keys> gives.
template <class Keys>
ZELV_INLINE_SCAN std::uint32_t block_stop_position(std::uint32_t stop) {
  if constexpr (ascending_keys<Keys> && !sse2_keys<Keys>) {
    return stop - 1;
  } else {
    return static_cast<std::uint32_t>(__builtin_ctz(stop)) / 2;
  }
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ZELV_AVX2_MASKS 1
#else
#define ZELV_AVX2_MASKS 0
#endif

// Whether the scans of Keys may take the count among the first eight stamps from a mask of AVX2
// comparisons (above_mask_of_eight): ascending 64-bit keys, in the AVX2 build of the kernel
// (VectorKeys of 32 bytes), which runs only where the processor has AVX2.
template <class Keys>
constexpr bool eight_lane_masks() {
  return ZELV_AVX2_MASKS != 0 && ascending_keys<Keys> && vector_bytes_of<Keys>() == 32 &&
         sizeof(typename Keys::key_type) == 8;
}

#if ZELV_AVX2_MASKS
// One bit per stamp of the eight ascending ones at `block`, in order, set for those above
// `limit`: two comparisons of four 64-bit keys, their lanes' top bits gathered by movmskpd.
// Compiled for AVX2 and inlined only into the kernel's AVX2 build (it is not always_inline, which
// would have it inlined into callers built for the plain target too).
template <class Keys>
[[gnu::target("avx2")]] inline std::uint32_t
above_mask_of_eight(const typename Keys::stamp_type* block, typename Keys::key_type limit) {
  using Key = typename Keys::key_type;
  using Vector [[gnu::vector_size(32)]] = Key;
  using Lanes [[gnu::vector_size(32)]] = double; // what movmskpd takes; only the top bits count
  const Vector bound = {limit, limit, limit, limit};
  Vector first;
  Vector second;
  std::memcpy(&first, block, sizeof first);
  std::memcpy(&second, block + 4, sizeof second);
  const auto first_above = first > bound;
  const auto second_above = second > bound;
  Lanes first_lanes;
  Lanes second_lanes;
  std::memcpy(&first_lanes, &first_above, sizeof first_lanes);
  std::memcpy(&second_lanes, &second_above, sizeof second_lanes);
  return static_cast<std::uint32_t>(__builtin_ia32_movmskpd256(first_lanes)) |
         (static_cast<std::uint32_t>(__builtin_ia32_movmskpd256(second_lanes)) << 4U);
}
#endif

// The same count as extend_leading_run, found sixteen elements at a time while sixteen are left.
// It may read up to fifteen elements after the one that stops it, but never one past the
// `length` elements: the last few are scanned one at a time. For the library's keys the order of
// the elements does not matter; the first one above the limit ends the run, as in the element
// scan. Other keys are taken to ascend (see the top).
//
// Sixteen, because a refresh point mostly advances a series by a few stamps: one block then
// nearly always holds the stopping element, and the loop's branch is rarely mispredicted.
template <class Keys>
ZELV_INLINE_SCAN std::int64_t extend_leading_run_fast(const typename Keys::stamp_type* stamps,
                                                      std::int64_t count, std::int64_t length,
                                                      typename Keys::key_type limit) {
#if ZELV_SSE2_SCAN
  if constexpr (sse2_keys<Keys>) {
    const __m128i bound = _mm_set1_epi32(limit);
    for (; count + block_length <= length; count += block_length) {
      const unsigned above = above_mask(stamps + count, bound);
      if (above != 0) {
        return count + __builtin_ctz(above);
      }
    }
  }
#endif
#if ZELV_AVX2_MASKS
  // Mostly run by the loop over more than eight series (fewer take it only in the rare careful
  // row). There the counts of a row do not wait for each other, so what a row costs is the
  // instructions and the mispredicted branches of each series: the run among the first eight
  // stamps, where a row mostly stops, is found without a branch, as the library's int32 scan
  // finds it among sixteen. (The hot rows of fewer series keep block_stop's branches: there each
  // row waits for the one before, and a predicted branch lets the processor start on the next
  // row before the comparisons are in, which measured faster than any count made without one.)
  if constexpr (eight_lane_masks<Keys>()) {
    if (count + 8 <= length) {
      const std::uint32_t above = above_mask_of_eight<Keys>(stamps + count, limit);
      if (above != 0) {
        return count + __builtin_ctz(above);
      }
      count += 8;
    }
  }
#endif
  if constexpr (ascending_keys<Keys>) {
    for (; count + block_length <= length; count += block_length) {
      if (Keys::key(stamps[count + block_length - 1]) > limit) {
        return count + run_in_block<Keys>(stamps + count, limit);
      }
    }
  }
  return extend_leading_run<Keys>(stamps, count, length, limit);
}

} // namespace zelv

#endif
