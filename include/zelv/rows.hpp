// The rows of a few series and of held series, written once for both, and the loop that runs
// them: the kernel's paths for two to eight series (few_series.hpp), for nine up to
// held_series<Keys> of them (many_series.hpp), and the pair loop of zelv_groups.hpp.
//
// Each row waits for the one before it: its refresh time is the latest of the stamps that ended
// the previous row's counts. What a row costs is therefore the length of that wait plus the
// instructions per cell, and both shrink when every series' stamps, length, count and output
// column are held in locals instead of being reloaded from the caller's arrays on every row: in
// registers for a series count known when the kernel is compiled (FixedSeries, every loop over the
// series unrolled), in a local array for one known only at run time (HeldSeries, one instance for
// all of those counts). The latest stamp is found as a tree.
//
// Almost every row is a hot row: every series stops inside its next block of sixteen stamps, and
// that block lies wholly inside the series. Such a row needs one block scan per series and no
// test for exhaustion (a series that stops before its end has stamps left). A row that does not
// fit is redone by the careful row, which scans as far as it must and tests for the end.
#ifndef ZELV_ROWS_HPP
#define ZELV_ROWS_HPP

#include "leading_count.hpp"
#include "paths.hpp"
#include "sampling.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>

// Every loop over the series is unrolled and every row function inlined, so that the state of a
// few series can live in registers: an array indexed by a loop counter would have to live in
// memory.
#if defined(__GNUC__)
#define ZELV_UNROLL_SERIES _Pragma("GCC unroll 8")
#define ZELV_INLINE_ROW [[gnu::always_inline]] inline
#define ZELV_FLATTEN [[gnu::flatten]]
#else
#define ZELV_FLATTEN
#define ZELV_UNROLL_SERIES
#define ZELV_INLINE_ROW inline
#endif

namespace zelv {

// One series as the rows keep it; `column` is its column of the output's counts (count_column in
// sampling.hpp).
template <class Keys, class Column = std::int32_t*>
struct SeriesScan {
  using keys = Keys;
  const typename Keys::stamp_type* stamps;
  std::int64_t length;
  std::int64_t count; // at the latest refresh time
  Column column;
};

// N series, a count known when the kernel is compiled: their state in registers.
template <class Keys, std::size_t N, class Column = std::int32_t*>
using FixedSeries = std::array<SeriesScan<Keys, Column>, N>;

// The first `count` of up to held_series<Keys> series, a count known only at run time: their state
// in a local array.
template <class Keys, class Column>
struct HeldSeries {
  using value_type = SeriesScan<Keys, Column>;

  std::array<value_type, static_cast<std::size_t>(held_series<Keys>)> scans;
  std::size_t count;

  [[nodiscard]] std::size_t size() const { return count; }
  value_type* begin() { return scans.data(); }
  value_type* end() { return scans.data() + count; }
  [[nodiscard]] const value_type* begin() const { return scans.data(); }
  [[nodiscard]] const value_type* end() const { return scans.data() + count; }
  value_type& operator[](std::size_t s) { return scans[s]; }
  const value_type& operator[](std::size_t s) const { return scans[s]; }
};

template <class Series>
using keys_of = typename Series::value_type::keys;

template <class Series>
using key_of = typename keys_of<Series>::key_type;

// NOLINTBEGIN(bugprone-dynamic-static-initializers): constexpr, so constant-initialized.

// The series count of FixedSeries, 0 for HeldSeries.
template <class Series>
inline constexpr std::size_t fixed_count = std::tuple_size_v<Series>;

template <class Keys, class Column>
inline constexpr std::size_t fixed_count<HeldSeries<Keys, Column>> = 0;

// The most series `Series` holds.
template <class Series>
inline constexpr std::size_t
    capacity_of = fixed_count<Series> != 0 ? fixed_count<Series>
                                           : static_cast<std::size_t>(held_series<keys_of<Series>>);

// Whether the hot rows of `Series` are masked rows (masked_row), for keys with eight-lane masks
// (paths.hpp). Many held series moving a few stamps a row do not wait for each other, so each
// takes its mask without a branch. The rows of a few series do wait for each other: there the
// branches of block_stop, predicted, let the processor start on the next row before the
// comparisons are in, where the masks would put two comparisons and two mask moves on that wait.
template <class Series>
inline constexpr bool masked_rows = fixed_count<Series> == 0 && eight_lane_masks<keys_of<Series>>;

// NOLINTEND(bugprone-dynamic-static-initializers)

// The largest of the first `size` of `values`, by pairs: the depth of the tree, not the number of
// series, is what each row waits for. `Fixed`, unless 0, is `size` as a constant, so that the
// loops are unrolled from the start.
template <std::size_t Fixed, class Key, std::size_t N>
ZELV_INLINE_ROW Key tree_max(std::array<Key, N>& values, std::size_t size) {
  const std::size_t bound = Fixed != 0 ? Fixed : size;
  ZELV_UNROLL_SERIES
  for (std::size_t width = 1; width < bound; width *= 2) {
    ZELV_UNROLL_SERIES
    for (std::size_t s = 0; s + width < bound; s += 2 * width) {
      values[s] = values[s] > values[s + width] ? values[s] : values[s + width];
    }
  }
  return values[0];
}

// What stands for the array of the next stamps in the rows of held series: each key stored keeps
// the largest so far, and tree_max gives it. A running maximum, since the rows of many series do
// not wait for each other: what they cost is the work per series, not the depth of a tree.
template <class Key>
struct LargestKey {
  Key largest = 0;

