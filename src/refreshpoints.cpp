// refreshpoints: samples every series at the series' common refresh points.
//
// Each refresh time is above the one before (every candidate for it is a stamp that stopped a
// count at the previous time), so the leading run of a series at a refresh time contains its run
// at the previous one. Each count therefore resumes from the count in the previous row of the
// output, and every stamp is read about once over the whole call: the cost is linear in the
// stamps plus the refresh points times the series, and the result is the same as recounting
// every series from its start at every refresh point. The previous row is the only memory the
// scan needs, so nothing is allocated.
#include "zelv.h"

#include "leading_count.hpp"

#include <cstdint>

namespace {

using std::int32_t;
using std::int64_t;

// The series layout as the sampling loop reads it.
struct Layout {
  const int32_t* times;
  const int32_t* starts;
  int32_t nseries;

  [[nodiscard]] const int32_t* stamps(int32_t s) const { return times + starts[s]; }
  // Taken in 64 bits, so a decreasing pair of offsets gives a negative length, never an overflow.
  [[nodiscard]] int64_t length(int32_t s) const {
    return int64_t{starts[s + 1]} - int64_t{starts[s]};
  }
};

// The count matrix as the caller laid it out: `rows` rows, one column of them per series.
struct Counts {
  int32_t* cells;
  int64_t rows;

  [[nodiscard]] int32_t& at(int32_t s, int32_t k) const { return cells[(s * rows) + k]; }
};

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

// The latest first observation of all series, but never below 0.
int32_t first_refresh_time(const Layout& layout) {
  int32_t time = 0;
  for (int32_t s = 0; s < layout.nseries; ++s) {
    const int32_t first_stamp = layout.stamps(s)[0];
    if (first_stamp > time) {
      time = first_stamp;
    }
  }
  return time;
}

// Writes row k: every series' count at `time`, each resumed from row k - 1. Every series is
// counted even once one is found exhausted, so the row is complete. While none is, the next
// refresh time is the latest of the series' first observations after `time`.
//
// The loop body has no data-dependent branch beyond the scan's: an exhausted series contributes
// its last stamp instead of the one after it (its length is at least 1), which only affects a
// next time that is never used, since sampling ends at this row.
RowResult count_row(const Layout& layout, const Counts& counts, int32_t k, int32_t time) {
  bool any_exhausted = false;
  int32_t next_time = 0;
  for (int32_t s = 0; s < layout.nseries; ++s) {
    const int32_t* stamps = layout.stamps(s);
    const int64_t length = layout.length(s);
    const int64_t resumed = (k == 0) ? 0 : counts.at(s, k - 1);
    const int64_t count = zelv::extend_leading_run_fast(stamps, resumed, length, time);
    counts.at(s, k) = static_cast<int32_t>(count);
    const bool exhausted = count == length;
    any_exhausted = any_exhausted || exhausted;
    const int32_t next = stamps[count - static_cast<int64_t>(exhausted)];
    next_time = next > next_time ? next : next_time;
  }
  return {any_exhausted, next_time};
}

} // namespace

// `positions` is written through `Counts`, which the const-parameter check does not follow.
// NOLINTBEGIN(readability-non-const-parameter)
extern "C" ZELV_API void refreshpoints(const int32_t* times, const int32_t* starts,
                                       int32_t* refresh, const int32_t* nseries, int32_t* npoints,
                                       int32_t* positions, const int32_t* maxpoints) {
  // NOLINTEND(readability-non-const-parameter)
  const Layout layout{times, starts, *nseries};
  const Counts counts{positions, *maxpoints};
  if (layout.nseries < 1 || counts.rows < 1 || !every_series_observed(layout)) {
    *npoints = 0;
    return;
  }

  int32_t k = 0;
  int32_t time = first_refresh_time(layout);
  for (;;) {
    refresh[k] = time;
    const RowResult row = count_row(layout, counts, k, time);
    if (row.exhausted || k + 1 == counts.rows) {
      break;
    }
    time = row.next_time;
    ++k;
  }
  *npoints = k + 1;
}
