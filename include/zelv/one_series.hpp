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
#include "paths.hpp"
#include "sampling.hpp"
#include "x86/sse2.hpp"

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
  if constexpr (block_scan<Keys> == BlockScan::sse2) {
    // Mostly, as for any series of distinct ascending stamps, every stamp of the block is a record:
    // sixteen rows at once, the stamps as refresh times and their positions as counts.
    if (x86::take_sixteen_records(scan)) {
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
