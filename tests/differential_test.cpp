// The library against the plain reference on many seeded random inputs. Every call runs with its
// arrays against guard pages, inputs read-only and outputs sentinel-filled, so a result only
// passes if every cell the caller gave is right: written where it should be, untouched after.
// A failure names its seed; ZELV_TEST_SEED=<base> replays a run from another base.
#include "harness.hpp"
#include "random_layout.hpp"
#include "reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace {

using guarded::Flush;
using random_layout::Rng;
using random_layout::Shape;

Flush either_flush(Rng& rng) {
  return rng.chance(50) ? Flush::front : Flush::back;
}

// Row counts worth trying for a layout: exactly the number of refresh points, the shortest
// series' length and beyond, and too few.
std::vector<std::int32_t> row_counts(Rng& rng, const harness::Layout& layout) {
  const std::int32_t points = harness::expected_sampling(layout, layout.shortest()).npoints;
  std::vector<std::int32_t> rows = {
      points, layout.shortest(), layout.shortest() + static_cast<std::int32_t>(rng.between(1, 5))};
  if (points > 1) {
    rows.push_back(static_cast<std::int32_t>(rng.between(1, points - 1)));
  }
  return rows;
}

// `nseries` 0 lets each case draw its number of series.
void expect_sampling_agrees(const Shape& shape, std::uint64_t first_case, std::uint64_t cases,
                            std::int32_t nseries = 0) {
  for (std::uint64_t i = first_case; i < first_case + cases; ++i) {
    const std::uint64_t seed = random_layout::case_seed(i);
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng(seed);
    const harness::Layout layout = nseries == 0 ? random_layout::layout(rng, shape)
                                                : random_layout::layout(rng, shape, nseries);
    for (const std::int32_t maxpoints : row_counts(rng, layout)) {
      SCOPED_TRACE("maxpoints " + std::to_string(maxpoints));
      const Flush flush = either_flush(rng);
      ASSERT_EQ(harness::library_sampling(layout, maxpoints, flush),
                harness::expected_sampling(layout, maxpoints));
    }
  }
}

TEST(Differential, RefreshpointsOnSmallLayouts) {
  expect_sampling_agrees({.max_series = 6, .max_length = 12, .max_offset = 20}, 0, 4000);
}

TEST(Differential, RefreshpointsOnManySeries) {
  expect_sampling_agrees({.max_series = 60, .max_length = 40, .max_offset = 200}, 100000, 400);
}

TEST(Differential, RefreshpointsOnLongSeries) {
  expect_sampling_agrees({.max_series = 5, .max_length = 2000, .max_offset = 1000}, 200000, 40);
}

// Each number of series has its own sampling path: one series, each count from two to eight,
// and more. The series are long enough for blocks of sixteen stamps, so counts end inside a
// block, past it and at a series' end, and rows that start in one way of counting end in another.
TEST(Differential, RefreshpointsOnEveryNumberOfSeries) {
  for (std::int32_t nseries = 1; nseries <= 10; ++nseries) {
    SCOPED_TRACE("nseries " + std::to_string(nseries));
    expect_sampling_agrees({.max_series = nseries, .max_length = 120, .max_offset = 100},
                           500000 + (1000 * static_cast<std::uint64_t>(nseries)), 200, nseries);
  }
}

// With one series the refresh times are its running records, taken sixteen stamps at a time
// while all sixteen are records. A stamp that is not a record (equal to the one before it, or
// below it; the first stamp at or below 0) must be skipped wherever it lies in a block, and a
// series of any length must end without a read past it.
TEST(Differential, RefreshpointsOneSeriesWithAStampThatIsNoRecord) {
  for (std::int32_t length = 1; length <= 70; ++length) {
    for (std::int32_t at = 0; at < length; ++at) {
      for (const std::int32_t drop : {0, 1, 5}) {
        std::vector<std::int32_t> series(static_cast<std::size_t>(length));
        std::iota(series.begin(), series.end(), 1);
        series[static_cast<std::size_t>(at)] = at == 0 ? -drop : at - drop;
        const harness::Layout layout = harness::Layout::of({series});
        for (const Flush flush : {Flush::front, Flush::back}) {
          SCOPED_TRACE("length " + std::to_string(length) + ", stamp " + std::to_string(at) +
                       " dropped by " + std::to_string(drop) +
                       (flush == Flush::back ? ", flush back" : ", flush front"));
          ASSERT_EQ(harness::library_sampling(layout, layout.shortest(), flush),
                    harness::expected_sampling(layout, layout.shortest()));
        }
      }
    }
  }
}

