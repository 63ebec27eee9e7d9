// The one scan both exports are built on: the leading run of a stretch at or below a limit.
#ifndef ZELV_LEADING_COUNT_HPP
#define ZELV_LEADING_COUNT_HPP

#include <cstdint>

// The block scan compares stamps sixteen at a time, in four SSE2 registers of four; every
// x86-64 processor has SSE2, so it needs no run-time check. Elsewhere, or with ZELV_SCALAR_SCAN
// defined (the tests build the library that way too, so both paths are held against the
// reference), it is the element scan.
#if defined(__SSE2__) && !defined(ZELV_SCALAR_SCAN)
#define ZELV_SSE2_SCAN 1
#include <emmintrin.h>
#else
#define ZELV_SSE2_SCAN 0
#endif

namespace zelv {

// Extends a leading run: `count` elements of `stamps` are already known to be at or below
// `limit`; counts on, one element at a time, while the next of the `length` elements is at or
// below `limit` too. Reads the elements it counts and the one that stops it, nothing further.
//
// Starting from a count taken at a smaller limit is exact: every element of that run is at or
// below the smaller limit, so it is also at or below this one.
inline std::int64_t extend_leading_run(const std::int32_t* stamps, std::int64_t count,
                                       std::int64_t length, std::int32_t limit) {
  while (count < length && stamps[count] <= limit) {
    ++count;
  }
  return count;
}

// The same count as extend_leading_run, found sixteen elements at a time while sixteen are left.
// It may read up to fifteen elements after the one that stops it, but never one past the
// `length` elements: the last few are scanned one at a time. The order of the elements does not
// matter; the first one above the limit ends the run, as in the element scan.
//
// Sixteen, because a refresh point mostly advances a series by a few stamps: one block then
// nearly always holds the stopping element, and the loop's branch is rarely mispredicted.
inline std::int64_t extend_leading_run_fast(const std::int32_t* stamps, std::int64_t count,
                                            std::int64_t length, std::int32_t limit) {
#if ZELV_SSE2_SCAN
  const __m128i bound = _mm_set1_epi32(limit);
  for (; count + 16 <= length; count += 16) {
    // The intrinsic takes an __m128i pointer but needs no alignment.
    const auto* block = reinterpret_cast<const __m128i*>(stamps + count);
    // Each comparison gives all ones for an element above the limit (signed, as the element
    // scan); packing them in order leaves one byte, so one mask bit, per element.
    const __m128i above01 = _mm_packs_epi32(_mm_cmpgt_epi32(_mm_loadu_si128(block), bound),
                                            _mm_cmpgt_epi32(_mm_loadu_si128(block + 1), bound));
    const __m128i above23 = _mm_packs_epi32(_mm_cmpgt_epi32(_mm_loadu_si128(block + 2), bound),
                                            _mm_cmpgt_epi32(_mm_loadu_si128(block + 3), bound));
    const int above = _mm_movemask_epi8(_mm_packs_epi16(above01, above23));
    if (above != 0) {
      return count + __builtin_ctz(static_cast<unsigned>(above));
    }
  }
#endif
  return extend_leading_run(stamps, count, length, limit);
}

} // namespace zelv

#endif
