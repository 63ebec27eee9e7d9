// Refresh points of a few series (two to eight), with every series' state in registers.
//
// Each row waits for the one before it: its refresh time is the latest of the stamps that ended
// the previous row's counts. What a row costs is therefore the length of that wait plus the
// instructions per cell, and both shrink when the series count is a constant: each series'
// stamps, length, count and output column stay in locals instead of being reloaded from the
// caller's arrays, the loops over the series unroll, and the latest stamp is found as a tree.
//
// Almost every row is a hot row: every series stops inside its next block of sixteen stamps, and
// that block lies wholly inside the series. Such a row needs one block scan per series and no
// test for exhaustion (a series that stops before its end has stamps left). A row that does not
// fit is redone by the careful row, which scans as far as it must and tests for the end.
//
// From nine series of wide stamps on, rows like these run with the state in an array
// (sample_held_series in many_series.hpp), not unrolled: more instances of this loop would cost
// more compile time than they save.
#ifndef ZELV_FEW_SERIES_HPP
#define ZELV_FEW_SERIES_HPP

#include "leading_count.hpp"
#include "sampling.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

// Every loop over the series is unrolled and every row function inlined, so that the series'
// state can live in registers: an array indexed by a loop counter would have to live in memory.
#if defined(__GNUC__)
#define ZELV_UNROLL_SERIES _Pragma("GCC unroll 8")
#define ZELV_INLINE_ROW [[gnu::always_inline]] inline
#else
#define ZELV_UNROLL_SERIES
#define ZELV_INLINE_ROW inline
#endif

namespace zelv {

// One series as the few-series loop keeps it; `column` is its column of the output's counts
// (count_column in sampling.hpp).
template <class Keys, class Column = std::int32_t*>
struct SeriesScan {
  const typename Keys::stamp_type* stamps;
  std::int64_t length;
  std::int64_t count; // at the latest refresh time
  Column column;
};

// The largest of `values`, by pairs: the depth of the tree, not the number of series, is what
// each row waits for.
template <class Key, std::size_t N>
ZELV_INLINE_ROW Key tree_max(std::array<Key, N>& values) {
  ZELV_UNROLL_SERIES
  for (std::size_t width = 1; width < N; width *= 2) {
    ZELV_UNROLL_SERIES
    for (std::size_t s = 0; s + width < N; s += 2 * width) {
      values[s] = values[s] > values[s + width] ? values[s] : values[s + width];
    }
  }
  return values[0];
}

// How many hot rows may follow without a test of any series' end: a hot row moves a count on by
// at most block_length - 1, and needs a whole block left after it.
template <class Keys, std::size_t N, class Column>
ZELV_INLINE_ROW std::int64_t hot_rows_ahead(const std::array<SeriesScan<Keys, Column>, N>& series) {
  std::int64_t rows = INT64_MAX;
  ZELV_UNROLL_SERIES
  for (const SeriesScan<Keys, Column>& one : series) {
    const std::int64_t spare = one.length - one.count - block_length;
    const std::int64_t ahead = spare < 0 ? 0 : (spare / (block_length - 1)) + 1;
    rows = ahead < rows ? ahead : rows;
  }
  return rows;
}

// Row k at `time`, as a hot row, where every series has a whole block left: if every series stops
// inside it, writes the row's counts, sets the next refresh time and returns true. Otherwise
// returns false, with the counts of the series before the one that did not stop already moved
// on. Those counts are inside their series' runs at `time`, so the careful row, which resumes
// from them, gets the counts it would have got from the previous row's.
template <class Keys, std::size_t N, class Column>
ZELV_INLINE_ROW bool hot_row(std::array<SeriesScan<Keys, Column>, N>& series, std::int64_t k,
                             typename Keys::key_type time, typename Keys::key_type& next_time) {
  std::array<typename Keys::key_type, N> next;
  ZELV_UNROLL_SERIES
  for (std::size_t s = 0; s < N; ++s) {
    SeriesScan<Keys, Column>& one = series[s];
    const std::uint32_t stop = block_stop<Keys>(one.stamps + one.count, time);
    if (stop == 0) {
      return false;
    }
    one.count += block_stop_position<Keys>(stop);
    next[s] = Keys::key(one.stamps[one.count]);
  }
  ZELV_UNROLL_SERIES
  for (const SeriesScan<Keys, Column>& one : series) {
    one.column[k] = static_cast<std::int32_t>(one.count);
  }
  next_time = tree_max(next);
  return true;
}

// Row k at `time`, any row: writes the row's counts and returns whether some series is
// exhausted; if none is, sets the next refresh time. An exhausted series offers its last stamp
// instead of the one after it, which only affects a next time that is never used.
template <class Keys, std::size_t N, class Column>
ZELV_INLINE_ROW bool careful_row(std::array<SeriesScan<Keys, Column>, N>& series, std::int64_t k,
                                 typename Keys::key_type time, typename Keys::key_type& next_time) {
  bool exhausted = false;
  std::array<typename Keys::key_type, N> next;
  ZELV_UNROLL_SERIES
  for (std::size_t s = 0; s < N; ++s) {
    SeriesScan<Keys, Column>& one = series[s];
    one.count = extend_leading_run_fast<Keys>(one.stamps, one.count, one.length, time);
    one.column[k] = static_cast<std::int32_t>(one.count);
    const bool done = one.count == one.length;
    exhausted = exhausted || done;
    next[s] = Keys::key(one.stamps[one.count - static_cast<std::int64_t>(done)]);
  }
  next_time = tree_max(next);
  return exhausted;
}

// Samples the N series of `layout` into `out`; returns the number of refresh points.
template <class Keys, std::size_t N, class Layout>
std::int64_t sample_few_series(const Layout layout, const Output<typename Keys::stamp_type> out) {
  std::array<SeriesScan<Keys, column_t<Layout, typename Keys::stamp_type>>, N> series;
  ZELV_UNROLL_SERIES
  for (std::size_t s = 0; s < N; ++s) {
    const auto index = static_cast<std::int64_t>(s);
    series[s] = {layout.stamps(index), layout.length(index), 0, count_column(layout, out, index)};
  }
  std::int64_t hot_rows = hot_rows_ahead(series);
  std::int64_t k = 0;
  typename Keys::key_type time = first_refresh_time<Keys>(layout);
  for (;;) {
    out.refresh[k] = Keys::stamp(time);
    // Every refresh time after the first is a stamp that ended a count at the time before, so it
    // is above that time, and above 0.
    typename Keys::key_type next_time = 0;
    bool exhausted = false;
    if (hot_rows > 0 && hot_row(series, k, time, next_time)) {
      --hot_rows;
    } else {
      exhausted = careful_row(series, k, time, next_time);
      hot_rows = hot_rows_ahead(series);
    }
    if (exhausted || k + 1 == out.rows) {
      break;
    }
    time = next_time;
    ++k;
  }
  return k + 1;
}

} // namespace zelv

#endif
