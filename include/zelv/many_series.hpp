// Refresh points of any number of series, and the choice of path by the number of series
// (paths.hpp has the table).
//
// Each refresh time is above the one before (every candidate for it is a stamp that stopped a
// count at the previous time), so the leading run of a series at a refresh time contains its run
// at the previous one. Each count therefore resumes from the series' count at the previous
// refresh point, and every stamp is read about once over the whole call: the cost is linear in
// the stamps plus the refresh points times the series, and the result is the same as recounting
// every series from its start at every refresh point. Nothing is allocated.
//
// One series needs no counting at all (one_series.hpp); two to eight are sampled with their state
// in registers (few_series.hpp). From nine up to held_series<Keys> series (none for the library's
// keys) take the same rows with the series count known at run time and the state in a local
// array (sample_held_series): one instance for all of them, where an unrolled instance per count
// would multiply the compile time of every source that instantiates the kernel. Any other count
// resumes each row from the previous row of the caller's matrix (sample_many_series).
#ifndef ZELV_MANY_SERIES_HPP
#define ZELV_MANY_SERIES_HPP

#include "few_series.hpp"
#include "keys.hpp"
#include "leading_count.hpp"
#include "one_series.hpp"
#include "paths.hpp"
#include "rows.hpp"
#include "sampling.hpp"

#include <cstddef>
#include <cstdint>

namespace zelv {

// What counting every series at one refresh time found out about the next one.
template <class Key>
struct RowResult {
  bool exhausted; // some series has all of its observations counted: sampling ends here
  Key next_time;  // otherwise, the next refresh time
};

// Writes row k: every series' count at `time`, each resumed from row k - 1. Every series is
// counted even once one is found exhausted, so the row is complete. While none is, the next
// refresh time is the latest of the series' first observations after `time`.
//
// The loop body has no data-dependent branch beyond the scan's: an exhausted series contributes
// its last stamp instead of the one after it (its length is at least 1), which only affects a
// next time that is never used, since sampling ends at this row.
//
// Inlined always: the row loop is its only caller, and the call per row is what the library's
// own build of this loop never had.
template <class Keys, class Layout>
ZELV_INLINE_SCAN RowResult<typename Keys::key_type>
count_row(const Layout& layout, const Output<typename Keys::stamp_type>& out, std::int64_t k,
          typename Keys::key_type time) {
  bool any_exhausted = false;
  typename Keys::key_type next_time = 0;
  for (std::int64_t s = 0; s < layout.nseries; ++s) {
    const auto* stamps = layout.stamps(s);
    const std::int64_t length = layout.length(s);
    const column_t<Layout, typename Keys::stamp_type> column = count_column(layout, out, s);
    const std::int64_t resumed = (k == 0) ? 0 : column[k - 1];
    const std::int64_t count = extend_leading_run_fast<Keys>(stamps, resumed, length, time);
    column[k] = static_cast<std::int32_t>(count);
    const bool exhausted = count == length;
    any_exhausted = any_exhausted || exhausted;
    const auto next = Keys::key(stamps[count - static_cast<std::int64_t>(exhausted)]);
    next_time = next > next_time ? next : next_time;
  }
  return {any_exhausted, next_time};
}

// Any number of series; returns the number of refresh points.
template <class Keys, class Layout>
std::int64_t sample_many_series(const Layout layout, const Output<typename Keys::stamp_type> out) {
  std::int64_t k = 0;
  typename Keys::key_type time = first_refresh_time<Keys>(layout);
  for (;;) {
    out.refresh[k] = Keys::stamp(time);
    const auto row = count_row<Keys>(layout, out, k, time);
    if (row.exhausted || k + 1 == out.rows) {
      break;
    }
    time = row.next_time;
    ++k;
  }
  return k + 1;
}

// Up to held_series<Keys> series; returns the number of refresh points. The rows of the
// few-series loop with a series count known only at run time: each series' stamps, length, count
// and column are held in a local array, read from there on every row instead of from the layout
// and the previous row of the matrix, and almost every row is a hot row (a masked row, for keys
// that take eight-lane masks), with no test of most series' ends.
template <class Keys, class Layout>
std::int64_t sample_held_series(const Layout layout, const Output<typename Keys::stamp_type> out) {
  return sample_few_series<Keys, 0>(layout, out);
}

// Whether every series has at least one stamp.
template <class Layout>
bool every_series_observed(const Layout& layout) {
  for (std::int64_t s = 0; s < layout.nseries; ++s) {
    if (layout.length(s) <= 0) {
      return false;
    }
  }
  return true;
}

// More than eight series: up to held_series<Keys> with their state in a local array, any other
// count resuming from the caller's matrix.
template <class Keys, class Layout>
std::int64_t sample_more_series(const Layout layout, const Output<typename Keys::stamp_type> out) {
  if constexpr (held_series < Keys >> 0) {
    if (layout.nseries <= held_series<Keys>) {
      return sample_held_series<Keys>(layout, out);
    }
  }
  return sample_many_series<Keys>(layout, out);
}

// Samples the series of `layout` into `out` and returns the number of refresh points. Requires
// at least one series, a stamp in every series, at least one row, and, for the counts to be
// those of the definition, ascending series (but for the library's keys). One to eight series are
// compared by few_series_keys_t<Keys>.
template <class Keys, class Layout>
std::int64_t sample_series(const Layout layout, const Output<typename Keys::stamp_type> out) {
  using Few = few_series_keys_t<Keys>;
  switch (layout.nseries) {
  case 1:
    return sample_one_series<Few>(layout, out);
  case 2:
    return sample_few_series<Few, 2>(layout, out);
  case 3:
    return sample_few_series<Few, 3>(layout, out);
  case 4:
    return sample_few_series<Few, 4>(layout, out);
  case 5:
    return sample_few_series<Few, 5>(layout, out);
  case 6:
    return sample_few_series<Few, 6>(layout, out);
  case 7:
    return sample_few_series<Few, 7>(layout, out);
  case 8:
    return sample_few_series<Few, 8>(layout, out);
  default:
    return sample_more_series<Keys>(layout, out);
  }
}

} // namespace zelv

#endif
