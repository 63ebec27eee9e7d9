// The realized covariances of zelv_engine_groups_covariance and zelv_engine_pairwise_covariance
// against each group sampled alone by the single-call entry and summed by a plain loop, on seeded
// random days of every stamp kind; the same results on any number of threads, and whichever
// series have their log prices in the table of zelv_groups.hpp.
#include "groups_harness.hpp"

#include "zelv_engine_groups.h"
#include "zelv_groups.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace {

using groups_harness::GroupList;
using groups_harness::OwnedSeriesSet;
using groups_harness::Rng;

struct Covariances {
  int status = -1;
  std::vector<double> covariance;
  std::vector<std::int64_t> points;

  // Bit for bit, except that a NaN matches any NaN: which NaN an operation on NaNs gives (its
  // sign) depends on the order the compiler puts the operands in, and the C++ interface's
  // instances here are compiled with the tests' flags, not the engine's.
  [[nodiscard]] bool same_bits(const Covariances& other) const {
    return status == other.status && points == other.points &&
           std::equal(covariance.begin(), covariance.end(), other.covariance.begin(),
                      other.covariance.end(), [](double a, double b) {
                        return (std::isnan(a) && std::isnan(b)) ||
                               std::memcmp(&a, &b, sizeof(double)) == 0;
                      });
  }
};

template <class T>
Covariances groups_covariance(OwnedSeriesSet<T>& day, const GroupList& groups, int threads) {
  std::size_t cells = 0;
  for (std::int64_t g = 0; g < groups.size(); ++g) {
    cells += groups.group(g).size() * groups.group(g).size();
  }
  Covariances out;
  out.covariance.assign(cells, -1.0);
  out.points.assign(static_cast<std::size_t>(groups.size()), -1);
  const zelv_engine_series_set view = day.view();
  out.status = zelv_engine_groups_covariance(&view, groups.size(), groups.starts.data(),
                                             groups.members.data(), nullptr, threads,
                                             out.covariance.data(), out.points.data(), nullptr);
  return out;
}

template <class T>
Covariances pairwise_covariance(OwnedSeriesSet<T>& day, int threads) {
  const auto cells = static_cast<std::size_t>(day.size() * day.size());
  Covariances out;
  out.covariance.assign(cells, -1.0);
  out.points.assign(cells, -1);
  const zelv_engine_series_set view = day.view();
  out.status = zelv_engine_pairwise_covariance(&view, nullptr, threads, out.covariance.data(),
                                               out.points.data(), nullptr);
  return out;
}

// Every group's points and covariance in `got` against the group sampled alone and summed by the
// reference.
template <class T>
void expect_each_group_as_alone(const OwnedSeriesSet<T>& day, const GroupList& groups,
                                const Covariances& got) {
  std::size_t block = 0;
  for (std::int64_t g = 0; g < groups.size(); ++g) {
    std::int64_t points = 0;
    const std::vector<double> want =
        groups_harness::covariance_alone(day, groups.group(g), &points);
    EXPECT_EQ(got.points[static_cast<std::size_t>(g)], points) << "group " << g;
    for (std::size_t cell = 0; cell < want.size(); ++cell) {
      EXPECT_PRED2(groups_harness::close, got.covariance[block + cell], want[cell])
          << "group " << g << " cell " << cell;
    }
    block += want.size();
  }
}

// The day as the C++ interface takes it; valid while `day` and `stamps` are not changed.
template <class T>
zelv::groups::SeriesSet<T> cpp_day(OwnedSeriesSet<T>& day, std::vector<const T*>& stamps) {
  const zelv_engine_series_set view = day.view();
  stamps.clear();
  for (const std::vector<T>& series : day.stamps) {
    stamps.push_back(series.data());
  }
  return {stamps.data(), day.lengths.data(), view.values, view.nseries};
}

