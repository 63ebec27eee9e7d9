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
// in registers (few_series.hpp). From nine up to held_series series of keys taken to ascend
// (every stamp type but the library's int32) are sampled by rows like theirs with the series
// count known at run time and the state in a local array (sample_held_series): one instance for
// all of them, where an unrolled instance per count would multiply the compile time of every
// source that samples wide stamps. Any other count resumes from the previous row of the caller's
// matrix.
#ifndef ZELV_MANY_SERIES_HPP
#define ZELV_MANY_SERIES_HPP

#include "few_series.hpp"
#include "keys.hpp"
#include "leading_count.hpp"
#include "one_series.hpp"
#include "sampling.hpp"

#include <array>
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

// How many series of ascending keys sample_held_series takes, their state a local array of this
// many SeriesScan (4 KiB of stack at most): 128 where the rows take eight-lane masks
// (held_masked_row), which pay more the more series there are; sixteen for other keys, whose
// hot rows measured no faster than the loop that resumes from the caller's matrix beyond that.
template <class Keys>
// constexpr, so constant-initialized, whatever the check says of statics in headers.
// NOLINTNEXTLINE(bugprone-dynamic-static-initializers)
inline constexpr std::int64_t held_series = eight_lane_masks<Keys>() ? 128 : 16;

// The first `nseries` of `series` at row k and `time`, as a hot row (see few_series.hpp), where
// every series has a whole block left: if every series stops inside it, writes the row's counts,
// sets the next refresh time and returns true. Otherwise returns false, with the counts of the
// series before the one that did not stop moved on, inside their runs at `time`, and their cells
// of row k written: the careful row resumes from those counts and writes every cell again.
template <class Keys, class Column>
ZELV_INLINE_SCAN bool held_hot_row(SeriesScan<Keys, Column>* series, std::int64_t nseries,
                                   std::int64_t k, typename Keys::key_type time,
                                   typename Keys::key_type& next_time) {
  typename Keys::key_type latest = 0;
  for (std::int64_t s = 0; s < nseries; ++s) {
    SeriesScan<Keys, Column>& one = series[s];
    const std::uint32_t stop = block_stop<Keys>(one.stamps + one.count, time);
    if (stop == 0) {
      return false;
    }
    one.count += block_stop_position<Keys>(stop);
    one.column[k] = static_cast<std::int32_t>(one.count);
    const auto next = Keys::key(one.stamps[one.count]);
    latest = next > latest ? next : latest;
  }
  next_time = latest;
  return true;
}

// The same row as a careful row, any row, each series' end tested: writes the counts; returns
// whether some series is exhausted; if none is, sets the next refresh time. An exhausted series
// offers its last stamp instead of the one after it, which only affects a next time that is never
// used.
template <class Keys, class Column>
ZELV_INLINE_SCAN bool held_careful_row(SeriesScan<Keys, Column>* series, std::int64_t nseries,
                                       std::int64_t k, typename Keys::key_type time,
                                       typename Keys::key_type& next_time) {
  bool exhausted = false;
  typename Keys::key_type latest = 0;
  for (std::int64_t s = 0; s < nseries; ++s) {
    SeriesScan<Keys, Column>& one = series[s];
    one.count = extend_leading_run_fast<Keys>(one.stamps, one.count, one.length, time);
    one.column[k] = static_cast<std::int32_t>(one.count);
    const bool done = one.count == one.length;
    exhausted = exhausted || done;
    const auto next = Keys::key(one.stamps[one.count - static_cast<std::int64_t>(done)]);
    latest = next > latest ? next : latest;
  }
  next_time = latest;
  return exhausted;
}

// How many hot rows may follow without a test of the end of a series with `spare` stamps beyond
// a whole block after its count (as hot_rows_ahead).
inline std::int64_t hot_rows_for_spare(std::int64_t spare) {
  return spare < 0 ? 0 : (spare / (block_length - 1)) + 1;
}

// How many hot rows may follow without a test of any series' end (as hot_rows_ahead): those of
// the series with the fewest stamps to spare, one division for all of them.
template <class Keys, class Column>
ZELV_INLINE_SCAN std::int64_t held_hot_rows_ahead(const SeriesScan<Keys, Column>* series,
                                                  std::int64_t nseries) {
  std::int64_t fewest = INT64_MAX;
  for (std::int64_t s = 0; s < nseries; ++s) {
    const std::int64_t spare = series[s].length - series[s].count - block_length;
    fewest = spare < fewest ? spare : fewest;
  }
  return hot_rows_for_spare(fewest);
}

#if ZELV_AVX2_MASKS
// What a masked row of held series found.
struct MaskedRow {
  bool exhausted;        // some series has all of its observations counted: sampling ends
  std::int64_t hot_rows; // how many hot rows may follow it
};

