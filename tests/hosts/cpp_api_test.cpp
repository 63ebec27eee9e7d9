// zelv.hpp, the C++ interface: layout, sizing, the count matrix row after row, and rejected input.
#include "zelv.hpp"

#include "../random_layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

using Series = std::vector<std::vector<std::int32_t>>;

// Expected results for one input: counts holds one row per refresh time and, within a row, one
// count per series.
struct Case {
  std::string name;
  Series series;
  std::vector<std::int32_t> times;
  std::vector<std::int32_t> counts; // row after row
};

// In the worked example the first time is 2, the later of the first stamps 1 and 2. After it come
// 3 and 5, so the next is 5, by which the series have 3 and 2 stamps; then 8 with 4 and 3, and 10
// with 5 and 4. The points end when a series runs out: {5} has nothing left after time 5. In the
// case that is not ascending, counting stops at 5, so the later 2 is not counted at time 3.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"worked example", {{1, 3, 4, 8, 9}, {2, 5, 6, 10}}, {2, 5, 8, 10}, {1, 1, 3, 2, 4, 3, 5, 4}},
      {"equal stamps share a point", {{3, 3, 7}}, {3, 7}, {2, 3}},
      {"stamps below 0 share time 0", {{-3, -1, 2}}, {0, 2}, {2, 3}},
      {"exhausted at the first point", {{5}, {1, 2, 3}}, {5}, {1, 3}},
      {"three series of unequal length",
       {{1, 4, 9}, {2, 7}, {3, 5, 8}},
       {3, 7},
       {1, 1, 1, 2, 2, 2}},
      {"not ascending, passed on as it is", {{1, 5, 2}, {3}}, {3}, {1, 1}},
  };
  return all;
}

TEST(CppApi, Cases) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const zelv::RefreshPoints result = zelv::refresh_points(c.series);
    EXPECT_EQ(result.nseries, c.series.size());
    EXPECT_EQ(result.times, c.times);
    EXPECT_EQ(result.counts, c.counts);
    // Stops the test on a wrong size, because the loops below index c.counts by the result's own
    // rows.
    ASSERT_EQ(result.size(), c.times.size());
    for (std::size_t k = 0; k < result.size(); ++k) {
      for (std::size_t s = 0; s < result.nseries; ++s) {
        EXPECT_EQ(result.count(k, s), c.counts[(k * result.nseries) + s]);
        EXPECT_EQ(result.row(k)[s], result.count(k, s));
      }
    }
  }
}

TEST(CppApi, WorkedExampleFromEveryKindOfRange) {
  const std::array<std::int32_t, 5> first{1, 3, 4, 8, 9};
  const std::vector<std::int32_t> second{2, 5, 6, 10};
  const std::array<std::span<const std::int32_t>, 2> spans{first, second};
  const zelv::RefreshPoints from_spans = zelv::refresh_points(std::span(spans));
  // The later first stamp of {1, 3} and {2, 5} is 2 and the later second one is 5, which gives
  // counts 1, 1 and then 2, 2.
  const zelv::RefreshPoints from_arrays =
      zelv::refresh_points(std::array<std::array<std::int32_t, 2>, 2>{{{1, 3}, {2, 5}}});
  const zelv::RefreshPoints& expected = zelv::refresh_points(cases()[0].series);
  EXPECT_EQ(from_spans.times, expected.times);
  EXPECT_EQ(from_spans.counts, expected.counts);
  EXPECT_EQ(from_arrays.times, (std::vector<std::int32_t>{2, 5}));
  EXPECT_EQ(from_arrays.counts, (std::vector<std::int32_t>{1, 1, 2, 2}));

  std::cout << "worked example through zelv.hpp: refresh";
  for (const std::int32_t time : from_spans.times) {
    std::cout << ' ' << time;
  }
  std::cout << ", counts row after row";
  for (const std::int32_t count : from_spans.counts) {
    std::cout << ' ' << count;
  }
  std::cout << '\n';
}

