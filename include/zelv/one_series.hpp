// Refresh points of a single series, in one pass over its stamps.
//
// With one series there is no other series to wait for. Its first refresh time is its first stamp
// (or 0, if that is later); a count at a refresh time ends at the first stamp above it, and that
// stamp is the next refresh time. So the refresh times are the series' running records: each is a
// stamp above every stamp before it. Each row's count is the position of the next record (or the
// series' length, after the last one). This holds for any order of the stamps, and it is exactly
// what counting the series at each refresh time gives.
//
// Row k stays open until the next record is found: that record's position closes it as its count,
// and opens row k + 1 with the record as its refresh time.
#ifndef ZELV_ONE_SERIES_HPP
#define ZELV_ONE_SERIES_HPP

#include "leading_count.hpp"
#include "sampling.hpp"

#include <cstdint>

namespace zelv {

// The state of the pass: the stamps, the open row, its refresh time (a key), and the next stamp to
// look at.
template <class Keys>
struct RecordScan {
  using Stamp = typename Keys::stamp_type;
  const Stamp* stamps;
  std::int64_t length;
  Stamp* refresh;
  std::int32_t* counts;
  std::int64_t row;
  typename Keys::key_type record;
  std::int64_t next;
};

// Looks at the sixteen stamps from `scan.next` and takes every record among them. The caller
// makes sure they exist and that rows up to row + 16 do, since each stamp may be a record.
//
// Without a branch per stamp: the open row's count and refresh time are written for every stamp,
// and the row only moves on at a record. A count written for a stamp that is not a record is
// overwritten before the row closes, so each cell ends with its true value, and no row beyond the
// last open one is written.
template <class Keys>
void take_block_records(RecordScan<Keys>& scan) {
  const std::int64_t end = scan.next + block_length;
#if ZELV_SSE2_SCAN
  if constexpr (sse2_keys<Keys>) {
    // Mostly, as for any series of distinct ascending stamps, every stamp of the block is a record:
    // sixteen rows at once, the stamps as refresh times and their positions as counts.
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
      scan.row += block_length;
      scan.record = scan.stamps[end - 1];
      scan.next = end;
      return;
    }
  }
#endif
  for (std::int64_t i = scan.next; i < end; ++i) {
    const auto key = Keys::key(scan.stamps[i]);
    scan.counts[scan.row] = static_cast<std::int32_t>(i);
    const bool record = key > scan.record;
    scan.row += static_cast<std::int64_t>(record);
    scan.record = record ? key : scan.record;
    scan.refresh[scan.row] = Keys::stamp(scan.record);
  }
  scan.next = end;
}

// Samples the one series of `layout` into `out`; returns the number of refresh points. Its counts
// are `out.cells` one after another, in either layout of the count matrix.
template <class Keys, class Layout>
std::int64_t sample_one_series(const Layout layout, const Output<typename Keys::stamp_type> out) {
  RecordScan<Keys> scan{layout.stamps(0), layout.length(0), out.refresh, out.cells, 0, 0, 1};
  // The first stamp is at or below the first refresh time, so the search for records starts
  // after it.
  const auto first = Keys::key(scan.stamps[0]);
  scan.record = first > 0 ? first : 0;
  scan.refresh[0] = Keys::stamp(scan.record);
  while (scan.next + block_length <= scan.length && scan.row + block_length < out.rows) {
    take_block_records(scan);
  }
  // The last stamps, and the last rows, one at a time: a record either opens a row or, if the
  // caller has no row left for it, ends the sampling with every row full.
  for (; scan.next < scan.length; ++scan.next) {
    const auto key = Keys::key(scan.stamps[scan.next]);
    if (key > scan.record) {
      scan.counts[scan.row] = static_cast<std::int32_t>(scan.next);
      if (scan.row + 1 == out.rows) {
        return out.rows;
      }
      ++scan.row;
      scan.record = key;
      scan.refresh[scan.row] = scan.stamps[scan.next];
    }
  }
  scan.counts[scan.row] = static_cast<std::int32_t>(scan.length);
  return scan.row + 1;
}

} // namespace zelv

#endif
