// The noise-robust estimators of zelv_engine_groups_covariance and
// zelv_engine_pairwise_covariance (pre-averaged and kernel) against a plain reference on seeded
// random days: each group or pair sampled alone by the single-call entry, its log prices at the
// refresh points put in a path, and the estimator's formula over that path in long double
// (tests/estimators/direct.hpp), to 1e-12 of the scale; NaN where the sample is too short. Also:
// the kernel at bandwidth 0 and jitter 1 is the realized covariance to the bit, a pairwise cell
// is its pair's group to the bit, the results do not depend on the number of threads, and the
// estimator's argument faults.
#include "groups_harness.hpp"

#include "../estimators/direct.hpp"
#include "zelv_engine_groups.h"
#include "zelv_groups.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using groups_harness::GroupList;
using groups_harness::OwnedSeriesSet;
using groups_harness::Rng;

constexpr double tolerance = 1e-12;

zelv_engine_estimator kernel(std::int64_t bandwidth, std::int64_t jitter) {
  return {ZELV_ENGINE_ESTIMATOR_KERNEL, 0.0, 0, 0, bandwidth, jitter};
}

zelv_engine_estimator preaveraged(double theta, std::int64_t window, int bias_correction) {
  return {ZELV_ENGINE_ESTIMATOR_PREAVERAGED, theta, window, bias_correction, 0, 0};
}

std::string describe(const zelv_engine_estimator& estimator) {
  if (estimator.kind == ZELV_ENGINE_ESTIMATOR_KERNEL) {
    return "kernel H " + std::to_string(estimator.bandwidth) + " m " +
           std::to_string(estimator.jitter);
  }
  return "preaveraged theta " + std::to_string(estimator.theta) + " K " +
         std::to_string(estimator.window) + " bias " + std::to_string(estimator.bias_correction);
}

// A random estimator, with bandwidths, jitters and windows up to where short groups get NaN.
zelv_engine_estimator random_estimator(Rng& rng) {
  if (rng.chance(50)) {
    return kernel(rng.between(0, 12), rng.chance(60) ? 1 : rng.between(2, 3));
  }
  const int bias = rng.chance(70) ? 1 : 0;
  if (rng.chance(50)) {
    return preaveraged(0.0, rng.between(2, 12), bias);
  }
  return preaveraged(static_cast<double>(rng.between(1, 15)) / 10.0, 0, bias);
}

// A reference estimate: row-major m x m, or none (NaN) for a sample too short; the scale of the
// errors allowed, the largest |cell| of the realized matrix or of the estimate.
struct Reference {
  std::vector<double> cells;
  double scale = 0.0;
  std::int64_t points = 0;
};

// The reference: the group sampled alone, the estimator's formula over its log prices.
template <class T>
Reference estimate_alone(const OwnedSeriesSet<T>& day, const std::vector<std::int64_t>& members,
                         const zelv_engine_estimator& estimator) {
  const std::int64_t room = groups_harness::shortest(day, members);
  const groups_harness::Sample<T> sample = groups_harness::sample_alone(day, members, room);
  Reference out;
  out.points = sample.npoints;
  direct::Path path(static_cast<std::size_t>(sample.npoints));
  for (std::int64_t k = 0; k < sample.npoints; ++k) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      const std::int32_t count =
          sample.counts[i * static_cast<std::size_t>(room) + static_cast<std::size_t>(k)];
      const std::vector<double>& values = day.values[static_cast<std::size_t>(members[i])];
      path[static_cast<std::size_t>(k)].push_back(
          std::log(values[static_cast<std::size_t>(count) - 1]));
    }
  }
  const std::int64_t n = sample.npoints - 1;
  direct::Matrix want;
  if (estimator.kind == ZELV_ENGINE_ESTIMATOR_KERNEL) {
    if (sample.npoints < estimator.bandwidth + (2 * estimator.jitter)) {
      return out;
    }
    want = direct::kernel(path, estimator.bandwidth, estimator.jitter);
  } else {
    const bool bias = estimator.bias_correction == 1;
    const double root = bias ? std::sqrt(static_cast<double>(n)) : std::pow(n, 0.6);
    std::int64_t window = estimator.window;
    double theta = estimator.theta;
    if (window == 0) {
      window = static_cast<std::int64_t>(std::ceil(theta * root));
    } else {
      theta = static_cast<double>(window) / root;
    }
    if (window < 2 || n < window - 1) {
      return out;
    }
    want = direct::preaveraged(path, window, theta, bias);
  }
  long double scale = 0.0L;
  for (const long double cell : direct::realized(path)) {
    scale = std::max(scale, std::fabs(cell));
  }
  for (const long double cell : want) {
    scale = std::max(scale, std::fabs(cell));
    out.cells.push_back(static_cast<double>(cell));
  }
  out.scale = static_cast<double>(scale);
  return out;
}

