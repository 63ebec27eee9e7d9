// Refresh-point sampling on hand-made series with known results, and the calls that describe no
// common refresh point. In the tables every array sits against a guard page, on one side and then
// the other; the test of 64-bit cell offsets uses a sparse mapping instead.
#include "harness.hpp"

#include "zelv.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using guarded::Flush;
using harness::Layout;
using harness::Sampling;

constexpr std::int32_t _ = harness::sentinel; // a cell the call must leave as it was

struct SamplingCase {
  std::string name;
  Layout layout;
  std::int32_t maxpoints;
  Sampling expected;
};

// Series 0 = 1, 3, 4, 8, 9 and series 1 = 2, 5, 6, 10: refresh times 2, 5, 8, 10.
Layout worked_example(std::int32_t offset = 0) {
  return Layout::of({{1, 3, 4, 8, 9}, {2, 5, 6, 10}}, offset);
}

// first, first + step, ... up to last.
std::vector<std::int32_t> ramp(std::int32_t first, std::int32_t last, std::int32_t step = 1) {
  std::vector<std::int32_t> values;
  for (std::int32_t value = first; value <= last; value += step) {
    values.push_back(value);
  }
  return values;
}

// Every value twice over: 1, 1, 2, 2, ...
std::vector<std::int32_t> twice(const std::vector<std::int32_t>& values) {
  std::vector<std::int32_t> doubled;
  for (const std::int32_t value : values) {
    doubled.insert(doubled.end(), 2, value);
  }
  return doubled;
}

// `values` followed by `rest`, so a table row can give spare cells as `_`.
std::vector<std::int32_t> then(std::vector<std::int32_t> values,
                               const std::vector<std::int32_t>& rest) {
  values.insert(values.end(), rest.begin(), rest.end());
  return values;
}

const std::vector<SamplingCase>& sampling_cases() {
  static const std::vector<SamplingCase> cases = {
      {"worked example", worked_example(), 4, {4, {2, 5, 8, 10}, {1, 3, 4, 5, 1, 2, 3, 4}}},
      {"worked example behind an offset",
       worked_example(5),
       4,
       {4, {2, 5, 8, 10}, {1, 3, 4, 5, 1, 2, 3, 4}}},
      {"rows to spare stay untouched",
       worked_example(),
       6,
       {4, {2, 5, 8, 10, _, _}, {1, 3, 4, 5, _, _, 1, 2, 3, 4, _, _}}},
      {"too few rows: cut short after two", worked_example(), 2, {2, {2, 5}, {1, 3, 1, 2}}},
      {"too few rows: cut short after one", worked_example(), 1, {1, {2}, {1, 1}}},
      {"one series: equal stamps share a refresh point",
       Layout::of({{3, 3, 7}}),
       3,
       {2, {3, 7, _}, {2, 3, _}}},
      {"stamps at or below 0 share the refresh point at 0",
       Layout::of({{-3, -1, 2}}),
       3,
       {2, {0, 2, _}, {2, 3, _}}},
      {"all first observations negative",
       Layout::of({{-5, -2, 3}, {-4, 1, 6}}),
       3,
       {2, {0, 3, _}, {2, 3, _, 1, 2, _}}},
      {"a series exhausted at the first refresh point",
       Layout::of({{5}, {1, 2, 3}}),
       1,
       {1, {5}, {1, 3}}},
      {"the earlier series exhausted first",
       Layout::of({{1, 2}, {2, 3}}),
       2,
       {1, {2, _}, {2, _, 1, _}}},
      {"single stamps at both ends of the layout",
       Layout::of({{7}, {1, 2, 3}, {9}}, 3),
       1,
       {1, {9}, {1, 3, 1}}},
      {"32-bit extremes",
       Layout::of({{INT32_MIN, INT32_MAX}, {0, INT32_MAX}}),
       2,
       {2, {0, INT32_MAX}, {1, 2, 1, 2}}},
      {"not ascending: counts are leading runs",
       Layout::of({{5, 1, 7}, {2, 9}}),
       2,
       {2, {5, 9}, {2, 3, 1, 2}}},
      // Series long enough to be taken a block of sixteen stamps at a time.
      {"one long series: every stamp a record",
       Layout::of({ramp(1, 40)}),
       40,
       {40, ramp(1, 40), ramp(1, 40)}},
      {"one long series of equal pairs: every second stamp a record",
       Layout::of({twice(ramp(1, 20))}),
       40,
       {20, then(ramp(1, 20), std::vector(20, _)), then(ramp(2, 40, 2), std::vector(20, _))}},
      {"one long series cut short inside a block",
       Layout::of({ramp(1, 40)}),
       20,
       {20, ramp(1, 20), ramp(1, 20)}},
      {"three long series in step",
       Layout::of({ramp(1, 40), ramp(1, 40), ramp(1, 40)}),
       40,
       {40, ramp(1, 40), then(then(ramp(1, 40), ramp(1, 40)), ramp(1, 40))}},
      {"a count that jumps past its block",
       Layout::of({ramp(1, 40), then(ramp(1, 20), ramp(100, 119))}),
       40,
       {21, then(then(ramp(1, 20), {100}), std::vector(19, _)),
        then(then(then(ramp(1, 20), {40}), std::vector(19, _)),
             then(ramp(1, 21), std::vector(19, _)))}},
  };
  return cases;
}