TEST(CppApi, RejectsInputWithoutRefreshPoints) {
  const std::vector<std::pair<Series, std::string>> rejected = {
      {{}, "zelv::refresh_points: no series"},
      {{{}}, "zelv::refresh_points: series 0 is empty"},
      {{{1, 2}, {}}, "zelv::refresh_points: series 1 is empty"},
  };
  for (const auto& [series, message] : rejected) {
    try {
      (void)zelv::refresh_points(series);
      ADD_FAILURE() << message << ": nothing thrown";
    } catch (const std::invalid_argument& error) {
      // Compares text, not pointers, since message is a std::string. The wording and the series
      // index, counted from 0, are therefore part of what is tested.
      EXPECT_EQ(error.what(), message);
    }
  }
}

// The result has 4 rows of 2 counts. Row 4 is the first one past the end, and count(0, 2) needs a
// check of the series index itself: its flat position, 0 * 2 + 2, is still inside the array and
// would return a count of row 1.
TEST(CppApi, RowsAndCountsCheckTheirIndex) {
  const zelv::RefreshPoints result = zelv::refresh_points(cases()[0].series);
  ASSERT_EQ(result.size(), 4U);
  EXPECT_EQ(result.row(3)[1], 4);
  EXPECT_THROW((void)result.row(4), std::out_of_range);
  EXPECT_THROW((void)result.row(9), std::out_of_range);
  EXPECT_THROW((void)result.count(4, 0), std::out_of_range);
  EXPECT_THROW((void)result.count(0, 2), std::out_of_range);
}

// Wider stamps come back in their own type; nanoseconds of a trading day do not fit 32 bits.
TEST(CppApi, NanosecondsOfADay) {
  using namespace std::chrono_literals;
  // 34200 s is 3.42e13 ns, while int32_t ends near 2.1e9.
  constexpr std::chrono::nanoseconds open = 34200s; // 9:30 as nanoseconds after midnight
  // The ticks stand in the same relative order as the stamps of the worked example, so the counts
  // must match that case although the times differ.
  const std::vector<std::vector<std::chrono::nanoseconds>> ticks = {
      {open + 1ns, open + 3s, open + 4s, open + 8h, open + 9h},
      {open + 2ns, open + 5s, open + 6s, open + 10h}};
  const zelv::BasicRefreshPoints<std::chrono::nanoseconds> result = zelv::refresh_points(ticks);
  EXPECT_EQ(result.times,
            (std::vector<std::chrono::nanoseconds>{open + 2ns, open + 5s, open + 8h, open + 10h}));
  EXPECT_EQ(result.counts, cases()[0].counts);
  EXPECT_EQ(result.count(2, 0), 4);

  // Fractions must survive: 2.0 and 3.5 are the later stamps of each pair, and a detour through
  // integers would lose the half.
  const std::vector<std::vector<double>> posixct = {{1.5, 3.25}, {2.0, 3.5}};
  const auto seconds = zelv::refresh_points(posixct);
  EXPECT_EQ(seconds.times, (std::vector<double>{2.0, 3.5}));
  EXPECT_EQ(seconds.counts, (std::vector<std::int32_t>{1, 1, 2, 2}));
}

