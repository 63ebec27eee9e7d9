// What the tests of the batched entries (zelv_engine_groups.h) share: seeded random days of every
// stamp kind, random and nested groups, and the plain reference: each group sampled alone by the
// single-call entry of zelv_engine.h, its covariance summed by a plain loop over that sample.
#ifndef ZELV_TESTS_GROUPS_HARNESS_HPP
#define ZELV_TESTS_GROUPS_HARNESS_HPP

#include "../random_layout.hpp"
#include "zelv.h"
#include "zelv_engine.h"
#include "zelv_engine_groups.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace groups_harness {

using random_layout::Rng;

template <class T>
struct Kind;
template <>
struct Kind<std::int64_t> {
  static constexpr int kind = ZELV_ENGINE_STAMPS_INT64;
  static constexpr auto entry = &zelv_engine_int64;
};
template <>
struct Kind<std::uint64_t> {
  static constexpr int kind = ZELV_ENGINE_STAMPS_UINT64;
  static constexpr auto entry = &zelv_engine_uint64;
};
template <>
struct Kind<double> {
  static constexpr int kind = ZELV_ENGINE_STAMPS_DOUBLE;
  static constexpr auto entry = &zelv_engine_double;
};
template <>
struct Kind<std::int32_t> {
  static constexpr int kind = ZELV_ENGINE_STAMPS_INT32;
  static constexpr auto entry = &zelv_engine_int32;
};

// A day of series with their prices, and the pointer tables the C entries take.
template <class T>
struct OwnedSeriesSet {
  std::vector<std::vector<T>> stamps;
  std::vector<std::vector<double>> values;
  std::vector<const void*> stamp_pointers;
  std::vector<const double*> value_pointers;
  std::vector<std::int64_t> lengths;

  void add(std::vector<T> series_stamps, std::vector<double> series_values) {
    stamps.push_back(std::move(series_stamps));
    values.push_back(std::move(series_values));
  }

  [[nodiscard]] std::int64_t size() const { return static_cast<std::int64_t>(stamps.size()); }

  // The C view; valid while the day is not changed.
  zelv_engine_series_set view() {
    stamp_pointers.clear();
    value_pointers.clear();
    lengths.clear();
    for (std::size_t s = 0; s < stamps.size(); ++s) {
      stamp_pointers.push_back(stamps[s].data());
      value_pointers.push_back(values[s].data());
      lengths.push_back(static_cast<std::int64_t>(stamps[s].size()));
    }
    return {Kind<T>::kind, size(), stamp_pointers.data(), lengths.data(), value_pointers.data()};
  }
};

// `length` ascending stamps at a random rate: ties when the steps may be 0, negative stamps for
// signed kinds (before the floor of 0 of the first refresh time).
template <class T>
std::vector<T> random_stamps(Rng& rng, std::int64_t length, std::int64_t max_step, bool ties) {
  std::vector<T> stamps;
  std::int64_t stamp = std::is_signed_v<T> ? rng.between(-20, 20) : rng.between(0, 20);
  for (std::int64_t i = 0; i < length; ++i) {
    stamps.push_back(static_cast<T>(stamp));
    stamp += rng.between(ties ? 0 : 1, max_step);
  }
  return stamps;
}

// A random walk of prices that often repeats a price; if `faulty`, now and then a price log has
// no finite value for (0, below 0, NaN).
inline std::vector<double> random_prices(Rng& rng, std::size_t length, bool faulty) {
  std::vector<double> prices;
  double price = 100.0;
  for (std::size_t i = 0; i < length; ++i) {
    if (rng.chance(70)) {
      price *= 1.0 + (static_cast<double>(rng.between(-1000, 1000)) * 1e-5);
    }
    double value = price;
    if (faulty && rng.chance(3)) {
      const std::array<double, 3> faults = {0.0, -price, std::numeric_limits<double>::quiet_NaN()};
      value = faults[static_cast<std::size_t>(rng.between(0, 2))];
    }
    prices.push_back(value);
  }
  return prices;
}

// A day of 1 to `max_series` series: one-tick series, series with many ties, and rates far apart
// (a step of up to 3 next to one of up to 300), some long enough for many chunks of refresh
// points.
template <class T>
OwnedSeriesSet<T> random_day(Rng& rng, std::int64_t max_series) {
  OwnedSeriesSet<T> day;
  const std::int64_t n = rng.between(1, max_series);
  const bool faulty_prices = rng.chance(10);
  for (std::int64_t s = 0; s < n; ++s) {
    const std::int64_t length = rng.chance(10)   ? 1
                                : rng.chance(30) ? rng.between(500, 3000)
                                                 : rng.between(1, 60);
    const std::int64_t max_step = rng.chance(50) ? 3 : 300;
    std::vector<T> stamps = random_stamps<T>(rng, length, max_step, rng.chance(40));
    std::vector<double> prices = random_prices(rng, stamps.size(), faulty_prices);
    day.add(std::move(stamps), std::move(prices));
  }
  return day;
}

// Groups in compressed rows.
struct GroupList {
  std::vector<std::int64_t> starts{0};
  std::vector<std::int64_t> members;

