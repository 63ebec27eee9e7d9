// The realized kernel at bandwidth 0 and jitter 1 against the groups engine's realized
// covariance (zelv_groups.hpp), bit for bit: a day of d series that all tick at the same stamps,
// so that every stamp is a refresh point, through the engine's pair loop (2 series) and its
// chunked loop (1 and 5 series, past a chunk's 512 points), with prices that repeat (zero
// returns) and prices of 0 or below (non-finite logs).
#include "paths.hpp"

#include "zelv/estimators.hpp"
#include "zelv_groups.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

using zelv::groups::KernelCovariance;
using zelv::groups::KernelParameters;

// Bit for bit, except that a NaN matches any NaN: which NaN an operation on NaNs gives (its sign)
// depends on the order the compiler puts the operands in.
bool same_bits(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof(double)) == 0;
}

// The engine's realized covariance of `prices` (prices[a][t], series a at stamp t, every series
// ticking at every stamp) as one group.
std::vector<double> engine_realized(const std::vector<std::vector<double>>& prices) {
  const std::size_t d = prices.size();
  const std::size_t points = prices[0].size();
  std::vector<std::int64_t> stamps(points);
  for (std::size_t t = 0; t < points; ++t) {
    stamps[t] = static_cast<std::int64_t>(t);
  }
  std::vector<const std::int64_t*> stamp_pointers(d, stamps.data());
  std::vector<std::int64_t> lengths(d, static_cast<std::int64_t>(points));
  std::vector<const double*> value_pointers;
  for (const std::vector<double>& series : prices) {
    value_pointers.push_back(series.data());
  }
  const zelv::groups::SeriesSet<std::int64_t> day{
      stamp_pointers.data(), lengths.data(), value_pointers.data(), static_cast<std::int64_t>(d)};
  const std::vector<std::int64_t> starts = {0, static_cast<std::int64_t>(d)};
  std::vector<std::int64_t> members(d);
  for (std::size_t a = 0; a < d; ++a) {
    members[a] = static_cast<std::int64_t>(a);
  }
  const zelv::groups::Groups groups{starts, members};
  std::vector<double> covariance(d * d);
  std::int64_t npoints = 0;
  zelv::groups::groups_covariance(day, groups, 1, covariance.data(), &npoints);
  EXPECT_EQ(npoints, static_cast<std::int64_t>(points));
  return covariance;
}

// The kernel state at H = 0, m = 1 fed the logs of the same prices.
template <std::size_t Series>
std::vector<double> streamed_realized(const std::vector<std::vector<double>>& prices) {
  const std::size_t d = prices.size();
  KernelCovariance<Series> state(KernelParameters(0, 1), d);
  std::vector<double> point(d);
  for (std::size_t t = 0; t < prices[0].size(); ++t) {
    for (std::size_t a = 0; a < d; ++a) {
      point[a] = std::log(prices[a][t]);
    }
    state.add(std::span<const double, Series>(point.data(), d));
  }
  std::vector<double> out(d * d);
  state.finish(out);
  return out;
}

TEST(RealizedBitsTest, BandwidthZeroIsTheEnginesRealizedCovariance) {
  for (std::uint64_t index = 0; index < 40; ++index) {
    paths::Rng rng(paths::seed_of(48000 + index, "realized bits against the engine"));
    const std::size_t choices[] = {1, 2, 5};
    paths::Shape shape;
    shape.series = choices[index % 3];
    shape.points = rng.between(1, 1500);
    shape.noise = 1e-3;
    shape.ties = static_cast<int>(rng.between(0, 50));
    const bool faulty = index % 4 == 3;
    SCOPED_TRACE(std::to_string(shape.series) + " series, " + std::to_string(shape.points) +
                 " points" + (faulty ? ", prices of 0 or below" : "") + ", seed " +
                 std::to_string(random_layout::case_seed(48000 + index)));
    const direct::Path path = paths::random_path(rng, shape);
    std::vector<std::vector<double>> prices(shape.series);
    for (const std::vector<double>& point : path) {
      for (std::size_t a = 0; a < shape.series; ++a) {
        prices[a].push_back(std::exp(point[a]));
      }
    }
    if (faulty) {
      const std::size_t a = static_cast<std::size_t>(rng.between(0, 4)) % shape.series;
      const auto t = static_cast<std::size_t>(rng.between(0, shape.points - 1));
      prices[a][t] = rng.chance(50) ? 0.0 : -1.0;
    }
    const std::vector<double> want = engine_realized(prices);
    std::vector<std::vector<double>> got = {streamed_realized<std::dynamic_extent>(prices)};
    if (shape.series == 1) {
      got.push_back(streamed_realized<1>(prices));
    } else if (shape.series == 2) {
      got.push_back(streamed_realized<2>(prices));
    }
    for (const std::vector<double>& state : got) {
      for (std::size_t cell = 0; cell < want.size(); ++cell) {
        EXPECT_TRUE(same_bits(state[cell], want[cell]))
            << "cell " << cell << ": " << state[cell] << " against " << want[cell];
      }
    }
  }
}

} // namespace
