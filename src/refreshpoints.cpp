// refreshpoints: samples every series at the series' common refresh points.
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
#include "zelv.h"

#include "few_series.hpp"
#include "leading_count.hpp"
#include "one_series.hpp"
#include "sampling.hpp"

#include <cstdint>

namespace {

using std::int32_t;
using std::int64_t;
using zelv::Layout;
using zelv::Output;

// What counting every series at one refresh time found out about the next one.
struct RowResult {
  bool exhausted;    // some series has all of its observations counted: sampling ends here
  int32_t next_time; // otherwise, the next refresh time
};

bool every_series_observed(const Layout& layout) {
  for (int32_t s = 0; s < layout.nseries; ++s) {
    if (layout.length(s) <= 0) {
      return false;
    }
  }
  return true;
}

// Writes row k: every series' count at `time`, each resumed from row k - 1. Every series is
// counted even once one is found exhausted, so the row is complete. While none is, the next
// refresh time is the latest of the series' first observations after `time`.
//
// The loop body has no data-dependent branch beyond the scan's: an exhausted series contributes
// its last stamp instead of the one after it (its length is at least 1), which only affects a
// next time that is never used, since sampling ends at this row.
RowResult count_row(const Layout& layout, const Output& out, int64_t k, int32_t time) {
  bool any_exhausted = false;
  int32_t next_time = 0;
  for (int32_t s = 0; s < layout.nseries; ++s) {
    const int32_t* stamps = layout.stamps(s);
    const int64_t length = layout.length(s);
    int32_t* column = out.column(s);
    const int64_t resumed = (k == 0) ? 0 : column[k - 1];
    const int64_t count = zelv::extend_leading_run_fast(stamps, resumed, length, time);
    column[k] = static_cast<int32_t>(count);
    const bool exhausted = count == length;
    any_exhausted = any_exhausted || exhausted;
    const int32_t next = stamps[count - static_cast<int64_t>(exhausted)];
    next_time = next > next_time ? next : next_time;
  }
  return {any_exhausted, next_time};
}

// Any number of series; returns the number of refresh points.
int32_t sample_many_series(const Layout& layout, const Output& out) {
  int64_t k = 0;
  int32_t time = zelv::first_refresh_time(layout);
  for (;;) {
    out.refresh[k] = time;
    const RowResult row = count_row(layout, out, k, time);
    if (row.exhausted || k + 1 == out.rows) {
      break;
    }
    time = row.next_time;
    ++k;
  }
  return static_cast<int32_t>(k + 1);
}

int32_t sample(const Layout& layout, const Output& out) {
  switch (layout.nseries) {
  case 1:
    return zelv::sample_one_series(layout, out);
  case 2:
    return zelv::sample_few_series<2>(layout, out);
  case 3:
    return zelv::sample_few_series<3>(layout, out);
  case 4:
    return zelv::sample_few_series<4>(layout, out);
  case 5:
    return zelv::sample_few_series<5>(layout, out);
  case 6:
    return zelv::sample_few_series<6>(layout, out);
  case 7:
    return zelv::sample_few_series<7>(layout, out);
  case 8:
    return zelv::sample_few_series<8>(layout, out);
  default:
    return sample_many_series(layout, out);
  }
}

} // namespace

// `positions` is written through `Output`, which the const-parameter check does not follow.
// NOLINTBEGIN(readability-non-const-parameter)
extern "C" ZELV_API void refreshpoints(const int32_t* times, const int32_t* starts,
                                       int32_t* refresh, const int32_t* nseries, int32_t* npoints,
                                       int32_t* positions, const int32_t* maxpoints) {
  // NOLINTEND(readability-non-const-parameter)
  const Layout layout{times, starts, *nseries};
  const Output out{refresh, positions, *maxpoints};
  if (layout.nseries < 1 || out.rows < 1 || !every_series_observed(layout)) {
    *npoints = 0;
    return;
  }
  *npoints = sample(layout, out);
}