// Row k at `time` where every series has a whole block left, for keys with eight-lane masks
// (leading_count.hpp): writes the row's counts, sets the next refresh time and says how many
// hot rows may follow. A series whose next eight stamps are all at or below `time` goes on by
// the scan that tests its end, so the row never has to be redone, and only such a series can
// be exhausted; the others move on by at most seven stamps, which `hot_rows` already allows
// for. Many series moving a few stamps a row do not wait for each other, so each takes its
// mask without a branch; a series that moves on by many stamps a row (a fast asset among slow
// ones) costs its own scan and not the row's.
template <class Keys, class Column>
ZELV_INLINE_SCAN MaskedRow held_masked_row(SeriesScan<Keys, Column>* series, std::int64_t nseries,
                                           std::int64_t k, typename Keys::key_type time,
                                           std::int64_t hot_rows,
                                           typename Keys::key_type& next_time) {
  bool exhausted = false;
  std::int64_t fewest_spare = INT64_MAX; // of the series that went beyond their eight stamps
  typename Keys::key_type latest = 0;
  for (std::int64_t s = 0; s < nseries; ++s) {
    SeriesScan<Keys, Column>& one = series[s];
    const std::uint32_t above = above_mask_of_eight<Keys>(one.stamps + one.count, time);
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

// Row k of held series at `time`, a hot row (or masked row) where `hot_rows` allows one, else a
// careful row: writes the row's counts, sets the next refresh time, and `hot_rows` to how many
// hot rows may follow; returns whether some series is exhausted.
template <class Keys, class Column>
ZELV_INLINE_SCAN bool held_row(SeriesScan<Keys, Column>* series, std::int64_t nseries,
                               std::int64_t k, typename Keys::key_type time, std::int64_t& hot_rows,
                               typename Keys::key_type& next_time) {
#if ZELV_AVX2_MASKS
  if constexpr (eight_lane_masks<Keys>()) {
    if (hot_rows > 0) {
      const MaskedRow row = held_masked_row(series, nseries, k, time, hot_rows, next_time);
      hot_rows = row.hot_rows;
      return row.exhausted;
    }
  }
#endif
  if (hot_rows > 0 && held_hot_row(series, nseries, k, time, next_time)) {
    --hot_rows;
    return false;
  }
  const bool exhausted = held_careful_row(series, nseries, k, time, next_time);
  hot_rows = held_hot_rows_ahead(series, nseries);
  return exhausted;
}

// Up to held_series<Keys> series of ascending keys; returns the number of refresh points. The
// rows of the few-series loop with a series count known only at run time: each series' stamps,
// length, count and column are held in a local array, read from there on every row instead of
// from the layout and the previous row of the matrix, and almost every row is a hot row (a
// masked row, for keys that take eight-lane masks), with no test of most series' ends.
template <class Keys, class Layout>
std::int64_t sample_held_series(const Layout layout, const Output<typename Keys::stamp_type> out) {
  std::array<SeriesScan<Keys, column_t<Layout, typename Keys::stamp_type>>, held_series<Keys>>
      series;
  const std::int64_t nseries = layout.nseries;
  for (std::int64_t s = 0; s < nseries; ++s) {
    series[static_cast<std::size_t>(s)] = {layout.stamps(s), layout.length(s), 0,
                                           count_column(layout, out, s)};
  }
  std::int64_t hot_rows = held_hot_rows_ahead(series.data(), nseries);
  std::int64_t k = 0;
  typename Keys::key_type time = first_refresh_time<Keys>(layout);
  for (;;) {
    out.refresh[k] = Keys::stamp(time);
    typename Keys::key_type next_time = 0;
    const bool exhausted = held_row(series.data(), nseries, k, time, hot_rows, next_time);
    if (exhausted || k + 1 == out.rows) {
      break;
    }
    time = next_time;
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

// The keys more than eight series are compared with: Keys, but the stamps' own numbers for the
// bits of floating-point stamps (FloatBitsKeys): in the loop that resumes from the caller's
// matrix integer keys measured slower than doubles (up to a tenth, on 20 to 100 series), while on
// one to eight series they are faster.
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

// More than eight series: up to held_series<Keys> of ascending keys with their state in a local
// array, any other count resuming from the caller's matrix.
template <class Keys, class Layout>
std::int64_t sample_more_series(const Layout layout, const Output<typename Keys::stamp_type> out) {
  if constexpr (ascending_keys<Keys>) {
    if (layout.nseries <= held_series<Keys>) {
      return sample_held_series<Keys>(layout, out);
    }
  }
  return sample_many_series<Keys>(layout, out);
}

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
    return sample_more_series<typename ManySeriesKeys<Keys>::type>(layout, out);
  }
}

} // namespace zelv

#endif