// Whether got[0 ... cells - 1] is the reference's cells `from` ... : all NaN if the reference has
// none, else each within 1e-12 of the scale.
void expect_estimate(const double* got, const Reference& want, std::size_t from, std::size_t cells,
                     const std::string& what) {
  for (std::size_t cell = 0; cell < cells; ++cell) {
    if (want.cells.empty()) {
      EXPECT_TRUE(std::isnan(got[cell])) << what << " cell " << cell << ": " << got[cell];
    } else {
      EXPECT_LE(std::fabs(got[cell] - want.cells[from + cell]), tolerance * want.scale)
          << what << " cell " << cell << ": " << got[cell] << " against " << want.cells[from + cell]
          << ", scale " << want.scale;
    }
  }
}

// A day of 1 to `max_series` series with prices whose logs are finite: one-tick series, ties,
// rates far apart, some series long enough for several chunks of refresh points.
OwnedSeriesSet<std::int64_t> random_day(Rng& rng, std::int64_t max_series) {
  OwnedSeriesSet<std::int64_t> day;
  const std::int64_t n = rng.between(1, max_series);
  for (std::int64_t s = 0; s < n; ++s) {
    const std::int64_t length = rng.chance(10)   ? 1
                                : rng.chance(25) ? rng.between(500, 1500)
                                                 : rng.between(2, 60);
    std::vector<std::int64_t> stamps = groups_harness::random_stamps<std::int64_t>(
        rng, length, rng.chance(50) ? 3 : 300, rng.chance(40));
    std::vector<double> prices = groups_harness::random_prices(rng, stamps.size(), false);
    day.add(std::move(stamps), std::move(prices));
  }
  day.view();
  return day;
}

struct Result {
  int status = -1;
  std::vector<double> covariance;
  std::vector<std::int64_t> points;

  [[nodiscard]] bool same_bits(const Result& other) const {
    return status == other.status && points == other.points &&
           std::equal(covariance.begin(), covariance.end(), other.covariance.begin(),
                      other.covariance.end(), [](double a, double b) {
                        return (std::isnan(a) && std::isnan(b)) ||
                               std::memcmp(&a, &b, sizeof(double)) == 0;
                      });
  }
};

Result groups_by(OwnedSeriesSet<std::int64_t>& day, const GroupList& groups,
                 const zelv_engine_estimator* estimator, int threads) {
  std::size_t cells = 0;
  for (std::int64_t g = 0; g < groups.size(); ++g) {
    cells += groups.group(g).size() * groups.group(g).size();
  }
  Result out;
  out.covariance.assign(cells, -7.0);
  out.points.assign(static_cast<std::size_t>(groups.size()), -7);
  const zelv_engine_series_set view = day.view();
  out.status = zelv_engine_groups_covariance(&view, groups.size(), groups.starts.data(),
                                             groups.members.data(), estimator, threads,
                                             out.covariance.data(), out.points.data(), nullptr);
  return out;
}

Result pairwise_by(OwnedSeriesSet<std::int64_t>& day, const zelv_engine_estimator* estimator,
                   int threads) {
  const auto cells = static_cast<std::size_t>(day.size() * day.size());
  Result out;
  out.covariance.assign(cells, -7.0);
  out.points.assign(cells, -7);
  const zelv_engine_series_set view = day.view();
  out.status = zelv_engine_pairwise_covariance(&view, estimator, threads, out.covariance.data(),
                                               out.points.data(), nullptr);
  return out;
}