TEST(Refreshpoints, SamplesKnownCases) {
  for (const SamplingCase& c : sampling_cases()) {
    SCOPED_TRACE(c.name);
    // The reference agrees with the hand-made result, so the random tests rest on it soundly.
    EXPECT_EQ(harness::expected_sampling(c.layout, c.maxpoints), c.expected) << "reference";
    for (const Flush flush : {Flush::front, Flush::back}) {
      EXPECT_EQ(harness::library_sampling(c.layout, c.maxpoints, flush), c.expected)
          << (flush == Flush::front ? "guard before" : "guard after");
    }
  }
}

struct NoPointCase {
  std::string name;
  std::vector<std::int32_t> starts;
  std::int32_t nseries;
  std::int32_t maxpoints;
};

// Calls without a common refresh point: *npoints becomes 0, nothing else is written, and no stamp
// is read (`times` points at unreadable memory).
TEST(Refreshpoints, CallsWithoutACommonRefreshPointWriteOnlyZeroPoints) {
  const std::vector<NoPointCase> cases = {
      {"no series", {0}, 0, 4},
      {"negative number of series", {0}, -1, 4},
      {"no rows", {0, 2, 4}, 2, 0},
      {"negative number of rows", {0, 2, 4}, 2, -3},
      {"the only series is empty", {3, 3}, 1, 2},
      {"an empty series in the middle", {0, 2, 2, 4}, 3, 2},
      {"an empty last series", {0, 2, 4, 4}, 3, 2},
      {"decreasing starts", {0, 3, 1}, 2, 2},
  };
  const guarded::Unreadable times;
  for (const NoPointCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t rows = c.maxpoints < 1 ? 0 : static_cast<std::size_t>(c.maxpoints);
    const std::size_t columns = c.nseries < 1 ? 0 : static_cast<std::size_t>(c.nseries);
    const Sampling untouched{0, std::vector<std::int32_t>(rows, _),
                             std::vector<std::int32_t>(rows * columns, _)};
    for (const Flush flush : {Flush::front, Flush::back}) {
      EXPECT_EQ(harness::library_sampling(times.data(), c.starts, c.nseries, c.maxpoints, flush),
                untouched);
    }
  }
}

// Cells of the last series lie beyond 2^31 elements into `positions`. The outputs are sparse:
// only the pages of the cells the call writes (and the one checked after them) are backed, so a
// write anywhere else faults.
TEST(Refreshpoints, CellOffsetsBeyond32Bits) {
  const std::int32_t times[] = {1, 2, 3, 1, 2, 3, 1, 2, 3};
  const std::int32_t starts[] = {0, 3, 6, 9};
  const std::int32_t nseries = 3;
  const std::int32_t maxpoints = 1 << 30;
  const std::size_t rows = std::size_t{1} << 30U;
  const guarded::Sparse outputs(rows + 3 * rows);
  if (outputs.data() == nullptr) {
    GTEST_SKIP() << "cannot reserve " << ((rows + 3 * rows) * sizeof(std::int32_t) >> 30U)
                 << " GiB of address space";
  }
  outputs.open(0, 4);
  for (std::size_t s = 0; s < 3; ++s) {
    outputs.open(rows + s * rows, 4);
  }
  std::int32_t* refresh = outputs.data();
  std::int32_t* positions = refresh + rows;
  std::int32_t npoints = 0;

  refreshpoints(times, starts, refresh, &nseries, &npoints, positions, &maxpoints);

  EXPECT_EQ(npoints, 3);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(refresh[k], static_cast<std::int32_t>(k + 1));
    for (std::size_t s = 0; s < 3; ++s) {
      EXPECT_EQ(positions[s * rows + k], static_cast<std::int32_t>(k + 1))
          << "series " << s << ", row " << k;
    }
  }
  EXPECT_EQ(positions[2 * rows + 3], 0) << "the row after the last stays untouched";
}

} // namespace
