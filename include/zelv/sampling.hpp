// What every sampling path works on: the series, laid out one of two ways, and the output arrays,
// whose count matrix is stored column after column or, for a layout wrapped in CountsInRows, row
// after row.
//
// A layout gives, for series s (0 <= s < nseries), stamps(s), a pointer to its stamps, and
// length(s), their number, as a 64-bit integer (negative or 0 for a series with no stamps). The
// kernel is written once against that and instantiated for each layout it is used with; it finds
// each series' column of counts with count_column(layout, out, s).
#ifndef ZELV_SAMPLING_HPP
#define ZELV_SAMPLING_HPP

#include <cstdint>
#include <utility>

namespace zelv {

// The library's series layout: all series' stamps one after another in `times`, series s from
// times[starts[s]] up to, not including, times[starts[s + 1]].
template <class Stamp>
struct OffsetLayout {
  const Stamp* times;
  const std::int32_t* starts;
  std::int64_t nseries;

  [[nodiscard]] const Stamp* stamps(std::int64_t s) const { return times + starts[s]; }
  // Taken in 64 bits, so a decreasing pair of offsets gives a negative length, never an overflow.
  [[nodiscard]] std::int64_t length(std::int64_t s) const {
    return std::int64_t{starts[s + 1]} - std::int64_t{starts[s]};
  }
};

// One pointer and one length per series, wherever each series lies: the layout hosts that keep
// each series in an array of its own hand over without a copy.
template <class Stamp>
struct PointerLayout {
  const Stamp* const* series;
  const std::int64_t* lengths;
  std::int64_t nseries;

  [[nodiscard]] const Stamp* stamps(std::int64_t s) const { return series[s]; }
  [[nodiscard]] std::int64_t length(std::int64_t s) const { return lengths[s]; }
};

// The caller's outputs: `rows` refresh times, and a count matrix of `rows` rows with one column
// per series, stored column after column (the library's layout), or row after row for a
// CountsInRows layout.
//
// The sampling paths take it and the layout by value: copies of their own, which no store into
// the outputs can change, so that `rows`, the series count and the pointers stay in registers.
// (The SSE2 stores may alias anything; through a reference, the compiler would load `rows` again
// after each.)
template <class Stamp>
struct Output {
  Stamp* refresh;
  std::int32_t* cells;
  std::int64_t rows;
};

// Series s's column of the count matrix of `out`, stored column after column: `rows` cells.
template <class Layout, class Stamp>
std::int32_t* count_column(const Layout& /*layout*/, const Output<Stamp>& out, std::int64_t s) {
  // Offsets in 64 bits: nseries * rows need not fit 32.
  return out.cells + (s * out.rows);
}

// A column of a count matrix stored row after row: every `stride`-th cell from `first`.
struct StridedColumn {
  std::int32_t* first;
  std::int64_t stride;

  [[nodiscard]] std::int32_t& operator[](std::int64_t k) const { return first[k * stride]; }
};

// The series of `Layout`, with the output's count matrix stored row after row instead, nseries
// counts a row: the count of series s at refresh point k in cells[k * nseries + s]. This is the
// layout zelv.hpp's result keeps, so the kernel writes it in place, and the rows from the last
// refresh point on are simply left off. With one series the two layouts are the same.
template <class Layout>
struct CountsInRows : Layout {};

template <class Layout, class Stamp>
StridedColumn count_column(const CountsInRows<Layout>& layout, const Output<Stamp>& out,
                           std::int64_t s) {
  return {out.cells + s, layout.nseries};
}

// What the rows do at refresh point k besides writing the series' counts to their columns: before
// the counts, begin_row writes the refresh time `time` to `out`; after them, end_row, given the
// series' state (rows.hpp), does nothing. A layout may do otherwise (RowsTo, rows.hpp).
template <class Layout, class Stamp>
void begin_row(const Layout& /*layout*/, const Output<Stamp>& out, std::int64_t k, Stamp time) {
  out.refresh[k] = time;
}

template <class Layout, class Series>
void end_row(const Layout& /*layout*/, const Series& /*series*/) {}

// The type of the columns count_column gives for a layout.
template <class Layout, class Stamp>
using column_t =
    decltype(count_column(std::declval<const Layout&>(), std::declval<const Output<Stamp>&>(), 0));

// The latest first stamp of all series, as a key, but never below the key of 0.
template <class Keys, class Layout>
typename Keys::key_type first_refresh_time(const Layout& layout) {
  typename Keys::key_type time = 0;
  for (std::int64_t s = 0; s < layout.nseries; ++s) {
    const auto first_stamp = Keys::key(layout.stamps(s)[0]);
    if (first_stamp > time) {
      time = first_stamp;
    }
  }
  return time;
}

} // namespace zelv

#endif