// A seeded random day of up to `max_series` series, random groups of it and a random estimator;
// the seed is printed with the estimator.
struct Case {
  OwnedSeriesSet<std::int64_t> day;
  GroupList groups;
  zelv_engine_estimator estimator{};
  std::string what;
};

Case random_case(std::uint64_t index, std::int64_t max_series) {
  const std::uint64_t seed = random_layout::case_seed(index);
  Rng rng(seed);
  Case out;
  out.day = random_day(rng, max_series);
  out.groups = groups_harness::random_groups(rng, out.day.lengths);
  out.estimator = random_estimator(rng);
  out.what = "seed " + std::to_string(seed) + ", " + describe(out.estimator);
  std::printf("%s\n", out.what.c_str());
  return out;
}

TEST(GroupsEstimators, EachGroupAndPairAgainstTheFormulaOverItsSample) {
  for (std::uint64_t index = 0; index < 150; ++index) {
    Case random = random_case(61000 + index, 7);
    SCOPED_TRACE(random.what);
    OwnedSeriesSet<std::int64_t>& day = random.day;
    const GroupList& groups = random.groups;
    const zelv_engine_estimator& estimator = random.estimator;
    const Result blocks = groups_by(day, groups, &estimator, 2);
    ASSERT_EQ(blocks.status, ZELV_ENGINE_OK);
    std::size_t block = 0;
    for (std::int64_t g = 0; g < groups.size(); ++g) {
      const std::vector<std::int64_t> members = groups.group(g);
      const Reference want = estimate_alone(day, members, estimator);
      EXPECT_EQ(blocks.points[static_cast<std::size_t>(g)], want.points) << "group " << g;
      expect_estimate(blocks.covariance.data() + block, want, 0, members.size() * members.size(),
                      "group " + std::to_string(g));
      block += members.size() * members.size();
    }
    const Result pairs = pairwise_by(day, &estimator, 2);
    ASSERT_EQ(pairs.status, ZELV_ENGINE_OK);
    const auto n = static_cast<std::size_t>(day.size());
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i; j < n; ++j) {
        const std::vector<std::int64_t> members =
            i == j ? std::vector<std::int64_t>{static_cast<std::int64_t>(i)}
                   : std::vector<std::int64_t>{static_cast<std::int64_t>(i),
                                               static_cast<std::int64_t>(j)};
        const Reference want = estimate_alone(day, members, estimator);
        const std::string what = "pair " + std::to_string(i) + ", " + std::to_string(j);
        EXPECT_EQ(pairs.points[(i * n) + j], want.points) << what;
        EXPECT_EQ(pairs.points[(j * n) + i], want.points) << what;
        // C[0][1] of the pair, or the series' own variance on the diagonal.
        const std::size_t cell = i == j ? 0 : 1;
        expect_estimate(&pairs.covariance[(i * n) + j], want, cell, 1, what);
        expect_estimate(&pairs.covariance[(j * n) + i], want, cell, 1, what);
      }
    }
  }
}

TEST(GroupsEstimators, KernelAtBandwidthZeroIsRealizedToTheBit) {
  const zelv_engine_estimator bandwidth_zero = kernel(0, 1);
  const zelv_engine_estimator realized = {ZELV_ENGINE_ESTIMATOR_REALIZED, -1.0, 1, 7, -1, 0};
  for (std::uint64_t index = 0; index < 20; ++index) {
    const std::uint64_t seed = random_layout::case_seed(62000 + index);
    std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng(seed);
    // Prices of 0, below 0 and NaN too: the non-finite cells come out the same.
    OwnedSeriesSet<std::int64_t> day = groups_harness::random_day<std::int64_t>(rng, 8);
    day.view();
    const GroupList groups = groups_harness::random_groups(rng, day.lengths);
    const Result want = groups_by(day, groups, nullptr, 1);
    EXPECT_TRUE(groups_by(day, groups, &bandwidth_zero, 1).same_bits(want));
    // The realized kind reads none of the other fields.
    EXPECT_TRUE(groups_by(day, groups, &realized, 1).same_bits(want));
    EXPECT_TRUE(pairwise_by(day, &bandwidth_zero, 1).same_bits(pairwise_by(day, nullptr, 1)));
    // The C++ interface's estimator, the same code.
    Result cpp = want;
    std::vector<const std::int64_t*> stamps;
    for (const std::vector<std::int64_t>& series : day.stamps) {
      stamps.push_back(series.data());
    }
    const zelv::groups::SeriesSet<std::int64_t> cpp_day{stamps.data(), day.lengths.data(),
                                                        day.value_pointers.data(), day.size()};
    zelv::groups::groups_covariance(cpp_day, zelv::groups::Groups{groups.starts, groups.members},
                                    zelv::groups::KernelParameters(0, 1), 1, cpp.covariance.data(),
                                    cpp.points.data());
    EXPECT_TRUE(cpp.same_bits(want));
  }
}

