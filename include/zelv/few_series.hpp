// Refresh points of a few series (two to eight), with every series' state in registers: the rows
// of rows.hpp for a series count known when the kernel is compiled, one instance per count.
//
// From nine series on, the same rows run with the state in a local array (sample_held_series in
// many_series.hpp), not unrolled: more instances of this loop would cost more compile time than
// they save.
#ifndef ZELV_FEW_SERIES_HPP
#define ZELV_FEW_SERIES_HPP

#include "rows.hpp"
#include "sampling.hpp"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zelv {

// The series of `layout` as the rows keep them: N in registers, or, for N = 0, up to
// held_series<Keys> in a local array.
template <class Keys, std::size_t N, class Column>
using RowSeries =
    std::conditional_t<N != 0, FixedSeries<Keys, N, Column>, HeldSeries<Keys, Column>>;

// Samples the N series of `layout` into `out`, or for N = 0 its up to held_series<Keys> series;
// returns the number of refresh points. Each row is a hot row (a masked row, for held series of
// keys with eight-lane masks) where `hot_rows` allows one, else a careful row.
template <class Keys, std::size_t N, class Layout>
std::int64_t sample_few_series(const Layout layout, const Output<typename Keys::stamp_type> out) {
  using Series = RowSeries<Keys, N, column_t<Layout, typename Keys::stamp_type>>;
  Series series;
  // For N series a constant, so that the loops over them are unrolled from the start.
  const std::size_t size = N != 0 ? N : static_cast<std::size_t>(layout.nseries);
  if constexpr (N == 0) {
    series.count = size;
  }
  ZELV_UNROLL_SERIES
  for (std::size_t s = 0; s < size; ++s) {
    const auto index = static_cast<std::int64_t>(s);
    series[s] = {layout.stamps(index), layout.length(index), 0, count_column(layout, out, index)};
  }
  std::int64_t hot_rows = hot_rows_ahead(series);
  std::int64_t k = 0;
  typename Keys::key_type time = first_refresh_time<Keys>(layout);
  for (;;) {
    begin_row(layout, out, k, Keys::stamp(time));
    // Every refresh time after the first is a stamp that ended a count at the time before, so it
    // is above that time, and above 0.
    typename Keys::key_type next_time = 0;
    bool exhausted = false;
#if ZELV_AVX2_SCANS
    if constexpr (masked_rows<Series>) {
      if (hot_rows > 0) {
        const MaskedRow row = masked_row(series, k, time, hot_rows, next_time);
        hot_rows = row.hot_rows;
        exhausted = row.exhausted;
      } else {
        exhausted = careful_row(series, k, time, next_time);
        hot_rows = hot_rows_ahead(series);
      }
    } else
#endif
        if (hot_rows > 0 && hot_row(series, k, time, next_time)) {
      --hot_rows;
    } else {
      exhausted = careful_row(series, k, time, next_time);
      hot_rows = hot_rows_ahead(series);
    }
    end_row(layout, series);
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