// The C++ interface's groups_covariance and pairwise_covariance with a table of at most `most_logs`
// log prices.
template <class T>
Covariances cpp_groups_covariance(OwnedSeriesSet<T>& day, const GroupList& groups, int threads,
                                  std::int64_t most_logs) {
  Covariances out = groups_covariance(day, groups, threads); // for the sizes and the status
  std::vector<const T*> stamps;
  const zelv::groups::Groups spans{groups.starts, groups.members};
  zelv::groups::groups_covariance(cpp_day(day, stamps), spans, static_cast<unsigned>(threads),
                                  out.covariance.data(), out.points.data(), most_logs);
  return out;
}

template <class T>
Covariances cpp_pairwise_covariance(OwnedSeriesSet<T>& day, int threads, std::int64_t most_logs) {
  Covariances out = pairwise_covariance(day, threads);
  std::vector<const T*> stamps;
  zelv::groups::pairwise_covariance(cpp_day(day, stamps), static_cast<unsigned>(threads),
                                    out.covariance.data(), out.points.data(), most_logs);
  return out;
}

template <class T>
class GroupsCovariance : public testing::Test {};

using StampTypes = testing::Types<std::int64_t, std::uint64_t, double, std::int32_t>;
TYPED_TEST_SUITE(GroupsCovariance, StampTypes);

TYPED_TEST(GroupsCovariance, EachGroupAsSampledAloneOnRandomDays) {
  using T = TypeParam;
  for (std::uint64_t index = 0; index < 150; ++index) {
    const std::uint64_t seed = random_layout::case_seed(2000 + index);
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng(seed);
    OwnedSeriesSet<T> day = groups_harness::random_day<T>(rng, 12);
    day.view();
    const GroupList groups = groups_harness::random_groups(rng, day.lengths);
    const Covariances got = groups_covariance(day, groups, 1);
    ASSERT_EQ(got.status, ZELV_ENGINE_OK);
    expect_each_group_as_alone(day, groups, got);
  }
}

TYPED_TEST(GroupsCovariance, EveryPairAndEachSeriesAloneOnRandomDays) {
  using T = TypeParam;
  for (std::uint64_t index = 0; index < 60; ++index) {
    const std::uint64_t seed = random_layout::case_seed(3000 + index);
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng(seed);
    OwnedSeriesSet<T> day = groups_harness::random_day<T>(rng, 9);
    const Covariances got = pairwise_covariance(day, 1);
    ASSERT_EQ(got.status, ZELV_ENGINE_OK);
    const std::int64_t n = day.size();
    for (std::int64_t i = 0; i < n; ++i) {
      for (std::int64_t j = 0; j < n; ++j) {
        std::int64_t points = 0;
        const std::vector<double> want =
            i == j ? groups_harness::covariance_alone(day, {i}, &points)
                   : groups_harness::covariance_alone(day, {i, j}, &points);
        const auto cell = static_cast<std::size_t>(i * n + j);
        EXPECT_EQ(got.points[cell], points) << i << ", " << j;
        EXPECT_PRED2(groups_harness::close, got.covariance[cell], want[i == j ? 0 : 1])
            << i << ", " << j;
      }
    }
  }
}

TYPED_TEST(GroupsCovariance, TheSameBitsOnAnyNumberOfThreads) {
  using T = TypeParam;
  for (std::uint64_t index = 0; index < 20; ++index) {
    const std::uint64_t seed = random_layout::case_seed(4000 + index);
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng(seed);
    OwnedSeriesSet<T> day = groups_harness::random_day<T>(rng, 16);
    day.view();
    const GroupList groups = groups_harness::random_groups(rng, day.lengths);
    const Covariances groups_one = groups_covariance(day, groups, 1);
    const Covariances pairs_one = pairwise_covariance(day, 1);
    for (const int threads : {0, 2, 4, 8}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      EXPECT_TRUE(groups_covariance(day, groups, threads).same_bits(groups_one));
      EXPECT_TRUE(pairwise_covariance(day, threads).same_bits(pairs_one));
    }
  }
}