TEST(GroupsEstimators, TheSameBitsOnAnyNumberOfThreads) {
  for (std::uint64_t index = 0; index < 12; ++index) {
    Case random = random_case(63000 + index, 10);
    SCOPED_TRACE(random.what);
    OwnedSeriesSet<std::int64_t>& day = random.day;
    const GroupList& groups = random.groups;
    const zelv_engine_estimator& estimator = random.estimator;
    const Result blocks = groups_by(day, groups, &estimator, 1);
    const Result pairs = pairwise_by(day, &estimator, 1);
    for (const int threads : {2, 3, 8}) {
      EXPECT_TRUE(groups_by(day, groups, &estimator, threads).same_bits(blocks)) << threads;
      EXPECT_TRUE(pairwise_by(day, &estimator, threads).same_bits(pairs)) << threads;
    }
  }
}

// A pairwise matrix's cell [i, j] is C[0][1] of the group {i, j} (and of {j, i} for [j, i]), and
// [i, i] that of the group {i}, to the bit, by every estimator: the pairwise pass keeps the sums
// of a pair's cross cell alone, a group of two those of its whole matrix. Half the days have
// prices of 0, below 0 and NaN, whose cells must come out alike too.
TEST(GroupsEstimators, PairwiseCellsAreTheirGroupsToTheBit) {
  const auto same_cell = [](double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof(double)) == 0;
  };
  for (std::uint64_t index = 0; index < 60; ++index) {
    const std::uint64_t seed = random_layout::case_seed(64000 + index);
    Rng rng(seed);
    OwnedSeriesSet<std::int64_t> day =
        index % 2 == 0 ? random_day(rng, 6) : groups_harness::random_day<std::int64_t>(rng, 6);
    day.view();
    const zelv_engine_estimator estimator =
        index % 6 == 5 ? zelv_engine_estimator{ZELV_ENGINE_ESTIMATOR_REALIZED, 0.0, 0, 0, 0, 0}
                       : random_estimator(rng);
    const std::string what = "seed " + std::to_string(seed) + ", " + describe(estimator);
    std::printf("%s\n", what.c_str());
    SCOPED_TRACE(what);
    const auto n = static_cast<std::size_t>(day.size());
    GroupList every;
    for (std::size_t i = 0; i < n; ++i) {
      every.add({static_cast<std::int64_t>(i)});
      for (std::size_t j = i + 1; j < n; ++j) {
        every.add({static_cast<std::int64_t>(i), static_cast<std::int64_t>(j)});
        every.add({static_cast<std::int64_t>(j), static_cast<std::int64_t>(i)});
      }
    }
    const Result groups = groups_by(day, every, &estimator, 2);
    const Result pairs = pairwise_by(day, &estimator, 2);
    ASSERT_EQ(groups.status, ZELV_ENGINE_OK);
    ASSERT_EQ(pairs.status, ZELV_ENGINE_OK);
    std::size_t block = 0;
    for (std::int64_t g = 0; g < every.size(); ++g) {
      const std::vector<std::int64_t> members = every.group(g);
      const auto i = static_cast<std::size_t>(members.front());
      const auto j = static_cast<std::size_t>(members.back());
      const double cell = groups.covariance[block + (members.size() == 1 ? 0 : 1)];
      EXPECT_TRUE(same_cell(cell, pairs.covariance[(i * n) + j]))
          << "group " << g << " (" << i << ", " << j << "): " << cell << " against "
          << pairs.covariance[(i * n) + j];
      EXPECT_EQ(groups.points[static_cast<std::size_t>(g)], pairs.points[(i * n) + j]);
      block += members.size() * members.size();
    }
  }
}

