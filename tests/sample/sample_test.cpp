// The sampling of stamps of any type: hand-made cases in every stamp type, the definition read
// plainly held against it on seeded random series of every kind, the library's own answer on int32
// ranks of the same stamps, and input at fault, on both layouts. Every array a call is given sits
// against a guard page.
#include "sample_harness.hpp"

#include "../harness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using guarded::Flush;
using random_layout::Rng;
using sample_harness::Sampled;
using sample_harness::SeriesList;
using sample_harness::Via;
using zelv::Status;

constexpr std::int64_t bit31 = std::int64_t{1} << 31;
constexpr std::int64_t bit40 = std::int64_t{1} << 40;

template <class T>
struct Case {
  std::string name;
  SeriesList<T> series;
  std::vector<T> times;
  std::vector<std::int32_t> counts; // row after row
};

// The hand-made result in the caller's arrays: column after column, sentinels after row K.
template <class T>
Sampled<T> laid_out(const Case<T>& c, std::int64_t maxpoints) {
  const std::size_t n = c.series.size();
  const auto rows = static_cast<std::size_t>(maxpoints);
  Sampled<T> out;
  out.npoints = static_cast<std::int64_t>(c.times.size());
  out.refresh.assign(rows, sample_harness::time_sentinel<T>());
  out.counts.assign(n * rows, sample_harness::count_sentinel);
  for (std::size_t k = 0; k < c.times.size(); ++k) {
    out.refresh[k] = c.times[k];
    for (std::size_t s = 0; s < n; ++s) {
      out.counts[(s * rows) + k] = c.counts[(k * n) + s];
    }
  }
  return out;
}

template <class T>
std::int64_t shortest(const SeriesList<T>& series) {
  std::size_t length = SIZE_MAX;
  for (const std::vector<T>& stamps : series) {
    length = std::min(length, stamps.size());
  }
  return static_cast<std::int64_t>(length);
}

template <class T>
void check_cases(const std::vector<Case<T>>& cases) {
  for (const Case<T>& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t rows = shortest(c.series) + 1; // a row to spare, which stays untouched
    const Sampled<T> expected = laid_out(c, rows);
    ASSERT_EQ(sample_harness::expected_sampling(c.series, rows), expected) << "the reference";
    for (const Via via : sample_harness::every_way) {
      for (const Flush flush : {Flush::front, Flush::back}) {
        SCOPED_TRACE(sample_harness::name(via));
        EXPECT_EQ(sample_harness::sampling(c.series, rows, via, flush), expected);
      }
    }
  }
}

TEST(SampleTables, Int64) {
  constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
  check_cases<std::int64_t>({
      {"worked example", {{1, 3, 4, 8, 9}, {2, 5, 6, 10}}, {2, 5, 8, 10}, {1, 1, 3, 2, 4, 3, 5, 4}},
      {"worked example, 2^33 apart and far from 0",
       {{bit40 + (1 << 3), bit40 + (3 << 3), bit40 + (4 << 3), bit40 + (8 << 3), bit40 + (9 << 3)},
        {bit40 + (2 << 3), bit40 + (5 << 3), bit40 + (6 << 3), bit40 + (10 << 3)}},
       {bit40 + (2 << 3), bit40 + (5 << 3), bit40 + (8 << 3), bit40 + (10 << 3)},
       {1, 1, 3, 2, 4, 3, 5, 4}},
      {"refresh points further apart than 2^31",
       {{0, bit40, 2 * bit40}, {1, bit40 + 1, (2 * bit40) + 5}},
       {1, bit40 + 1, (2 * bit40) + 5},
       {1, 1, 2, 2, 3, 3}},
      {"a gap of 2^31 exactly, and one more",
       {{1, 1 + bit31, 2 + bit31}, {1, bit31, 3 + bit31}},
       {1, 1 + bit31, 3 + bit31},
       {1, 1, 2, 2, 3, 3}},
      {"equal stamps share a point", {{3, 3, 7}}, {3, 7}, {2, 3}},
      {"runs of equal stamps", {{5, 5, 5, 5, 9}, {6, 7, 8, 9}}, {6, 9}, {4, 1, 5, 4}},
      {"stamps below 0 share time 0", {{-3, -1, 2}}, {0, 2}, {2, 3}},
      {"all first stamps negative", {{-5, -2, 3}, {-4, 1, 6}}, {0, 3}, {2, 1, 3, 2}},
      {"exhausted at the first point", {{5}, {1, 2, 3}}, {5}, {1, 3}},
      {"the 64-bit extremes", {{-big - 1, big}, {0, big}}, {0, big}, {1, 1, 2, 2}},
      {"first stamps at the 64-bit extremes", {{-big - 1}, {-big - 1, -big}}, {0}, {1, 2}},
      {"far below 0 and far above", {{-big, -1, big - 1, big}, {-2, big}}, {0, big}, {2, 1, 4, 2}},
  });
}

