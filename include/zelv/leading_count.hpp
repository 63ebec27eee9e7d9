// The one scan both exports are built on: the leading run of a stretch at or below a limit.
//
// Every scan is written once for any Keys (keys.hpp): it reads Keys::key(stamp) wherever it
// compares a stamp. paths.hpp chooses its block scan by the keys and the build:
//
// - the library's int32 stamps (BlockScan::element, BlockScan::sse2) in any order, as the
//   library's definition takes them: the first stamp above the limit ends the run, found element
//   by element or sixteen at a time in SSE2 registers (x86/sse2.hpp);
// - every other key (BlockScan::blocks, BlockScan::vector_blocks): stamps that zelv_sample.hpp
//   has checked to ascend, so a block's last stamp at or below the limit puts the whole block in
//   the run, one comparison for sixteen stamps, and inside the block that stops the run its
//   length is the number of stamps at or below the limit, counted without a branch; in vectors in
//   the AVX2 build (x86/avx2.hpp). SSE2 has no 64-bit comparison, and these need none.
#ifndef ZELV_LEADING_COUNT_HPP
#define ZELV_LEADING_COUNT_HPP

#include "keys.hpp"
#include "paths.hpp"
#include "x86/avx2.hpp"
#include "x86/sse2.hpp"

#include <cstdint>

// The block scans run inside the sampling's row loops, once per series and row: a call there
// would cost more than the scan. Inlined always, whatever the compiler makes of a key's cost.
#if defined(__GNUC__)
#define ZELV_INLINE_SCAN [[gnu::always_inline]] inline
#else
#define ZELV_INLINE_SCAN inline
#endif

namespace zelv {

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

// The same for the sixteen ascending stamps at `block`, of which the last is above `limit`.
// A refresh point mostly advances a series by a stamp or two, so the first four settle most
// blocks: the count waits for one comparison and four, not sixteen.
template <class Keys>
ZELV_INLINE_SCAN std::uint32_t run_in_block(const typename Keys::stamp_type* block,
                                            typename Keys::key_type limit) {
  if (Keys::key(block[3]) > limit) {
    return run_among<Keys, 3>(block, limit);
  }
#if ZELV_AVX2_SCANS
  if constexpr (block_scan<Keys> == BlockScan::vector_blocks) {
    return x86::run_in_vectors<Keys, Keys::vector_bytes>(block, limit);
  }
#endif
  return 4 + run_among<Keys, 11>(block + 4, limit);
}

// Where a leading run that has reached `block` ends inside it, if it does: nonzero, and
// block_stop_position<Keys> of it is the position of the first of the sixteen elements at `block`
// that is above `limit`; 0 if none is. Reads all sixteen, or only the first eight if the run ends
// there.
template <class Keys>
ZELV_INLINE_SCAN std::uint32_t block_stop(const typename Keys::stamp_type* block,
                                          typename Keys::key_type limit) {
#if ZELV_SSE2_SCAN
  if constexpr (block_scan<Keys> == BlockScan::sse2) {
    return x86::block_stop(block, limit);
  }
#endif
  if constexpr (!any_order_keys<Keys>) {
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
  // As the SSE2 scan gives it: two mask bits per element.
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
  if constexpr (!any_order_keys<Keys>) {
    return stop - 1;
  } else {
    return static_cast<std::uint32_t>(__builtin_ctz(stop)) / 2;
  }
}

// The same count as extend_leading_run, found sixteen elements at a time while sixteen are left.
// It may read up to fifteen elements after the one that stops it, but never one past the
// `length` elements: the last few are scanned one at a time.
template <class Keys>
ZELV_INLINE_SCAN std::int64_t extend_leading_run_fast(const typename Keys::stamp_type* stamps,
                                                      std::int64_t count, std::int64_t length,
                                                      typename Keys::key_type limit) {
#if ZELV_SSE2_SCAN
  if constexpr (block_scan<Keys> == BlockScan::sse2) {
    const auto bound = x86::broadcast(limit);
    for (; count + block_length <= length; count += block_length) {
      const unsigned above = x86::above_mask(stamps + count, bound);
      if (above != 0) {
        return count + __builtin_ctz(above);
      }
    }
  }
#endif
#if ZELV_AVX2_SCANS
  // Mostly run by the resumed and held rows of more than eight series (fewer take it only in the
  // rare careful row). There the counts of a row do not wait for each other, so what a row costs
  // is the instructions and the mispredicted branches of each series: the run among the first
  // eight stamps, where a row mostly stops, is found without a branch, as the library's int32
  // scan finds it among sixteen. (The hot rows of fewer series keep block_stop's branches: there
  // each row waits for the one before, and a predicted branch lets the processor start on the
  // next row before the comparisons are in.)
  if constexpr (eight_lane_masks<Keys>) {
    if (count + 8 <= length) {
      const std::uint32_t above = x86::above_mask_of_eight<Keys>(stamps + count, limit);
      if (above != 0) {
        return count + __builtin_ctz(above);
      }
      count += 8;
    }
  }
#endif
  if constexpr (!any_order_keys<Keys>) {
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