TEST(GroupsEstimators, FieldsOutOfRangeAreBadArguments) {
  constexpr std::int64_t most = std::numeric_limits<std::int32_t>::max();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* what;
    zelv_engine_estimator estimator;
  } faults[] = {
      {"an unknown kind", {3, 0.4, 0, 1, 0, 1}},
      {"a negative kind", {-1, 0.4, 0, 1, 0, 1}},
      {"theta 0 with window 0", preaveraged(0.0, 0, 1)},
      {"a negative theta", preaveraged(-0.4, 0, 1)},
      {"theta NaN", preaveraged(nan, 0, 1)},
      {"theta infinite", preaveraged(std::numeric_limits<double>::infinity(), 0, 0)},
      {"window 1", preaveraged(0.4, 1, 1)},
      {"a negative window", preaveraged(0.4, -2, 1)},
      {"a window above the most lags", preaveraged(0.4, most + 1, 1)},
      {"bias correction 2", preaveraged(0.4, 0, 2)},
      {"bias correction -1", preaveraged(0.0, 10, -1)},
      {"a negative bandwidth", kernel(-1, 1)},
      {"jitter 0", kernel(3, 0)},
      {"a bandwidth above the most lags", kernel(most + 1, 1)},
      {"a jitter above the most lags", kernel(0, most + 1)},
  };
  OwnedSeriesSet<std::int64_t> day;
  day.add({1, 2, 3, 4}, {1.0, 2.0, 3.0, 4.0});
  day.add({1, 3, 5}, {1.0, 2.0, 3.0});
  GroupList groups;
  groups.add({0, 1});
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.what);
    const Result blocks = groups_by(day, groups, &fault.estimator, 1);
    EXPECT_EQ(blocks.status, ZELV_ENGINE_BAD_ARGUMENT);
    const Result pairs = pairwise_by(day, &fault.estimator, 1);
    EXPECT_EQ(pairs.status, ZELV_ENGINE_BAD_ARGUMENT);
    for (const Result* result : {&blocks, &pairs}) {
      EXPECT_TRUE(std::all_of(result->covariance.begin(), result->covariance.end(),
                              [](double cell) { return cell == -7.0; }));
      EXPECT_TRUE(std::all_of(result->points.begin(), result->points.end(),
                              [](std::int64_t cell) { return cell == -7; }));
    }
    zelv_engine_where where{5, 5};
    const zelv_engine_series_set view = day.view();
    std::vector<double> covariance(4);
    std::vector<std::int64_t> points(4);
    EXPECT_EQ(zelv_engine_pairwise_covariance(&view, &fault.estimator, 1, covariance.data(),
                                              points.data(), &where),
              ZELV_ENGINE_BAD_ARGUMENT);
    EXPECT_EQ(where.series, -1);
    EXPECT_EQ(where.position, -1);
  }
  // The edges of each range are taken; a bandwidth or window far past any sample gives NaN with
  // the pair's number of refresh points.
  for (const zelv_engine_estimator& edge :
       {preaveraged(0.0, 2, 0), preaveraged(1e-300, 0, 1), preaveraged(0.4, most, 1), kernel(0, 1),
        kernel(most, 1), kernel(0, most)}) {
    SCOPED_TRACE(describe(edge));
    const Result pairs = pairwise_by(day, &edge, 1);
    EXPECT_EQ(pairs.status, ZELV_ENGINE_OK);
    EXPECT_EQ(pairs.points[1], 3);
  }
  const zelv_engine_estimator far = kernel(most, 1);
  const Result pairs = pairwise_by(day, &far, 1);
  EXPECT_TRUE(std::all_of(pairs.covariance.begin(), pairs.covariance.end(),
                          [](double cell) { return std::isnan(cell); }));
}

} // namespace