  void add(const std::vector<std::int64_t>& group) {
    members.insert(members.end(), group.begin(), group.end());
    starts.push_back(static_cast<std::int64_t>(members.size()));
  }
  [[nodiscard]] std::int64_t size() const { return static_cast<std::int64_t>(starts.size()) - 1; }
  [[nodiscard]] std::vector<std::int64_t> group(std::int64_t g) const {
    return {members.begin() + starts[static_cast<std::size_t>(g)],
            members.begin() + starts[static_cast<std::size_t>(g) + 1]};
  }
};

// Nested blocks ordered by tick count: the most traded series first, block k its k + 1 most
// traded series.
inline GroupList nested_blocks(const std::vector<std::int64_t>& lengths) {
  std::vector<std::int64_t> order(lengths.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
    return lengths[static_cast<std::size_t>(a)] > lengths[static_cast<std::size_t>(b)];
  });
  GroupList blocks;
  for (std::size_t k = 1; k <= order.size(); ++k) {
    blocks.add({order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k)});
  }
  return blocks;
}

// Random groups of the n series, in random order, with a repeated member now and then; nested
// blocks half of the time.
inline GroupList random_groups(Rng& rng, const std::vector<std::int64_t>& lengths) {
  const auto n = static_cast<std::int64_t>(lengths.size());
  if (rng.chance(50)) {
    return nested_blocks(lengths);
  }
  GroupList groups;
  const std::int64_t ngroups = rng.between(1, 12);
  for (std::int64_t g = 0; g < ngroups; ++g) {
    std::vector<std::int64_t> group;
    const std::int64_t m = rng.between(1, std::min<std::int64_t>(n, 10));
    for (std::int64_t i = 0; i < m; ++i) {
      group.push_back(rng.between(0, n - 1));
    }
    groups.add(group);
  }
  return groups;
}

// One group sampled alone by zelv_engine.h's entry for T: refresh times and counts (member i's
// count at point k at counts[i * npoints + k]).
template <class T>
struct Sample {
  std::int64_t npoints = 0;
  std::vector<T> refresh;
  std::vector<std::int32_t> counts;
};

template <class T>
Sample<T> sample_alone(const OwnedSeriesSet<T>& day, const std::vector<std::int64_t>& members,
                       std::int64_t maxpoints) {
  std::vector<const T*> series;
  std::vector<std::int64_t> lengths;
  for (const std::int64_t s : members) {
    series.push_back(day.stamps[static_cast<std::size_t>(s)].data());
    lengths.push_back(static_cast<std::int64_t>(day.stamps[static_cast<std::size_t>(s)].size()));
  }
  const auto m = static_cast<std::int64_t>(members.size());
  Sample<T> out;
  out.refresh.resize(static_cast<std::size_t>(std::max<std::int64_t>(maxpoints, 1)));
  out.counts.resize(static_cast<std::size_t>(std::max<std::int64_t>(m * maxpoints, 1)));
  const int status = Kind<T>::entry(m, series.data(), lengths.data(), maxpoints, out.refresh.data(),
                                    out.counts.data(), &out.npoints, nullptr);
  if (status != ZELV_ENGINE_OK) {
    out.npoints = -1;
  }
  return out;
}

template <class T>
std::int64_t shortest(const OwnedSeriesSet<T>& day, const std::vector<std::int64_t>& members) {
  std::int64_t length = std::numeric_limits<std::int64_t>::max();
  for (const std::int64_t s : members) {
    length =
        std::min(length, static_cast<std::int64_t>(day.stamps[static_cast<std::size_t>(s)].size()));
  }
  return length;
}

// The reference covariance of one group: sampled alone, then r = diff of log prices and the sums
// of products, point after point, row-major m x m. NaN below two points.
template <class T>
std::vector<double> covariance_alone(const OwnedSeriesSet<T>& day,
                                     const std::vector<std::int64_t>& members,
                                     std::int64_t* points) {
  const std::int64_t room = shortest(day, members);
  const Sample<T> sample = sample_alone(day, members, room);
  const std::size_t m = members.size();
  *points = sample.npoints;
  std::vector<double> sums(m * m, 0.0);
  if (sample.npoints < 2) {
    std::fill(sums.begin(), sums.end(), std::numeric_limits<double>::quiet_NaN());
    return sums;
  }
  auto log_price = [&](std::size_t i, std::int64_t k) {
    const auto& values = day.values[static_cast<std::size_t>(members[i])];
    const std::int32_t count =
        sample.counts[i * static_cast<std::size_t>(room) + static_cast<std::size_t>(k)];
    return std::log(values[static_cast<std::size_t>(count) - 1]);
  };
  std::vector<double> returns(m);
  for (std::int64_t k = 1; k < sample.npoints; ++k) {
    for (std::size_t i = 0; i < m; ++i) {
      returns[i] = log_price(i, k) - log_price(i, k - 1);
    }
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t j = 0; j < m; ++j) {
        sums[i * m + j] += returns[i] * returns[j];
      }
    }
  }
  return sums;
}

// Whether a equals the reference b to 1e-12 relative: NaN for NaN, an infinity for the same one.
inline bool close(double a, double b) {
  if (std::isnan(b) || std::isinf(b)) {
    return std::isnan(b) ? std::isnan(a) : a == b;
  }
  return std::abs(a - b) <= 1e-12 * std::abs(b) || a == b;
}

} // namespace groups_harness

#endif // ZELV_TESTS_GROUPS_HARNESS_HPP