// Groups whose refresh points end exactly at, just before and just after the end of a chunk of
// refresh points, or many chunks in: every chunk's first return is taken from the last price of
// the chunk before.
TEST(GroupsCovarianceChunks, RefreshPointsAcrossChunkEnds) {
  for (const std::int64_t length : {2, 511, 512, 513, 1023, 1024, 1025, 5000}) {
    SCOPED_TRACE("length " + std::to_string(length));
    Rng rng(static_cast<std::uint64_t>(length));
    OwnedSeriesSet<std::int64_t> day;
    for (int s = 0; s < 3; ++s) {
      std::vector<std::int64_t> stamps(static_cast<std::size_t>(length));
      for (std::int64_t i = 0; i < length; ++i) {
        stamps[static_cast<std::size_t>(i)] = (2 * i) + s;
      }
      day.add(stamps, groups_harness::random_prices(rng, stamps.size(), false));
    }
    GroupList groups;
    groups.add({0, 1, 2});
    groups.add({2, 0});
    const Covariances got = groups_covariance(day, groups, 2);
    ASSERT_EQ(got.status, ZELV_ENGINE_OK);
    expect_each_group_as_alone(day, groups, got);
  }
}

// A series' log prices from the table or taken as its groups reach them: the same bits, for a
// table of none, of some and of every series that the rule picks.
TYPED_TEST(GroupsCovariance, TheSameBitsWithAnyTableOfLogPrices) {
  using T = TypeParam;
  for (std::uint64_t index = 0; index < 40; ++index) {
    const std::uint64_t seed = random_layout::case_seed(6000 + index);
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng(seed);
    OwnedSeriesSet<T> day = groups_harness::random_day<T>(rng, 12);
    day.view();
    const GroupList groups = groups_harness::random_groups(rng, day.lengths);
    std::int64_t ticks = 0;
    for (const std::int64_t length : day.lengths) {
      ticks += length;
    }
    const Covariances groups_c = groups_covariance(day, groups, 1);
    const Covariances pairs_c = pairwise_covariance(day, 1);
    ASSERT_EQ(groups_c.status, ZELV_ENGINE_OK);
    ASSERT_EQ(pairs_c.status, ZELV_ENGINE_OK);
    for (const std::int64_t most_logs : {std::int64_t{0}, ticks / 3, ticks}) {
      SCOPED_TRACE("most_logs " + std::to_string(most_logs));
      EXPECT_TRUE(cpp_groups_covariance(day, groups, 2, most_logs).same_bits(groups_c));
      EXPECT_TRUE(cpp_pairwise_covariance(day, 2, most_logs).same_bits(pairs_c));
    }
  }
}

// A dense series with a few sparse partners takes its logs as it goes (its groups reach far fewer
// refresh points than its ticks), sparse series in many pairs from the table: pairs of each kind,
// pairs of both, and a group of three, against the reference.
TEST(GroupsCovarianceLogTable, DenseAndSparseSeriesInOneCall) {
  Rng rng(17);
  OwnedSeriesSet<std::int64_t> day;
  day.add(groups_harness::random_stamps<std::int64_t>(rng, 2000, 3, true),
          groups_harness::random_prices(rng, 2000, false));
  for (int s = 0; s < 4; ++s) {
    day.add(groups_harness::random_stamps<std::int64_t>(rng, 40, 300, false),
            groups_harness::random_prices(rng, 40, false));
  }
  GroupList groups;
  groups.add({0, 1});
  for (std::int64_t i = 1; i < 5; ++i) {
    for (std::int64_t j = i + 1; j < 5; ++j) {
      groups.add({i, j});
    }
  }
  groups.add({2, 0, 3});
  std::vector<const std::int64_t*> stamps;
  const zelv::groups::SeriesSet<std::int64_t> cpp = cpp_day(day, stamps);
  const zelv::groups::Groups spans{groups.starts, groups.members};
  const zelv::groups::detail::LogPrices table(cpp, zelv::groups::detail::groups_reach(cpp, spans),
                                              zelv::groups::log_table_ticks, 1);
  EXPECT_EQ(table.of(0), nullptr);
  for (std::int64_t s = 1; s < 5; ++s) {
    EXPECT_NE(table.of(s), nullptr) << "series " << s;
  }
  const Covariances got = groups_covariance(day, groups, 1);
  ASSERT_EQ(got.status, ZELV_ENGINE_OK);
  expect_each_group_as_alone(day, groups, got);
}

