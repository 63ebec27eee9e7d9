// Refresh points of any number of series, and the choice of path by the number of series.
//
// Each refresh time is above the one before (every candidate for it is a stamp that stopped a
// count at the previous time), so the leading run of a series at a refresh time contains its run
// at the previous one. Each count therefore resumes from the series' count at the previous
// refresh point, and every stamp is read about once over the whole call: the cost is linear in
// the stamps plus the refresh points times the series, and the result is the same as recounting
// every series from its start at every refresh point. Nothing is allocated.
//
// One series needs no counting at all (one_series.hpp); two to eight are sampled with their state
// in registers (few_series.hpp); more resume from the previous row of the caller's matrix.
#ifndef ZELV_MANY_SERIES_HPP
#define ZELV_MANY_SERIES_HPP

#include "few_series.hpp"
#include "keys.hpp"
#include "leading_count.hpp"
#include "one_series.hpp"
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
    std::int32_t* column = out.column(s);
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

// The keys the many-series loop compares the stamps of Keys with: Keys, but the stamps' own
// numbers for the bits of floating-point stamps (FloatBitsKeys): in that loop integer keys
// measured slower than doubles (up to a tenth, on 20 to 100 series), while on one to eight series
// they are faster.
template <class Keys>
struct ManySeriesKeys {
  using type = Keys;
};

template <class Stamp, class Bits>
struct ManySeriesKeys<FloatBitsKeys<Stamp, Bits>> {
  using type = RawKeys<Stamp>;
};

template <class Inner, std::size_t Bytes>
struct ManySeriesKeys<VectorKeys<Inner, Bytes>> {
  using type = VectorKeys<typename ManySeriesKeys<Inner>::type, Bytes>;
};

// Samples the series of `layout` into `out` and returns the number of refresh points. Requires
// at least one series, a stamp in every series, at least one row, and, for the counts to be
// those of the definition, ascending series.
template <class Keys, class Layout>
std::int64_t sample_series(const Layout layout, const Output<typename Keys::stamp_type> out) {
  switch (layout.nseries) {
  case 1:
    return sample_one_series<Keys>(layout, out);
  case 2:
    return sample_few_series<Keys, 2>(layout, out);
  case 3:
    return sample_few_series<Keys, 3>(layout, out);
  case 4:
    return sample_few_series<Keys, 4>(layout, out);
  case 5:
    return sample_few_series<Keys, 5>(layout, out);
  case 6:
    return sample_few_series<Keys, 6>(layout, out);
  case 7:
    return sample_few_series<Keys, 7>(layout, out);
  case 8:
    return sample_few_series<Keys, 8>(layout, out);
  default:
    return sample_many_series<typename ManySeriesKeys<Keys>::type>(layout, out);
  }
}

} // namespace zelv

#endif
