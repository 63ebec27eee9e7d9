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