// Which series the table takes, at the rule's edge (groups reaching twice a series' ticks) and
// within its bound (the largest multiples first), and its entries: std::log of each price, a
// repeated price, 0, a negative price and NaN included.
TEST(GroupsCovarianceLogTable, TheRuleItsBoundAndItsEntries) {
  OwnedSeriesSet<std::int64_t> day;
  const std::vector<double> prices = {
      100.0, 100.0, 0.0, -3.0, std::numeric_limits<double>::quiet_NaN(), 101.5};
  for (int s = 0; s < 4; ++s) {
    day.add({0, 10, 20, 30, 40, 50}, prices);
  }
  std::vector<const std::int64_t*> stamps;
  const zelv::groups::SeriesSet<std::int64_t> cpp = cpp_day(day, stamps);
  struct Case {
    std::vector<std::int64_t> reach;
    std::int64_t most_ticks;
    std::vector<bool> tabled;
  };
  const std::vector<Case> cases = {
      {{12, 11, 0, 60}, 100, {true, false, false, true}}, // at twice the ticks, and below
      {{12, 24, 18, 60}, 12, {false, true, false, true}}, // room for two: multiples 10 and 4
      {{12, 24, 18, 60}, 11, {false, false, false, true}},
      {{12, 24, 18, 60}, 0, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    const zelv::groups::detail::LogPrices table(cpp, c.reach, c.most_ticks, 2);
    for (std::int64_t s = 0; s < cpp.nseries; ++s) {
      SCOPED_TRACE("series " + std::to_string(s) + " bound " + std::to_string(c.most_ticks));
      const double* logs = table.of(s);
      ASSERT_EQ(logs != nullptr, c.tabled[static_cast<std::size_t>(s)]);
      for (std::size_t i = 0; logs != nullptr && i < prices.size(); ++i) {
        const double want = std::log(prices[i]);
        EXPECT_EQ(std::memcmp(&logs[i], &want, sizeof want), 0) << "tick " << i;
      }
    }
  }
}

// A worked example: two refresh points of a pair give one return each, and one refresh point
// gives NaN, not 0.
TEST(GroupsCovarianceExample, OneReturnAndNoReturn) {
  OwnedSeriesSet<std::int64_t> day;
  day.add({1, 3}, {100.0, 110.0});
  day.add({2, 4}, {50.0, 40.0});
  day.add({5}, {7.0});
  GroupList groups;
  groups.add({0, 1});
  groups.add({1, 2});
  const Covariances got = groups_covariance(day, groups, 1);
  ASSERT_EQ(got.status, ZELV_ENGINE_OK);
  EXPECT_EQ(got.points, (std::vector<std::int64_t>{2, 1}));
  const double r0 = std::log(110.0) - std::log(100.0);
  const double r1 = std::log(40.0) - std::log(50.0);
  EXPECT_EQ(got.covariance[0], r0 * r0);
  EXPECT_EQ(got.covariance[1], r0 * r1);
  EXPECT_EQ(got.covariance[2], r0 * r1);
  EXPECT_EQ(got.covariance[3], r1 * r1);
  for (std::size_t cell = 4; cell < 8; ++cell) {
    EXPECT_TRUE(std::isnan(got.covariance[cell]));
  }
}

} // namespace