// Series in step, 1 to 40 each, have a refresh point at every stamp: told every number of rows
// from one to one more than needed, a call must stop at every place inside a block of rows, on
// each way of counting.
TEST(Differential, RefreshpointsCutShortAtEveryRow) {
  std::vector<std::int32_t> ramp(40);
  std::iota(ramp.begin(), ramp.end(), 1);
  for (const std::size_t nseries : {1U, 2U, 3U, 8U, 9U}) {
    const harness::Layout layout = harness::Layout::of(std::vector(nseries, ramp));
    for (std::int32_t maxpoints = 1; maxpoints <= 41; ++maxpoints) {
      for (const Flush flush : {Flush::front, Flush::back}) {
        SCOPED_TRACE("nseries " + std::to_string(nseries) + ", maxpoints " +
                     std::to_string(maxpoints) +
                     (flush == Flush::back ? ", flush back" : ", flush front"));
        ASSERT_EQ(harness::library_sampling(layout, maxpoints, flush),
                  harness::expected_sampling(layout, maxpoints));
      }
    }
  }
}

// A count that moves on by fifteen stamps at every refresh point, the most that still ends inside
// a block of sixteen, reaches its series' end as fast as any can: the last series is 1 to
// `length`, every other one has a stamp every fifteen. With the last series flush against the
// guard, a block scanned after the last one that fits faults. The other series have stamps to
// spare, so that they leave the blocks to the last one.
TEST(Differential, RefreshpointsCountsMoveOnByFifteenAtEveryPoint) {
  for (std::size_t nseries = 2; nseries <= 9; ++nseries) {
    for (std::int32_t length = 1; length <= 80; ++length) {
      std::vector<std::int32_t> steps;
      for (std::int32_t stamp = 15; stamp <= length + (15 * 20); stamp += 15) {
        steps.push_back(stamp);
      }
      std::vector<std::vector<std::int32_t>> series(nseries - 1, steps);
      series.emplace_back(static_cast<std::size_t>(length));
      std::iota(series.back().begin(), series.back().end(), 1);
      const harness::Layout layout = harness::Layout::of(series);
      SCOPED_TRACE("nseries " + std::to_string(nseries) + ", length " + std::to_string(length));
      ASSERT_EQ(harness::library_sampling(layout, layout.shortest(), Flush::back),
                harness::expected_sampling(layout, layout.shortest()));
    }
  }
}

// Scans that go through many stamps at once must stop at the right element wherever it lies in
// a block and wherever the block starts, and must finish a series of any length without reading
// past it. Series 0 is 1 .. length, series 1 is {stop, length + 1}: the first refresh time stops
// series 0's scan at element `stop`, the second (length + 1) scans series 0 from there to its end.
// The same with series 0 not ascending: a stamp far above the rest ends its leading run early.
TEST(Differential, RefreshpointsStopAnywhereInALongScan) {
  for (std::int32_t length = 1; length <= 70; ++length) {
    for (std::int32_t stop = 1; stop <= length; ++stop) {
      for (const bool ascending : {true, false}) {
        std::vector<std::int32_t> series0(static_cast<std::size_t>(length));
        std::iota(series0.begin(), series0.end(), 1);
        if (!ascending) {
          series0[static_cast<std::size_t>(stop - 1)] = 1000;
        }
        const harness::Layout layout = harness::Layout::of({series0, {stop, length + 1}});
        for (const Flush flush : {Flush::front, Flush::back}) {
          SCOPED_TRACE("length " + std::to_string(length) + ", stop " + std::to_string(stop) +
                       (ascending ? "" : ", not ascending") +
                       (flush == Flush::back ? ", flush back" : ", flush front"));
          ASSERT_EQ(harness::library_sampling(layout, layout.shortest(), flush),
                    harness::expected_sampling(layout, layout.shortest()));
        }
      }
    }
  }
}

TEST(Differential, NsmallerOnAnyStretch) {
  for (std::uint64_t i = 300000; i < 305000; ++i) {
    const std::uint64_t seed = random_layout::case_seed(i);
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng(seed);
    const harness::Layout layout =
        random_layout::layout(rng, {.max_series = 5, .max_length = 30, .max_offset = 20});
    // Any pair of entries of `starts`: one series, several as one stretch, or none.
    const auto first = static_cast<std::int32_t>(rng.between(0, layout.nseries()));
    const auto end = static_cast<std::int32_t>(rng.between(0, layout.nseries()));
    const std::int32_t limit = random_layout::limit(rng, layout);
    SCOPED_TRACE("first " + std::to_string(first) + ", end " + std::to_string(end) + ", limit " +
                 std::to_string(limit));
    ASSERT_EQ(harness::library_nsmaller_exact(layout, first, end, limit, either_flush(rng)),
              reference::nsmaller(layout.times.data(), layout.starts.data(), first, end, limit));
  }
}

} // namespace
