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

void expect_sampling_agrees(const Shape& shape, std::uint64_t first_case, std::uint64_t cases) {
  for (std::uint64_t i = first_case; i < first_case + cases; ++i) {
    const std::uint64_t seed = random_layout::case_seed(i);
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng(seed);
    const harness::Layout layout = random_layout::layout(rng, shape);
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

TEST(Differential, RefreshpointsOnWideLayouts) {
  expect_sampling_agrees({.max_series = 60, .max_length = 40, .max_offset = 200}, 100000, 400);
}

TEST(Differential, RefreshpointsOnLongSeries) {
  expect_sampling_agrees({.max_series = 5, .max_length = 2000, .max_offset = 1000}, 200000, 40);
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