TEST(SampleTables, OtherTypes) {
  constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t half = std::uint64_t{1} << 63U;
  check_cases<std::uint64_t>({
      {"above and below 2^63", {{0, half, top}, {half - 1, top}}, {half - 1, top}, {1, 1, 3, 2}},
      {"all at 0", {{0, 0}, {0}}, {0}, {2, 1}},
  });

  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double tiny = std::numeric_limits<double>::denorm_min();
  constexpr double big = std::numeric_limits<double>::max();
  // -20.0, -19.0, ..., -1.0, then `rest`.
  const auto negatives_then = [](std::initializer_list<double> rest) {
    std::vector<double> stamps;
    for (int i = -20; i < 0; ++i) {
      stamps.push_back(i);
    }
    stamps.insert(stamps.end(), rest);
    return stamps;
  };
  check_cases<double>({
      {"worked example", {{1, 3, 4, 8, 9}, {2, 5, 6, 10}}, {2, 5, 8, 10}, {1, 1, 3, 2, 4, 3, 5, 4}},
      {"-0.0 is 0.0, infinities are stamps",
       {{-0.0, 1.5, inf}, {-inf, 0.0, 2.5}},
       {0.0, 2.5},
       {1, 2, 2, 3}},
      {"a refresh time at -0.0 comes back as 0.0",
       {{-0.0, 1.0}, {-0.0, 2.0}},
       {0.0, 2.0},
       {1, 1, 2, 2}},
      {"subnormals",
       {{tiny, 2 * tiny, 3 * tiny}, {-tiny, 2 * tiny}},
       {tiny, 2 * tiny},
       {1, 1, 2, 2}},
      {"an infinite refresh time", {{1.0, inf}, {2.0, inf}}, {2.0, inf}, {1, 1, 2, 2}},
      {"the largest finite doubles", {{-big, big}, {0.0, big}}, {0.0, big}, {1, 1, 2, 2}},
      {"below and above the largest finite double",
       {{-inf, -big, big}, {0.0, big, inf}},
       {0.0, big},
       {2, 1, 3, 2}},
      // The kernel compares the bits of doubles as integers, which run backwards below 0: whole
      // blocks of negative stamps, and -0.0 between them and 0.0, on one series and on two.
      {"a block of negative stamps, one series", {negatives_then({0.5})}, {0.0, 0.5}, {20, 21}},
      {"blocks of negative stamps, two series",
       {negatives_then({-0.0, 0.5, 2.0}), negatives_then({0.0, 0.0, 1.0})},
       {0.0, 1.0},
       {21, 22, 22, 23}},
      {"POSIXct seconds, microseconds apart",
       {{1766309400.000001, 1766309400.000002, 1766310000.5}, {1766309400.000002, 1766310000.25}},
       {1766309400.000002, 1766310000.5},
       {2, 1, 3, 2}},
  });
  check_cases<float>({
      {"floats", {{1.5F, 2.5F, 3.5F}, {2.0F, 3.0F}}, {2.0F, 3.0F}, {1, 1, 2, 2}},
  });
  check_cases<std::int32_t>({
      {"int32 extremes", {{INT32_MIN, INT32_MAX}, {0, INT32_MAX}}, {0, INT32_MAX}, {1, 1, 2, 2}},
  });

  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  const auto s = [](std::int64_t count) { return nanoseconds(seconds(count)); };
  check_cases<nanoseconds>({
      {"worked example in seconds as nanoseconds",
       {{s(1), s(3), s(4), s(8), s(9)}, {s(2), s(5), s(6), s(10)}},
       {s(2), s(5), s(8), s(10)},
       {1, 1, 3, 2, 4, 3, 5, 4}},
  });
  using Clock = std::chrono::system_clock;
  using Instant = std::chrono::time_point<Clock, nanoseconds>;
  const Instant day{seconds(1766275200)};
  check_cases<Instant>({
      {"time points of one day",
       {{day + s(1), day + s(3)}, {day + s(2), day + nanoseconds(s(3).count() + 1)}},
       {day + s(2), day + nanoseconds(s(3).count() + 1)},
       {1, 1, 2, 2}},
  });
}