  LargestKey& operator[](std::size_t /*s*/) { return *this; }
  LargestKey& operator=(Key key) {
    largest = key > largest ? key : largest;
    return *this;
  }
};

template <std::size_t Fixed, class Key>
ZELV_INLINE_ROW Key tree_max(const LargestKey<Key>& values, std::size_t /*size*/) {
  return values.largest;
}

// The next stamps of a row's series, from which tree_max gives the next refresh time.
template <class Series>
using next_stamps_t =
    std::conditional_t<fixed_count<Series> != 0, std::array<key_of<Series>, capacity_of<Series>>,
                       LargestKey<key_of<Series>>>;

// How many hot rows may follow without a test of the end of a series with `spare` stamps beyond
// a whole block after its count: a hot row moves a count on by at most block_length - 1.
ZELV_INLINE_ROW std::int64_t hot_rows_for_spare(std::int64_t spare) {
  return spare < 0 ? 0 : (spare / (block_length - 1)) + 1;
}

// How many hot rows may follow without a test of any series' end.
template <class Series>
ZELV_INLINE_ROW std::int64_t hot_rows_ahead(const Series& series) {
  if constexpr (fixed_count<Series> == 0) {
    // Those of the series with the fewest stamps to spare: one division for all of them.
    std::int64_t fewest = INT64_MAX;
    for (const auto& one : series) {
      const std::int64_t spare = one.length - one.count - block_length;
      fewest = spare < fewest ? spare : fewest;
    }
    return hot_rows_for_spare(fewest);
  }
  std::int64_t rows = INT64_MAX;
  ZELV_UNROLL_SERIES
  for (const auto& one : series) {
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
template <class Series>
ZELV_INLINE_ROW bool hot_row(Series& series, std::int64_t k, key_of<Series> time,
                             key_of<Series>& next_time) {
  using Keys = keys_of<Series>;
  next_stamps_t<Series> next;
  // For FixedSeries a constant, so that the loops are unrolled from the start.
  const std::size_t size = fixed_count<Series> != 0 ? fixed_count<Series> : series.size();
  ZELV_UNROLL_SERIES
  for (std::size_t s = 0; s < size; ++s) {
    auto& one = series[s];
    const std::uint32_t stop = block_stop<Keys>(one.stamps + one.count, time);
    if (stop == 0) {
      return false;
    }
    one.count += block_stop_position<Keys>(stop);
    next[s] = Keys::key(one.stamps[one.count]);
  }
  ZELV_UNROLL_SERIES
  for (const auto& one : series) {
    one.column[k] = static_cast<std::int32_t>(one.count);
  }
  next_time = tree_max<fixed_count<Series>>(next, size);
  return true;
}

// Row k at `time`, any row: writes the row's counts and returns whether some series is
// exhausted; if none is, sets the next refresh time. An exhausted series offers its last stamp
// instead of the one after it, which only affects a next time that is never used.
template <class Series>
ZELV_INLINE_ROW bool careful_row(Series& series, std::int64_t k, key_of<Series> time,
                                 key_of<Series>& next_time) {
  using Keys = keys_of<Series>;
  bool exhausted = false;
  next_stamps_t<Series> next;
  // For FixedSeries a constant, so that the loops are unrolled from the start.
  const std::size_t size = fixed_count<Series> != 0 ? fixed_count<Series> : series.size();
  ZELV_UNROLL_SERIES
  for (std::size_t s = 0; s < size; ++s) {
    auto& one = series[s];
    one.count = extend_leading_run_fast<Keys>(one.stamps, one.count, one.length, time);
    one.column[k] = static_cast<std::int32_t>(one.count);
    const bool done = one.count == one.length;
    exhausted = exhausted || done;
    next[s] = Keys::key(one.stamps[one.count - static_cast<std::int64_t>(done)]);
  }
  next_time = tree_max<fixed_count<Series>>(next, size);
  return exhausted;
}

#if ZELV_AVX2_SCANS
// What a masked row found.
struct MaskedRow {
  bool exhausted;        // some series has all of its observations counted: sampling ends
  std::int64_t hot_rows; // how many hot rows may follow it
};

// Row k at `time` where every series has a whole block left, for keys with eight-lane masks:
// writes the row's counts, sets the next refresh time and says how many hot rows may follow. A
// series whose next eight stamps are all at or below `time` goes on by the scan that tests its
// end, so the row never has to be redone, and only such a series can be exhausted; the others
// move on by at most seven stamps, which `hot_rows` already allows for. A series that moves on by
// many stamps a row (a fast asset among slow ones) costs its own scan, not the row's.
template <class Series>
ZELV_INLINE_ROW MaskedRow masked_row(Series& series, std::int64_t k, key_of<Series> time,
                                     std::int64_t hot_rows, key_of<Series>& next_time) {
  using Keys = keys_of<Series>;
  bool exhausted = false;
  std::int64_t fewest_spare = INT64_MAX; // of the series that went beyond their eight stamps
  key_of<Series> latest = 0;
  // Read once: the stores to the series' counts may alias it.
  const std::size_t size = series.size();
  for (std::size_t s = 0; s < size; ++s) {
    auto& one = series[s];
    const std::uint32_t above = x86::above_mask_of_eight<Keys>(one.stamps + one.count, time);
    bool done = false;
    if (above != 0) {
      one.count += __builtin_ctz(above);
    } else {
      one.count = extend_leading_run_fast<Keys>(one.stamps, one.count + 8, one.length, time);
      done = one.count == one.length;
      exhausted = exhausted || done;
      const std::int64_t spare = one.length - one.count - block_length;
      fewest_spare = spare < fewest_spare ? spare : fewest_spare;
    }
    one.column[k] = static_cast<std::int32_t>(one.count);
    const auto next = Keys::key(one.stamps[one.count - static_cast<std::int64_t>(done)]);
    latest = next > latest ? next : latest;
  }
  next_time = latest;
  std::int64_t rows = hot_rows - 1;
  if (fewest_spare != INT64_MAX) {
    const std::int64_t far = hot_rows_for_spare(fewest_spare);
    rows = far < rows ? far : rows;
  }
  return {exhausted, rows};
}
#endif

// A series' column of counts that keeps only the latest: for rows that go to a callback (RowsTo),
// which reads each row's counts from the series' state.
struct LastCount {
  mutable std::int32_t count = 0;

  std::int32_t& operator[](std::int64_t /*k*/) const { return count; }
};

// The series of `Layout`, whose rows go to `*rows` instead of an output: no refresh time is
// written, each count only to its series' LastCount, and after each row `rows->row(series)` is
// called with the series' state (SeriesScan: `series[s].count` is series s's count at the row's
// refresh time). The output's `rows` still bounds the number of rows.
template <class Layout, class Rows>
struct RowsTo : Layout {
  Rows* rows;
};

template <class Layout, class Rows, class Stamp>
LastCount count_column(const RowsTo<Layout, Rows>& /*layout*/, const Output<Stamp>& /*out*/,
                       std::int64_t /*s*/) {
  return {};
}

template <class Layout, class Rows, class Stamp>
void begin_row(const RowsTo<Layout, Rows>& /*layout*/, const Output<Stamp>& /*out*/,
               std::int64_t /*k*/, Stamp /*time*/) {}

template <class Layout, class Rows, class Series>
void end_row(const RowsTo<Layout, Rows>& layout, const Series& series) {
  layout.rows->row(series);
}

} // namespace zelv

#endif
