// Fuzz target for refreshpoints. The input (read as fuzz_input.hpp says) becomes one call, inside
// the preconditions or outside them:
//
//   byte      number of series: mostly 1 to 8, sometimes up to 48, sometimes 0 or less
//   2 bytes   rows rule and its argument: the shortest series' length, exactly the number of
//             refresh points, fewer (a result cut short), more, or 0 or less
//   byte      starts[0], 0 to 63
//   per series: a length byte (1 to 32, or 0, negative, or a jump of `starts` to INT32_MAX),
//             then, if every series has stamps, the series' stamps
//
// A call with a common refresh point is held against the reference twice, with the stamps flush
// against a guard page before them and then after them. Every other array is guarded as well, the
// inputs are read-only (so a write to one faults), and the outputs hold exactly as many cells as
// the call is told, filled with a sentinel, so a cell written that should be left, or left that
// should be written, shows. A call without a common refresh point (no series, no rows, a series
// of length 0 or less) must set npoints to 0, write nothing else and read no stamp: its `times`
// points at unreadable memory.
#include "../harness.hpp"
#include "fuzz_input.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using fuzz_input::Bytes;
using guarded::Flush;
using harness::Sampling;

std::int32_t series_count(Bytes& in) {
  const std::uint8_t b = in.byte();
  if (b < 200) {
    return 1 + b % 8;
  }
  if (b < 240) {
    return 1 + b % 48;
  }
  constexpr std::int32_t none[] = {0, 0, 0, 0, -1, -1, INT32_MIN, INT32_MIN + 1};
  return none[b % 8];
}

// The entry of `starts` after `start`. A jump to INT32_MAX is taken only before the last series,
// so the series after it is empty: a call without a common refresh point whose `starts` holds the
// largest offsets there are.
std::int32_t next_start(Bytes& in, std::int32_t start, bool last) {
  const std::uint8_t b = in.byte();
  std::int64_t length = 1 + b % 32;
  if (b >= 252 && !last) {
    return INT32_MAX;
  }
  if (b >= 246) {
    length = 245 - b; // -1 to -6: `starts` decreases, but stays at least 0
  } else if (b >= 240) {
    length = 0;
  }
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(start + length, 0, INT32_MAX));
}

// The number of rows the call is told. `layout` is null for a call without a common refresh
// point, which gets rows of no particular relation to its series.
std::int32_t row_count(std::uint8_t rule, std::uint8_t argument, const harness::Layout* layout) {
  constexpr std::int32_t none[] = {0, -1, INT32_MIN};
  if (rule % 8 == 7) {
    return none[argument % 3];
  }
  if (layout == nullptr) {
    return 1 + argument % 32;
  }
  const std::int32_t shortest = layout->shortest();
  switch (rule % 8) {
  case 4: // exactly the number of refresh points
    return harness::expected_sampling(*layout, shortest).npoints;
  case 5: // fewer rows than the shortest series is long: the result may be cut short
    return 1 + argument % shortest;
  case 6: // rows to spare
    return shortest + 1 + argument % 16;
  default:
    return shortest;
  }
}

std::string describe_call(std::int32_t nseries, std::int32_t maxpoints,
                          const std::vector<std::int32_t>& starts,
                          const std::vector<std::int32_t>& times) {
  return "nseries " + std::to_string(nseries) + ", maxpoints " + std::to_string(maxpoints) +
         ", starts " + fuzz_input::describe(starts) + ", times " + fuzz_input::describe(times);
}

// `call` describes the call, and is asked only when there is something to report.
template <typename Describe>
void expect_same(const Sampling& got, const Sampling& expected, Flush flush, Describe call) {
  if (got == expected) {
    return;
  }
  std::ostringstream text;
  text << "refreshpoints(" << call() << ") with the guard "
       << (flush == Flush::front ? "before" : "after") << " every array\n  got      " << got
       << "\n  expected " << expected;
  fuzz_input::fail(text.str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const std::int32_t nseries = series_count(in);
  const std::uint8_t rule = in.byte();
  const std::uint8_t argument = in.byte();
  std::vector<std::int32_t> starts;
  if (nseries >= 0) {
    starts.push_back(static_cast<std::int32_t>(in.pick(64)));
  }
  const auto count = static_cast<std::size_t>(std::max(nseries, 0));
  bool every_series_observed = count >= 1;
  for (std::size_t s = 0; s < count; ++s) {
    starts.push_back(next_start(in, starts.back(), s + 1 == count));
    every_series_observed = every_series_observed && starts[s + 1] > starts[s];
  }

  if (!every_series_observed) {
    const std::int32_t maxpoints = row_count(rule, argument, nullptr);
    const std::size_t rows = maxpoints < 1 ? 0 : static_cast<std::size_t>(maxpoints);
    const Sampling untouched{0, std::vector<std::int32_t>(rows, harness::sentinel),
                             std::vector<std::int32_t>(rows * count, harness::sentinel)};
    const guarded::Unreadable times;
    for (const Flush flush : {Flush::front, Flush::back}) {
      expect_same(harness::library_sampling(times.data(), starts, nseries, maxpoints, flush),
                  untouched, flush, [&] { return describe_call(nseries, maxpoints, starts, {}); });
    }
    return 0;
  }

  std::vector<std::vector<std::int32_t>> series;
  for (std::size_t s = 0; s < count; ++s) {
    series.push_back(fuzz_input::stamps(in, static_cast<std::size_t>(starts[s + 1] - starts[s])));
  }
  const harness::Layout layout = harness::Layout::of(series, starts.front());
  const std::int32_t maxpoints = row_count(rule, argument, &layout);
  const Sampling expected = harness::expected_sampling(layout, maxpoints);
  for (const Flush flush : {Flush::front, Flush::back}) {
    expect_same(harness::library_sampling(layout, maxpoints, flush), expected, flush,
                [&] { return describe_call(nseries, maxpoints, layout.starts, layout.times); });
  }
  return 0;
}
