// The leading-count scan, on hand-made stretches with known counts. Every call gets only the
// stamps an exact scan may read: those it counts and the one that stops it.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using guarded::Flush;
using harness::Layout;

// A row scans the stamps of series first up to but not including end as one stretch. Both fields
// number series, not stamps, so they stay the same when the layout sits behind an offset.
struct ScanCase {
  std::string name;
  Layout layout;
  std::int32_t first;
  std::int32_t end;
  std::int32_t limit;
  // The leading run, not the total: over both series with limit 7 the scan takes 1, 3, 4 and stops
  // at the 8, giving 3, although 2, 5 and 6 further on are also within the limit.
  std::int32_t expected;
};

// Two series: 1, 3, 4, 8, 9 and 2, 5, 6, 10.
Layout two_series(std::int32_t offset = 0) {
  return Layout::of({{1, 3, 4, 8, 9}, {2, 5, 6, 10}}, offset);
}

const std::vector<ScanCase>& scan_cases() {
  // Built once, on the first call, so the returned reference stays valid for the whole loop over
  // it.
  static const std::vector<ScanCase> cases = {
      {"limit between stamps", two_series(), 0, 1, 4, 3},
      {"limit equal to a stamp counts it", two_series(), 0, 1, 3, 2},
      {"limit before the first stamp", two_series(), 0, 1, 0, 0},
      {"whole second series", two_series(), 1, 2, 100, 4},
      {"stretch of both series, all counted", two_series(), 0, 2, 100, 9},
      {"stretch of both series stops at the 10", two_series(), 0, 2, 9, 8},
      {"stretch of both series stops at the 8", two_series(), 0, 2, 7, 3},
      {"empty stretch", two_series(), 1, 1, 5, 0},
      {"negative length", two_series(), 1, 0, 5, 0},
      {"decreasing starts", Layout{{4, 5, 6}, {3, 1}}, 0, 1, 100, 0},
      {"starts behind an offset", two_series(7), 0, 1, 4, 3},
      {"second series behind an offset", two_series(7), 1, 2, 5, 2},
      {"not ascending: the run ends at the 5", Layout::of({{1, 5, 2}}), 0, 1, 3, 1},
      {"equal stamps", Layout::of({{3, 3, 3, 4}}), 0, 1, 3, 3},
      {"negative stamps and limit", Layout::of({{-5, -3, 2}}), 0, 1, -4, 1},
      {"limit INT32_MIN", Layout::of({{INT32_MIN, INT32_MIN, 0}}), 0, 1, INT32_MIN, 2},
      {"limit INT32_MAX counts all", Layout::of({{INT32_MIN, 0, INT32_MAX}}), 0, 1, INT32_MAX, 3},
      {"INT32_MAX above the limit", Layout::of({{INT32_MIN, 0, INT32_MAX}}), 0, 1, INT32_MAX - 1,
       2},
      {"one stamp, counted", Layout::of({{7}}), 0, 1, 7, 1},
      {"one stamp, not counted", Layout::of({{7}}), 0, 1, 6, 0},
  };
  return cases;
}

TEST(Nsmaller, CountsTheLeadingRunAndReadsNothingAfterIt) {
  for (const ScanCase& c : scan_cases()) {
    // A guard on one side catches stray reads on that side only: the front pass shows a read
    // before the stretch, the back pass one past the stamp that stops the scan.
    for (const Flush flush : {Flush::front, Flush::back}) {
      SCOPED_TRACE(c.name + (flush == Flush::front ? ", guard before" : ", guard after"));
      EXPECT_EQ(harness::library_nsmaller_exact(c.layout, c.first, c.end, c.limit, flush),
                c.expected);
    }
  }
}

} // namespace