TEST(CppApi, RejectsWideStampsOutOfOrder) {
  const std::vector<std::pair<std::vector<std::vector<double>>, std::string>> rejected = {
      {{}, "zelv::refresh_points: no series"},
      {{{1.0}, {}}, "zelv::refresh_points: series 1 is empty"},
      {{{1.0, 2.0}, {3.0, 2.5}},
       "zelv::refresh_points: series 1 at stamp 1 is below the stamp before it: series must be "
       "ascending"},
      {{{1.0, std::numeric_limits<double>::quiet_NaN()}},
       "zelv::refresh_points: series 0 at stamp 1 is NaN"},
  };
  for (const auto& [series, message] : rejected) {
    try {
      (void)zelv::refresh_points(series);
      ADD_FAILURE() << message << ": nothing thrown";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
}

// The definition read plainly: the first refresh time is the latest first stamp, never below 0;
// every series is counted from its start at each refresh time; the next one is the latest of the
// series' first stamps after the current one; sampling ends at the first row that uses a series
// up. Counts row after row.
template <class T>
std::pair<std::vector<T>, std::vector<std::int32_t>>
by_definition(const std::vector<std::vector<T>>& series) {
  std::vector<T> times;
  std::vector<std::int32_t> counts;
  T time{};
  for (const std::vector<T>& stamps : series) {
    time = std::max(time, stamps[0]);
  }
  for (bool used_up = false; !used_up;) {
    times.push_back(time);
    T next{};
    for (const std::vector<T>& stamps : series) {
      const auto count = std::upper_bound(stamps.begin(), stamps.end(), time) - stamps.begin();
      counts.push_back(static_cast<std::int32_t>(count));
      used_up = used_up || count == std::ssize(stamps);
      if (!used_up) {
        next = std::max(next, stamps[static_cast<std::size_t>(count)]);
      }
    }
    time = next;
  }
  return {times, counts};
}

// Ascending series of stamps drawn by `draw`, some of them equal, of 1 to max_length each.
template <class T, class Draw>
std::vector<std::vector<T>> ascending_series(random_layout::Rng& rng, std::size_t nseries,
                                             std::int64_t max_length, Draw draw) {
  std::vector<std::vector<T>> series(nseries);
  for (std::vector<T>& stamps : series) {
    for (std::int64_t i = rng.between(1, max_length); i > 0; --i) {
      stamps.push_back(draw());
    }
    std::sort(stamps.begin(), stamps.end());
  }
  return series;
}

// zelv::refresh_points against the definition on seeded random series of int32 (the library's
// call, its counts moved to rows), int64 and double stamps (the kernel writing the rows itself),
// with every number of series that some path of the kernel serves: the result is cut to exactly
// the points found, whatever room it was given.
TEST(CppApi, DifferentialOnEveryPath) {
  const std::size_t counts[] = {1, 2, 3, 5, 8, 9, 16, 17, 40, 128, 129, 200};
  for (std::uint64_t index = 0; index < 240; ++index) {
    const std::uint64_t seed = random_layout::case_seed(0xC0000 + index);
    random_layout::Rng rng(seed);
    const std::size_t nseries = counts[index % std::size(counts)];
    // Often long and interleaved; sometimes one series much shorter, so the room is mostly unused.
    const std::int64_t max_length = rng.chance(50) ? 300 : 40;
    const std::string context = "seed " + std::to_string(seed) + " (ZELV_TEST_SEED replays it), " +
                                std::to_string(nseries) + " series";
    const auto check = [&](const auto& series) {
      const auto [times, expected] = by_definition(series);
      const auto result = zelv::refresh_points(series);
      EXPECT_EQ(result.nseries, nseries) << context;
      EXPECT_EQ(result.times, times) << context;
      EXPECT_EQ(result.counts, expected) << context;
    };
    auto int32 = ascending_series<std::int32_t>(rng, nseries, max_length,
                                                [&] { return rng.stamp_between(-50, 5000); });
    auto int64 = ascending_series<std::int64_t>(rng, nseries, max_length, [&] {
      return (std::int64_t{1} << 40) + rng.between(-100, 100000);
    });
    auto real = ascending_series<double>(
        rng, nseries, max_length, [&] { return static_cast<double>(rng.between(-10, 5000)) / 8; });
    if (rng.chance(30)) {
      const auto s = static_cast<std::size_t>(rng.between(0, std::ssize(int32) - 1));
      int32[s].resize(1 + (int32[s].size() / 8));
      int64[s].resize(1 + (int64[s].size() / 8));
      real[s].resize(1 + (real[s].size() / 8));
    }
    check(int32);
    check(int64);
    check(real);
  }
}

#if defined(__linux__)
// Two series of 2^30 + 1 stamps each are one stamp too many for 32-bit offsets. They sit in a
// reserved, inaccessible mapping: the header must refuse them before reading a single stamp.
TEST(CppApi, RejectsMoreStampsThan32BitOffsetsAddress) {
  constexpr std::size_t length = (std::size_t{1} << 30) + 1;
  constexpr std::size_t bytes = 2 * length * sizeof(std::int32_t);
  void* reserved =
      mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(reserved, MAP_FAILED);
  const std::span<const std::int32_t> all(static_cast<const std::int32_t*>(reserved), 2 * length);
  const std::array<std::span<const std::int32_t>, 2> series{all.first(length), all.last(length)};
  EXPECT_THROW((void)zelv::refresh_points(series), std::length_error);
  munmap(reserved, bytes);
}
#endif

} // namespace