// Rows cut short: only the first maxpoints rows are written, K = maxpoints.
TEST(SampleTables, TooFewRows) {
  const SeriesList<std::int64_t> series = {{1, 3, 4, 8, 9}, {2, 5, 6, 10}};
  for (std::int64_t rows = 0; rows <= 5; ++rows) {
    for (const Via via : sample_harness::every_way) {
      SCOPED_TRACE("rows " + std::to_string(rows) + ", " + sample_harness::name(via));
      EXPECT_EQ(sample_harness::sampling(series, rows, via, Flush::back),
                sample_harness::expected_sampling(series, rows));
    }
  }
}

// A series that moves on by the same number of stamps at every refresh point until its last
// stamp: the row that takes it must not read the stamp after it (the guard page behind each
// series). Seven and eight stamps lie on either side of the scans' first look at eight stamps
// at once, fifteen is the most a block of sixteen lets a row take without a test of the
// series' end, and forty takes the scan that tests it in the middle of rows that do not. The
// other series move on by one stamp a row and outlast it. Taken with every number of series
// that some path of the kernel serves.
TEST(SampleTables, SameStampsARowUpToTheEnd) {
  constexpr std::int64_t rows = 8;
  for (const std::int64_t step : {7, 8, 15, 40}) {
    // The last row takes a whole step, or five stamps: fewer than the eight looked at at once.
    for (const std::int64_t last : {step, std::int64_t{5}}) {
      std::vector<std::int64_t> fast;
      for (std::int64_t i = 0; i < (step * (rows - 1)) + last; ++i) {
        fast.push_back(i);
      }
      std::vector<std::int64_t> slow;
      for (std::int64_t j = 0; j < (step * rows) + 100; ++j) {
        slow.push_back((step * j) + step - 1);
      }
      for (const int count : {2, 5, 8, 9, 12, 16, 17, 40, 128, 129}) {
        const auto nseries = static_cast<std::size_t>(count);
        for (std::size_t at = 0; at < nseries; at += nseries - 1) {
          SeriesList<std::int64_t> series(nseries, slow);
          series[at] = fast;
          for (const Via via : sample_harness::every_way) {
            SCOPED_TRACE(std::to_string(step) + " stamps a row, " + std::to_string(last) +
                         " in the last, " + std::to_string(nseries) + " series, the fast one at " +
                         std::to_string(at) + ", " + sample_harness::name(via));
            const Sampled<std::int64_t> got =
                sample_harness::sampling(series, shortest(series), via, Flush::back);
            EXPECT_EQ(got.npoints, rows);
            EXPECT_EQ(got, sample_harness::expected_sampling(series, shortest(series)));
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Differential

// How many series the differential draws: mostly a few, sometimes up to forty; or, for the
// loops of many series, up to two hundred, of up to twenty stamps.
enum class SeriesCounts { few, many };

// The sampling against the definition on `count` seeded random inputs; input at fault must be
// reported with a stamp that is at fault.
template <class T, class Draw>
void differential(const char* name, std::uint64_t salt, int count, Draw draw,
                  SeriesCounts counts = SeriesCounts::few) {
  for (int index = 0; index < count; ++index) {
    const std::uint64_t seed = random_layout::case_seed(salt + static_cast<std::uint64_t>(index));
    Rng rng(seed);
    sample_harness::StampMaker maker{&rng};
    const bool many = counts == SeriesCounts::many;
    const SeriesList<T> series = sample_harness::random_series<T>(
        rng, many ? 200 : (rng.chance(80) ? 5 : 40), many ? 20 : (rng.chance(70) ? 12 : 200),
        [&](int kind) { return draw(maker, kind); }, 10);
    const std::int64_t rows =
        rng.chance(70) ? shortest(series) : rng.between(0, shortest(series) + 2);
    const Flush flush = rng.chance(50) ? Flush::front : Flush::back;
    const bool fault = sample_harness::has_fault(series);
    const Sampled<T> expected =
        fault ? Sampled<T>{} : sample_harness::expected_sampling(series, rows);
    for (const Via via : sample_harness::every_way) {
      zelv::Outcome outcome;
      const Sampled<T> got = sample_harness::sampling(series, rows, via, flush, &outcome);
      const std::string context = std::string(name) + " seed " + std::to_string(seed) +
                                  " (ZELV_TEST_SEED replays it), rows " + std::to_string(rows) +
                                  ", " + sample_harness::name(via) + ", series " +
                                  sample_harness::describe(series);
      if (fault) {
        ASSERT_TRUE(got.status == Status::not_ascending || got.status == Status::not_a_number)
            << context;
        EXPECT_EQ(got.npoints, 0) << context;
        EXPECT_TRUE(sample_harness::at_fault(series, outcome.series, outcome.position))
            << context << ": reported series " << outcome.series << " at " << outcome.position;
        EXPECT_EQ(got.status == Status::not_a_number,
                  sample_harness::is_nan(series[static_cast<std::size_t>(outcome.series)]
                                               [static_cast<std::size_t>(outcome.position)]))
            << context;
      } else {
        ASSERT_EQ(got, expected) << context;
      }
    }
  }
}

TEST(SampleDifferential, Int64) {
  differential<std::int64_t>("int64", 0x10000, 3000, [](sample_harness::StampMaker& m, int kind) {
    return m.int64_stamp(kind);
  });
}

// Up to two hundred series: both sides of the number of series whose state the kernel holds in
// a local array (zelv::held_series).
TEST(SampleDifferential, ManySeries) {
  differential<std::int64_t>(
      "int64, many series", 0x18000, 60,
      [](sample_harness::StampMaker& m, int kind) { return m.int64_stamp(kind); },
      SeriesCounts::many);
  differential<double>(
      "double, many series", 0x38000, 60,
      [](sample_harness::StampMaker& m, int kind) { return m.double_stamp(kind); },
      SeriesCounts::many);
}

TEST(SampleDifferential, Uint64) {
  differential<std::uint64_t>("uint64", 0x20000, 1500, [](sample_harness::StampMaker& m, int kind) {
    return m.uint64_stamp(kind);
  });
}

TEST(SampleDifferential, Double) {
  differential<double>("double", 0x30000, 3000, [](sample_harness::StampMaker& m, int kind) {
    return m.double_stamp(kind);
  });
}

TEST(SampleDifferential, Float) {
  differential<float>("float", 0x40000, 600, [](sample_harness::StampMaker& m, int kind) {
    return static_cast<float>(m.double_stamp(kind));
  });
}

TEST(SampleDifferential, Int32) {
  differential<std::int32_t>("int32", 0x50000, 800, [](sample_harness::StampMaker& m, int kind) {
    return static_cast<std::int32_t>(m.int64_stamp(kind) >> 32U);
  });
}

TEST(SampleDifferential, Nanoseconds) {
  differential<std::chrono::nanoseconds>("nanoseconds", 0x60000, 600,
                                         [](sample_harness::StampMaker& m, int kind) {
                                           return std::chrono::nanoseconds(m.int64_stamp(kind));
                                         });
}

// The library's own answer on the same order of stamps: every stamp replaced by its rank among
// the distinct stamps, counted from 0 so that negative stamps stay negative and positive ones
// positive (what the library compares: stamps with each other and with 0). -0.0 and 0.0 are
// one stamp, as they compare equal.
template <class T, class Draw>
void against_the_library(const char* name, std::uint64_t salt, int count, Draw draw) {
  for (int index = 0; index < count; ++index) {
    const std::uint64_t seed = random_layout::case_seed(salt + static_cast<std::uint64_t>(index));
    Rng rng(seed);
    sample_harness::StampMaker maker{&rng};
    const SeriesList<T> series = sample_harness::random_series<T>(
        rng, rng.chance(70) ? 6 : 30, rng.chance(70) ? 30 : 300,
        [&](int kind) { return draw(maker, kind); }, 0);

    std::vector<T> distinct{T{}};
    for (const std::vector<T>& stamps : series) {
      distinct.insert(distinct.end(), stamps.begin(), stamps.end());
    }
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end(),
                               [](T a, T b) { return !(a < b) && !(b < a); }),
                   distinct.end());
    const auto zero = std::lower_bound(distinct.begin(), distinct.end(), T{}) - distinct.begin();
    std::vector<std::vector<std::int32_t>> ranks;
    for (const std::vector<T>& stamps : series) {
      std::vector<std::int32_t>& ranked = ranks.emplace_back();
      for (const T stamp : stamps) {
        const auto at =
            std::lower_bound(distinct.begin(), distinct.end(), stamp) - distinct.begin();
        ranked.push_back(static_cast<std::int32_t>(at - zero));
      }
    }
    const harness::Layout layout = harness::Layout::of(ranks);
    const std::int32_t rows = layout.shortest();
    const harness::Sampling library = harness::library_sampling(layout, rows, Flush::back);

    std::vector<T> times;
    for (std::int32_t k = 0; k < library.npoints; ++k) {
      times.push_back(
          distinct[static_cast<std::size_t>(library.refresh[static_cast<std::size_t>(k)] + zero)]);
    }
    for (const Via via : sample_harness::every_way) {
      const Sampled<T> got = sample_harness::sampling(series, rows, via, Flush::front);
      const std::string context = std::string(name) + " seed " + std::to_string(seed) + ", " +
                                  sample_harness::name(via) + ", series " +
                                  sample_harness::describe(series);
      ASSERT_EQ(got.npoints, library.npoints) << context;
      for (std::size_t k = 0; k < times.size(); ++k) {
        EXPECT_FALSE(got.refresh[k] < times[k] || times[k] < got.refresh[k])
            << context << " row " << k;
      }
      EXPECT_EQ(got.counts, library.positions) << context;
    }
  }
}

TEST(SampleDifferential, AgainstTheLibraryOnRanks) {
  against_the_library<std::int64_t>(
      "int64", 0x70000, 800, [](sample_harness::StampMaker& m, int k) { return m.int64_stamp(k); });
  against_the_library<std::uint64_t>(
      "uint64", 0x71000, 400,
      [](sample_harness::StampMaker& m, int k) { return m.uint64_stamp(k); });
  against_the_library<double>("double", 0x72000, 800, [](sample_harness::StampMaker& m, int k) {
    return m.double_stamp(k);
  });
  against_the_library<float>("float", 0x73000, 300, [](sample_harness::StampMaker& m, int k) {
    return static_cast<float>(m.double_stamp(k));
  });
  against_the_library<std::int32_t>("int32", 0x74000, 300,
                                    [](sample_harness::StampMaker& m, int k) {
                                      return static_cast<std::int32_t>(m.int64_stamp(k) >> 32U);
                                    });
  against_the_library<std::chrono::nanoseconds>("nanoseconds", 0x75000, 300,
                                                [](sample_harness::StampMaker& m, int k) {
                                                  return std::chrono::nanoseconds(m.int64_stamp(k));
                                                });
}

// ---------------------------------------------------------------------------------------------
// Input the sampling turns down

TEST(SampleFaults, WhatAndWhere) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Fault {
    std::string name;
    SeriesList<double> series;
    Status status;
    std::int64_t series_index;
    std::int64_t position;
  };
  const std::vector<Fault> faults = {
      {"no series", {}, Status::no_series, -1, -1},
      {"an empty series", {{1.0}, {}}, Status::empty_series, 1, -1},
      {"not ascending", {{1.0, 3.0, 2.0}, {2.0, 9.0}}, Status::not_ascending, 0, 2},
      {"NaN first", {{1.0}, {nan, 2.0}}, Status::not_a_number, 1, 0},
      {"NaN inside", {{1.0, 2.0, nan, 3.0}, {1.5, 2.5, 3.5, 4.5}}, Status::not_a_number, 0, 2},
      {"-NaN inside", {{1.0, 2.0, -nan}, {1.5, 2.5, 3.5}}, Status::not_a_number, 0, 2},
      {"NaN after sampling has ended", {{1.0}, {1.0, 2.0, 3.0, nan}}, Status::not_a_number, 1, 3},
      {"a decrease after sampling has ended",
       {{1.0}, {1.0, 5.0, 4.0}},
       Status::not_ascending,
       1,
       2},
  };
  for (const Fault& fault : faults) {
    for (const Via via : sample_harness::every_way) {
      SCOPED_TRACE(fault.name + ", " + sample_harness::name(via));
      zelv::Outcome outcome;
      const Sampled<double> got =
          sample_harness::sampling(fault.series, 4, via, Flush::back, &outcome);
      EXPECT_EQ(got.status, fault.status);
      EXPECT_EQ(got.npoints, 0);
      EXPECT_EQ(outcome.series, fault.series_index);
      if (fault.position >= 0) {
        EXPECT_EQ(outcome.position, fault.position);
      }
    }
  }
}

// The order check in each of its builds (vectors of 16 bytes with 64-bit comparisons made of
// arithmetic, as on plain x86-64; with native ones, as with SSE4.2; 32 bytes, as the engine's
// AVX2 copy) against a plain loop, on series that cross its blocks of 256 and its vectors at any
// position, with one fault at a random place in most of them: the first fault is found, or none.
template <class T, class Draw>
void order_check_differential(const char* name, std::uint64_t salt, Draw draw) {
  using Keys = zelv::keys_t<T>;
  for (int index = 0; index < 400; ++index) {
    const std::uint64_t seed = random_layout::case_seed(salt + static_cast<std::uint64_t>(index));
    Rng rng(seed);
    sample_harness::StampMaker maker{&rng};
    const SeriesList<T> series = sample_harness::random_series<T>(
        rng, 1, rng.chance(50) ? 40 : 700, [&](int kind) { return draw(maker, kind); }, 80);
    std::vector<T> stamps = series[0];
    const auto length = static_cast<std::int64_t>(stamps.size());
    // Steps far up or far down, whose differences wrap around: a run of the lowest stamp in
    // front (still ascending), or the lowest stamp anywhere (mostly a fault).
    const T lowest = std::numeric_limits<T>::has_infinity ? -std::numeric_limits<T>::infinity()
                                                          : std::numeric_limits<T>::lowest();
    if (rng.chance(30)) {
      std::fill_n(stamps.begin(), rng.between(1, length), lowest);
    }
    if (rng.chance(30)) {
      stamps[static_cast<std::size_t>(rng.between(0, length - 1))] = lowest;
    }
    std::int64_t expected = length;
    for (std::int64_t i = 0; i < length && expected == length; ++i) {
      if (sample_harness::at_fault(SeriesList<T>{stamps}, 0, i)) {
        expected = i;
      }
    }
    const std::string context = std::string(name) + " seed " + std::to_string(seed) +
                                " (ZELV_TEST_SEED replays it), length " + std::to_string(length);
    EXPECT_EQ((zelv::first_out_of_order<Keys, 16, false>(stamps.data(), length)), expected)
        << context << ", 16 bytes, arithmetic";
    EXPECT_EQ((zelv::first_out_of_order<Keys, 16, true>(stamps.data(), length)), expected)
        << context << ", 16 bytes";
    EXPECT_EQ((zelv::first_out_of_order<Keys, 32, true>(stamps.data(), length)), expected)
        << context << ", 32 bytes";
  }
}

// Steps whose differences wrap around 64 bits, inside a vector and away from any other step
// that could give the block away: where each must be seen (or not) for itself.
template <class T>
void order_check_at(const std::vector<T>& stamps, std::int64_t expected, const char* name) {
  using Keys = zelv::keys_t<T>;
  const auto length = static_cast<std::int64_t>(stamps.size());
  EXPECT_EQ((zelv::first_out_of_order<Keys, 16, false>(stamps.data(), length)), expected) << name;
  EXPECT_EQ((zelv::first_out_of_order<Keys, 16, true>(stamps.data(), length)), expected) << name;
  EXPECT_EQ((zelv::first_out_of_order<Keys, 32, true>(stamps.data(), length)), expected) << name;
}

TEST(SampleFaults, OrderCheckAcrossTheWrapAround) {
  constexpr std::uint64_t top_half = std::uint64_t{1} << 63U;
  std::vector<std::uint64_t> high(40);
  std::vector<std::int64_t> rising(40);
  for (std::size_t i = 0; i < 40; ++i) {
    high[i] = top_half + i;
    rising[i] = std::numeric_limits<std::int64_t>::max() - 40 + static_cast<std::int64_t>(i);
  }
  std::vector<std::uint64_t> high_then_zero = high;
  for (std::size_t i = 21; i < 40; ++i) {
    high_then_zero[i] = i - 21;
  }
  order_check_at(high_then_zero, 21, "0 after the top half");
  std::vector<std::uint64_t> zero_then_high = high;
  zero_then_high[0] = 0;
  zero_then_high[20] = std::numeric_limits<std::uint64_t>::max();
  zero_then_high[21] = std::numeric_limits<std::uint64_t>::max();
  zero_then_high.resize(22);
  order_check_at(zero_then_high, 22, "the top half after 0");
  std::vector<std::int64_t> max_then_min = rising;
  for (std::size_t i = 21; i < 40; ++i) {
    max_then_min[i] = std::numeric_limits<std::int64_t>::min() + static_cast<std::int64_t>(i);
  }
  order_check_at(max_then_min, 21, "INT64_MIN after large stamps");
  std::vector<std::int64_t> min_then_max = rising;
  std::fill_n(min_then_max.begin(), 21, std::numeric_limits<std::int64_t>::min());
  order_check_at(min_then_max, 40, "large stamps after INT64_MIN");
}

// A single fault at every position of every short series, in every build: the vectors' last one
// or two end at the series' end and overlap stamps already looked at, so a fault in that overlap,
// or just before it, must be seen there (no other fault gives the block away).
template <class T>
void order_check_every_position(const char* name) {
  for (std::size_t length = 1; length <= 40; ++length) {
    std::vector<T> stamps(length);
    for (std::size_t i = 0; i < length; ++i) {
      stamps[i] = static_cast<T>(10 * (i + 1));
    }
    const std::string ascending =
        std::string(name) + ", ascending, length " + std::to_string(length);
    order_check_at(stamps, static_cast<std::int64_t>(length), ascending.c_str());
    for (std::size_t fault = 1; fault < length; ++fault) {
      std::vector<T> faulty = stamps;
      faulty[fault] = static_cast<T>(faulty[fault - 1] - 1);
      const std::string context = std::string(name) + ", length " + std::to_string(length) +
                                  ", fault at " + std::to_string(fault);
      order_check_at(faulty, static_cast<std::int64_t>(fault), context.c_str());
    }
  }
}

TEST(SampleFaults, OrderCheckAtEveryPositionOfShortSeries) {
  order_check_every_position<std::int64_t>("int64");
  order_check_every_position<std::uint64_t>("uint64");
  order_check_every_position<double>("double");
  order_check_every_position<float>("float");
  order_check_every_position<std::int32_t>("int32");
}

// Series long enough for the check to fetch stamps ahead of its vectors (zelv::prefetch_from),
// with no fault or a single one: at the first blocks' edges, in the middle and at the end.
template <class T>
void order_check_of_long_series(const char* name) {
  const std::size_t length = (zelv::prefetch_from / sizeof(T)) + 100;
  std::vector<T> stamps(length);
  for (std::size_t i = 0; i < length; ++i) {
    stamps[i] = static_cast<T>(i + 1);
  }
  order_check_at(stamps, static_cast<std::int64_t>(length), name);
  for (const std::size_t fault :
       {std::size_t{1}, std::size_t{256}, std::size_t{257}, length / 2, length - 1}) {
    std::vector<T> faulty = stamps;
    faulty[fault] = static_cast<T>(0);
    const std::string context = std::string(name) + ", fault at " + std::to_string(fault);
    order_check_at(faulty, static_cast<std::int64_t>(fault), context.c_str());
  }
}

TEST(SampleFaults, OrderCheckOfLongSeries) {
  order_check_of_long_series<std::int64_t>("int64");
  order_check_of_long_series<double>("double");
  order_check_of_long_series<std::int32_t>("int32");
}

TEST(SampleFaults, OrderCheckInEveryBuild) {
  order_check_differential<std::int64_t>(
      "int64", 0x70000,
      [](sample_harness::StampMaker& m, int kind) { return m.int64_stamp(kind); });
  order_check_differential<std::uint64_t>(
      "uint64", 0x71000,
      [](sample_harness::StampMaker& m, int kind) { return m.uint64_stamp(kind); });
  order_check_differential<double>("double", 0x72000, [](sample_harness::StampMaker& m, int kind) {
    return m.double_stamp(kind);
  });
  order_check_differential<float>("float", 0x73000, [](sample_harness::StampMaker& m, int kind) {
    return static_cast<float>(m.double_stamp(kind));
  });
  order_check_differential<std::int32_t>(
      "int32", 0x74000, [](sample_harness::StampMaker& m, int kind) {
        return static_cast<std::int32_t>(m.int64_stamp(kind) >> 32U);
      });
}

// A stamp far below the one before it, whose difference from it wraps around 32 bits, must be
// seen out of order: as the last stamp of a block of the order check and as one after it.
TEST(SampleFaults, FarBelowThePreviousStamp) {
  constexpr std::int32_t base = std::int32_t{1} << 30;
  std::vector<std::int32_t> long_series(64, base);
  long_series.push_back(INT32_MIN + 10);
  std::vector<std::int32_t> block_end(63, base);
  block_end.push_back(INT32_MIN + 10);
  for (const SeriesList<std::int32_t>& series :
       {SeriesList<std::int32_t>{{base, base + 1, base + 2, base + 3, INT32_MIN + 10},
                                 {base, base + 100}},
        SeriesList<std::int32_t>{{base, base + 1, INT32_MIN + 10}, {base, base + 100}},
        SeriesList<std::int32_t>{long_series, {base, base + 100}},
        SeriesList<std::int32_t>{block_end, {base, base + 100}}}) {
    for (const Via via : sample_harness::every_way) {
      zelv::Outcome outcome;
      const Sampled<std::int32_t> got =
          sample_harness::sampling(series, 2, via, Flush::back, &outcome);
      EXPECT_EQ(got.status, Status::not_ascending) << sample_harness::name(via);
      EXPECT_EQ(outcome.series, 0);
      EXPECT_EQ(outcome.position, static_cast<std::int64_t>(series[0].size()) - 1);
    }
  }
}

// More than INT32_MAX stamps in one series: counts would not fit. Turned down before any stamp
// is read, so a pointer to a single stamp will do.
TEST(SampleFaults, SeriesTooLongForCounts) {
  const std::int64_t stamp = 1;
  const zelv::Series<std::int64_t> series[] = {{&stamp, 1}, {&stamp, std::int64_t{1} << 31}};
  std::int64_t refresh = 0;
  std::int32_t counts[2] = {};
  const zelv::Outcome outcome = zelv::sample<std::int64_t>(std::span(series), 1, &refresh, counts);
  EXPECT_EQ(outcome.status, Status::too_long);
  EXPECT_EQ(outcome.series, 1);
}

// More cells than 64-bit offsets address (series times maxpoints): turned down before any
// series is read, whatever the number of series, so no table needs to exist.
TEST(SampleFaults, HugeSeriesCount) {
  std::int64_t refresh = 0;
  std::int32_t counts = 0;
  const zelv::PointerLayout<std::int64_t> layout{nullptr, nullptr, std::int64_t{1} << 62};
  const zelv::Outcome outcome = zelv::sample<std::int64_t>(layout, 4, &refresh, &counts);
  EXPECT_EQ(outcome.status, Status::too_long);
}

// A room far beyond the result (a huge maxpoints) takes no memory and writes only the rows of
// the result: one series, whose column stride does not matter, in outputs of three rows.
TEST(SampleFaults, HugeRoomForOneSeries) {
  const SeriesList<std::int64_t> series = {{1, 3, 4}};
  const sample_harness::GuardedInput<std::int64_t> input(series, Flush::back);
  const sample_harness::GuardedOutput<std::int64_t> output(1, 3, Flush::back);
  const zelv::Outcome outcome =
      zelv::sample<std::int64_t>(input.series(), INT64_MAX, output.refresh(), output.counts());
  EXPECT_EQ(output.result(outcome.status, outcome.npoints),
            sample_harness::expected_sampling(series, 3));
}

} // namespace
