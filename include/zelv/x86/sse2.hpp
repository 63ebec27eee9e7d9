// The SSE2 scans of int32 stamps (paths.hpp: BlockScan::sse2), the library's on x86-64: sixteen
// stamps in four registers of four, compared as signed 32-bit integers, as the element scan
// compares them, so that they take the stamps in any order. Every x86-64 processor has SSE2, so
// they need no check at run time.
#ifndef ZELV_X86_SSE2_HPP
#define ZELV_X86_SSE2_HPP

#include "../paths.hpp"

#include <cstdint>

#if ZELV_SSE2_SCAN
#include <emmintrin.h>

// The scans run inside the sampling's row loops, once per series and row: a call there would
// cost more than the scan.
#if defined(__GNUC__)
#define ZELV_SSE2_INLINE [[gnu::always_inline]] inline
#else
#define ZELV_SSE2_INLINE inline
#endif

namespace zelv::x86 {

// The intrinsics take __m128i pointers but need no alignment, and __m128i may alias anything.
ZELV_SSE2_INLINE __m128i load_quad(const std::int32_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// `limit` in all four lanes.
ZELV_SSE2_INLINE __m128i broadcast(std::int32_t limit) {
  return _mm_set1_epi32(limit);
}

// One bit per element of the sixteen at `block`, in order, set for those above `limit` (all four
// lanes of `bound` hold it). Each comparison gives all ones for an element above the limit;
// packing them in order leaves one byte, so one mask bit, per element.
inline unsigned above_mask(const std::int32_t* block, __m128i bound) {
  const __m128i above01 = _mm_packs_epi32(_mm_cmpgt_epi32(load_quad(block), bound),
                                          _mm_cmpgt_epi32(load_quad(block + 4), bound));
  const __m128i above23 = _mm_packs_epi32(_mm_cmpgt_epi32(load_quad(block + 8), bound),
                                          _mm_cmpgt_epi32(load_quad(block + 12), bound));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(above01, above23)));
}

// Two mask bits per element of the eight at `eight` that are above the limit in `bound`: the
// comparisons packed to 16-bit lanes.
ZELV_SSE2_INLINE std::uint32_t above_among_eight(const std::int32_t* eight, __m128i bound) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi32(
      _mm_cmpgt_epi32(load_quad(eight), bound), _mm_cmpgt_epi32(load_quad(eight + 4), bound))));
}

// Where a run that has reached `block` stops among its sixteen stamps, as block_stop gives it
// (leading_count.hpp): a mask whose lowest set bit, halved, is the position of the first stamp
// above `limit`; 0 if none is. The first eight are compared before the rest, since a run mostly
// stops among them: the second half is then left alone.
ZELV_SSE2_INLINE std::uint32_t block_stop(const std::int32_t* block, std::int32_t limit) {
  const __m128i bound = broadcast(limit);
  const std::uint32_t first_half = above_among_eight(block, bound);
  if (first_half != 0) {
    return first_half;
  }
  return above_among_eight(block + 8, bound) << 16U;
}

// Takes the sixteen stamps of the single series of `scan` (one_series.hpp: RecordScan) from
// scan.next on as sixteen rows at once, if every one of them is above the one before it (the open
// row's record for the first), so that all are records: writes them as refresh times and their
// positions as counts, moves the scan past them and returns true. Otherwise changes nothing and
// returns false.
template <class Scan>
ZELV_SSE2_INLINE bool take_sixteen_records(Scan& scan) {
  const std::int64_t end = scan.next + 16;
  const auto* block = reinterpret_cast<const __m128i*>(scan.stamps + scan.next);
  const __m128i q0 = _mm_loadu_si128(block);
  const __m128i q1 = _mm_loadu_si128(block + 1);
  const __m128i q2 = _mm_loadu_si128(block + 2);
  const __m128i q3 = _mm_loadu_si128(block + 3);
  // All ones where a stamp is above its predecessor: the record before the block for the first,
  // the stamp before it for the others. `carry` holds the predecessor of the quad's first lane.
  const auto rises = [](__m128i quad, __m128i carry) {
    return _mm_cmpgt_epi32(quad, _mm_or_si128(_mm_slli_si128(quad, 4), carry));
  };
  const __m128i rising = _mm_and_si128(
      _mm_and_si128(rises(q0, _mm_cvtsi32_si128(scan.record)), rises(q1, _mm_srli_si128(q0, 12))),
      _mm_and_si128(rises(q2, _mm_srli_si128(q1, 12)), rises(q3, _mm_srli_si128(q2, 12))));
  if (_mm_movemask_epi8(rising) == 0xFFFF) {
    auto* times = reinterpret_cast<__m128i*>(scan.refresh + scan.row + 1);
    _mm_storeu_si128(times, q0);
    _mm_storeu_si128(times + 1, q1);
    _mm_storeu_si128(times + 2, q2);
    _mm_storeu_si128(times + 3, q3);
    // Positions fit 32 bits: they are below the series' length. The compiler makes each quad of
    // them one broadcast and an addition of constants.
    auto* counts = reinterpret_cast<__m128i*>(scan.counts + scan.row);
    for (std::int64_t q = 0; q < 4; ++q) {
      const auto first = static_cast<std::int32_t>(scan.next + (4 * q));
      _mm_storeu_si128(counts + q, _mm_set_epi32(first + 3, first + 2, first + 1, first));
    }
    scan.row += 16;
    scan.record = scan.stamps[end - 1];
    scan.next = end;
    return true;
  }
  return false;
}

} // namespace zelv::x86

#endif // ZELV_SSE2_SCAN

#endif
