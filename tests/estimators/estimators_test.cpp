// The streaming states of zelv/estimators.hpp against the direct transcriptions of direct.hpp on
// seeded random paths (1, 2 and 5 series, 1 to 20,000 points, with noise and ties), to 1e-12 of
// the realized matrix's largest entry; the rounding of the pre-averaging's running sums on a path
// of 10^6 points; the NaN rules at their thresholds; every parameter error; non-finite prices;
// and a state reused for another sample.
#include "direct.hpp"
#include "paths.hpp"

#include "zelv/estimators.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zelv::groups::KernelCovariance;
using zelv::groups::KernelParameters;
using zelv::groups::PreaveragedCovariance;
using zelv::groups::PreaveragedParameters;

constexpr double tolerance = 1e-12;

void expect_near(const std::vector<double>& got, const direct::Matrix& want,
                 const direct::Path& path) {
  const long double scale = paths::scale_of(path, want);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t cell = 0; cell < got.size(); ++cell) {
    EXPECT_LE(std::fabs(static_cast<long double>(got[cell]) - want[cell]), tolerance * scale)
        << "cell " << cell << ": " << got[cell] << " against " << static_cast<double>(want[cell])
        << ", scale " << static_cast<double>(scale);
  }
}

bool all_nan(const std::vector<double>& cells) {
  return std::all_of(cells.begin(), cells.end(), [](double cell) { return std::isnan(cell); });
}

// A path with no point has 2 series.
std::size_t series_in(const direct::Path& path) {
  return path.empty() ? 2 : path[0].size();
}

// The state for a path of `series` series: fixed for 1 and 2 (the pair's hot path), else dynamic;
// `dynamic` forces the dynamic one.
template <class Run>
void with_kernel(std::size_t series, bool dynamic, const KernelParameters& parameters, Run run) {
  if (series == 1 && !dynamic) {
    KernelCovariance<1> state(parameters);
    run(state);
  } else if (series == 2 && !dynamic) {
    KernelCovariance<2> state(parameters);
    run(state);
  } else {
    KernelCovariance<> state(parameters, series);
    run(state);
  }
}

template <class Run>
void with_preaveraged(std::size_t series, bool dynamic, const PreaveragedParameters& parameters,
                      std::optional<std::int64_t> returns, Run run) {
  if (series == 1 && !dynamic) {
    PreaveragedCovariance<1> state(parameters, returns);
    run(state);
  } else if (series == 2 && !dynamic) {
    PreaveragedCovariance<2> state(parameters, returns);
    run(state);
  } else {
    PreaveragedCovariance<> state(parameters, returns, series);
    run(state);
  }
}

std::vector<double> kernel_of(const direct::Path& path, const KernelParameters& parameters,
                              bool dynamic = false) {
  std::vector<double> out;
  with_kernel(series_in(path), dynamic, parameters,
              [&](auto& state) { out = paths::streamed(state, path); });
  return out;
}

std::vector<double> preaveraged_of(const direct::Path& path,
                                   const PreaveragedParameters& parameters, bool dynamic = false) {
  std::vector<double> out;
  const auto returns = static_cast<std::int64_t>(path.size()) - 1;
  with_preaveraged(series_in(path), dynamic, parameters, returns,
                   [&](auto& state) { out = paths::streamed(state, path); });
  return out;
}

// A random sample's shape: 1, 2 or 5 series, 1 to 20,000 points (log-uniform), noise or none,
// ties or none.
paths::Shape random_shape(paths::Rng& rng) {
  paths::Shape shape;
  const std::size_t choices[] = {1, 2, 5};
  shape.series = choices[rng.between(0, 2)];
  shape.points = static_cast<std::int64_t>(std::exp(paths::uniform(rng) * std::log(20000.0)));
  shape.noise = rng.chance(60) ? 1e-3 * paths::uniform(rng) : 0.0;
  shape.ties = rng.chance(50) ? static_cast<int>(rng.between(1, 60)) : 0;
  return shape;
}

std::string describe(const paths::Shape& shape) {
  return std::to_string(shape.series) + " series, " + std::to_string(shape.points) +
         " points, noise " + std::to_string(shape.noise) + ", ties " + std::to_string(shape.ties) +
         "%";
}

TEST(EstimatorsTest, KernelMatchesDirectTranscription) {
  for (std::uint64_t index = 0; index < 60; ++index) {
    paths::Rng rng(paths::seed_of(41000 + index, "kernel against its transcription"));
    const paths::Shape shape = random_shape(rng);
    const KernelParameters parameters(rng.between(0, 25), rng.chance(50) ? 1 : rng.between(2, 5));
    SCOPED_TRACE(describe(shape) + ", H " + std::to_string(parameters.bandwidth()) + ", m " +
                 std::to_string(parameters.jitter()) + ", seed " +
                 std::to_string(random_layout::case_seed(41000 + index)));
    const direct::Path path = paths::random_path(rng, shape);
    const std::vector<double> got = kernel_of(path, parameters);
    if (shape.points < parameters.fewest_points()) {
      EXPECT_TRUE(all_nan(got));
      continue;
    }
    expect_near(got, direct::kernel(path, parameters.bandwidth(), parameters.jitter()), path);
    if (shape.series <= 2) {
      // The fixed and the dynamic state do the same arithmetic.
      const std::vector<double> dynamic = kernel_of(path, parameters, true);
      EXPECT_EQ(std::memcmp(got.data(), dynamic.data(), got.size() * sizeof(double)), 0);
    }
  }
}

TEST(EstimatorsTest, PreaveragedMatchesDirectTranscription) {
  for (std::uint64_t index = 0; index < 60; ++index) {
    paths::Rng rng(paths::seed_of(42000 + index, "preaveraged against its transcription"));
    const paths::Shape shape = random_shape(rng);
    const bool bias = rng.chance(70);
    std::optional<double> theta;
    std::optional<std::int64_t> window;
    switch (rng.between(0, 2)) {
    case 0:
      break; // theta 0.4
    case 1:
      theta = 0.1 + (2.0 * paths::uniform(rng));
      break;
    default:
      window = rng.between(2, 60);
    }
    const PreaveragedParameters parameters(theta, window, bias);
    const std::int64_t n = shape.points - 1;
    const std::int64_t k = parameters.window(n);
    SCOPED_TRACE(describe(shape) + ", K " + std::to_string(k) + ", bias " + std::to_string(bias) +
                 ", seed " + std::to_string(random_layout::case_seed(42000 + index)));
    const direct::Path path = paths::random_path(rng, shape);
    const std::vector<double> got = preaveraged_of(path, parameters);
    if (k < 2 || n < k - 1) {
      EXPECT_TRUE(all_nan(got));
      continue;
    }
    expect_near(got, direct::preaveraged(path, k, parameters.theta(n), bias), path);
    if (shape.series <= 2) {
      const std::vector<double> dynamic = preaveraged_of(path, parameters, true);
      EXPECT_EQ(std::memcmp(got.data(), dynamic.data(), got.size() * sizeof(double)), 0);
    }
  }
}

// The window and theta of a sample of n returns, by the formulas: ceil(theta sqrt(n)) with the
// bias correction, ceil(theta n^0.6) without, capped at n + 2; theta = K / sqrt(n) for a given
// window.
TEST(EstimatorsTest, WindowAndThetaOfASample) {
  struct Case {
    std::optional<double> theta;
    std::optional<std::int64_t> window;
    bool bias;
    std::int64_t returns;
    std::int64_t want_window;
    double want_theta;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, true, 0, 0, 0.4},
      {std::nullopt, std::nullopt, true, 6, 1, 0.4}, // 0.4 sqrt(6) = 0.98
      {std::nullopt, std::nullopt, true, 7, 2, 0.4}, // 1.06
      {std::nullopt, std::nullopt, true, 10000, 40, 0.4},
      {std::nullopt, std::nullopt, true, 10001, 41, 0.4},
      {0.5, std::nullopt, true, 16, 2, 0.5},       // exactly 2
      {0.4, std::nullopt, false, 10000, 101, 0.4}, // 0.4 * 10000^0.6 = 100.5
      {1e300, std::nullopt, true, 5, 7, 1e300},    // capped at n + 2
      {std::nullopt, 10, true, 25, 10, 2.0},       // 10 / sqrt(25)
      {std::nullopt, 10, false, 32, 10, 1.25},     // 10 / 32^0.6 = 10 / 8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("returns " + std::to_string(c.returns));
    const PreaveragedParameters parameters(c.theta, c.window, c.bias);
    EXPECT_EQ(parameters.window(c.returns), c.want_window);
    EXPECT_DOUBLE_EQ(parameters.theta(c.returns), c.want_theta);
  }
}

// NaN exactly below each threshold and a matrix at it: the kernel needs H + 2m points, the
// pre-averaging a window of at least 2 and n >= K - 1 returns.
TEST(EstimatorsTest, NanBelowEachThreshold) {
  struct Case {
    const char* what;
    std::function<std::vector<double>(const direct::Path&)> estimate;
    std::int64_t fewest_points;
  };
  const auto kernel = [](std::int64_t bandwidth, std::int64_t jitter) {
    return [=](const direct::Path& path) {
      return kernel_of(path, KernelParameters(bandwidth, jitter));
    };
  };
  const auto preaveraged = [](std::optional<double> theta, std::optional<std::int64_t> window,
                              bool bias) {
    return [=](const direct::Path& path) {
      return preaveraged_of(path, PreaveragedParameters(theta, window, bias));
    };
  };
  const Case cases[] = {
      {"realized", kernel(0, 1), 2},
      {"kernel H 1", kernel(1, 1), 3},
      {"kernel H 10", kernel(10, 1), 12},
      {"kernel m 2", kernel(0, 2), 4},
      {"kernel H 3 m 3", kernel(3, 3), 9},
      {"theta 0.4: K >= 2 from n = 7", preaveraged(std::nullopt, std::nullopt, true), 8},
      {"theta 0.4 no bias: 0.4 n^0.6 > 1 from n = 5", preaveraged(0.4, std::nullopt, false), 6},
      // theta 3: K = ceil(3 sqrt(n)) is 8 for n = 7, 8 for n = 6 (> n + 1); 9 for n = 8.
      {"theta 3: n >= K - 1 from n = 7", preaveraged(3.0, std::nullopt, true), 8},
      {"window 2", preaveraged(std::nullopt, 2, true), 2},
      {"window 10", preaveraged(std::nullopt, 10, true), 10},
      {"window 11 no bias", preaveraged(std::nullopt, 11, false), 11},
  };
  paths::Rng rng(paths::seed_of(43000, "NaN thresholds"));
  const direct::Path longest = paths::random_path(rng, {.series = 2, .points = 40, .noise = 1e-4});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A sample has at least its first refresh point.
    for (std::int64_t points = 1; points <= c.fewest_points + 2; ++points) {
      SCOPED_TRACE("points " + std::to_string(points));
      const direct::Path path(longest.begin(), longest.begin() + points);
      const std::vector<double> got = c.estimate(path);
      if (points < c.fewest_points) {
        EXPECT_TRUE(all_nan(got));
      } else {
        EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](double v) { return std::isfinite(v); }));
      }
    }
  }
}

// Each parameter out of range, and each call outside its preconditions, throws what it says.
TEST(EstimatorsTest, ParameterErrors) {
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  constexpr std::int64_t too_many = zelv::groups::most_lags + 1;
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  const auto pre = [](std::optional<double> theta, std::optional<std::int64_t> window) {
    return [=] { static_cast<void>(PreaveragedParameters(theta, window)); };
  };
  const Case cases[] = {
      {"theta 0", pre(0.0, std::nullopt), "theta must be positive and finite"},
      {"theta -1", pre(-1.0, std::nullopt), "theta must be positive and finite"},
      {"theta NaN", pre(nan, std::nullopt), "theta must be positive and finite"},
      {"theta inf", pre(inf, std::nullopt), "theta must be positive and finite"},
      {"window 1", pre(std::nullopt, 1), "the window must be from 2"},
      {"window -3", pre(std::nullopt, -3), "the window must be from 2"},
      {"window too large", pre(std::nullopt, too_many), "the window must be from 2"},
      {"theta and window", pre(0.4, 10), "not both"},
      {"bandwidth -1", [] { static_cast<void>(KernelParameters(-1)); },
       "the bandwidth must be from 0"},
      {"bandwidth too large", [] { static_cast<void>(KernelParameters(too_many)); },
       "the bandwidth must be from 0"},
      {"jitter 0", [] { static_cast<void>(KernelParameters(5, 0)); }, "the jitter must be from 1"},
      {"jitter too large", [] { static_cast<void>(KernelParameters(5, too_many)); },
       "the jitter must be from 1"},
      {"no series", [] { static_cast<void>(KernelCovariance<>(KernelParameters(1), 0)); },
       "number of series"},
      {"fixed series mismatch",
       [] { static_cast<void>(KernelCovariance<2>(KernelParameters(1), 3)); }, "number of series"},
      {"theta without returns",
       [] { static_cast<void>(PreaveragedCovariance<2>(PreaveragedParameters(), std::nullopt)); },
       "needs the sample's returns"},
      {"negative returns",
       [] { static_cast<void>(PreaveragedCovariance<2>(PreaveragedParameters(), -1)); },
       "cannot be negative"},
      {"kernel: a point of the wrong size",
       [] {
         KernelCovariance<> state(KernelParameters(1), 3);
         const std::vector<double> point(2, 0.0);
         state.add(point);
       },
       "one log price per series"},
      {"preaveraged: a point of the wrong size",
       [] {
         PreaveragedCovariance<> state(PreaveragedParameters(), 10, 3);
         const std::vector<double> point(4, 0.0);
         state.add(point);
       },
       "one log price per series"},
      {"kernel: the wrong output size",
       [] {
         const KernelCovariance<2> state(KernelParameters(1));
         std::vector<double> out(3);
         state.finish(out);
       },
       "the covariance needs 4 cells"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

// A window from theta is set for the count of returns the state starts with: a sample of another
// length is the caller's fault, which finish() reports rather than giving a matrix for the wrong
// window.
TEST(EstimatorsTest, SampleOfAnotherLengthThanItsWindowWasSetFor) {
  paths::Rng rng(paths::seed_of(44000, "a window from theta set for another sample length"));
  const direct::Path path = paths::random_path(rng, {.series = 2, .points = 101});
  for (const std::int64_t returns : {99, 101}) {
    PreaveragedCovariance<2> state(PreaveragedParameters(), returns);
    EXPECT_THROW(paths::streamed(state, path), std::logic_error) << returns;
  }
  PreaveragedCovariance<2> state(PreaveragedParameters(), 100);
  EXPECT_NO_THROW(paths::streamed(state, path));
}

// The running sums' rounding on 10^6 points. Returns of log prices that stay within one binade
// are multiples of its ulp, and sums of a few of them are exact: the running sums only round
// where the log prices have finer ulps, near 0. So the path trends from -1 to 1 (a price from
// 0.37 to 2.7), with noise and ties. Here the results stay within 1.7e-14 and 2.3e-15 of the
// scale; without the sums' recomputation every K points, they drift to 0.9e-12 and 2.5e-12.
TEST(EstimatorsTest, RunningSumsDoNotDriftOnALongPath) {
  paths::Rng rng(paths::seed_of(45000, "10^6 points for the running sums' rounding"));
  const direct::Path path = paths::random_path(rng, {.series = 2,
                                                     .points = 1000001,
                                                     .level = -1.0,
                                                     .volatility = 1e-4,
                                                     .noise = 1e-4,
                                                     .drift = 2e-6,
                                                     .ties = 20});
  for (const std::int64_t window : {7, 32}) {
    SCOPED_TRACE("window " + std::to_string(window));
    const PreaveragedParameters parameters(std::nullopt, window, true);
    const std::int64_t n = static_cast<std::int64_t>(path.size()) - 1;
    expect_near(preaveraged_of(path, parameters),
                direct::preaveraged(path, window, parameters.theta(n), true), path);
  }
}

// A non-finite log price is no error: its series' row and column are not finite, and every other
// cell is what the other series alone give, bit for bit.
TEST(EstimatorsTest, NonFiniteLogPriceSpoilsOnlyItsSeries) {
  paths::Rng rng(paths::seed_of(46000, "non-finite log prices"));
  const direct::Path clean = paths::random_path(rng, {.series = 3, .points = 300, .noise = 1e-4});
  const std::vector<double> bad_values = {std::numeric_limits<double>::quiet_NaN(),
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity()};
  using Estimate = std::function<std::vector<double>(const direct::Path&)>;
  const std::vector<std::pair<const char*, Estimate>> estimators = {
      {"realized", [](const direct::Path& p) { return kernel_of(p, KernelParameters(0)); }},
      {"kernel", [](const direct::Path& p) { return kernel_of(p, KernelParameters(6, 2)); }},
      {"preaveraged",
       [](const direct::Path& p) { return preaveraged_of(p, PreaveragedParameters()); }},
      {"preaveraged, window 5",
       [](const direct::Path& p) {
         return preaveraged_of(p, PreaveragedParameters(std::nullopt, 5, false));
       }},
  };
  // Series 1 without its bad price: series 0 and 2 alone.
  direct::Path others;
  for (const std::vector<double>& point : clean) {
    others.push_back({point[0], point[2]});
  }
  for (const auto& [name, estimate] : estimators) {
    const std::vector<double> want = estimate(others);
    for (const double bad : bad_values) {
      for (const std::size_t at :
           {std::size_t{0}, std::size_t{1}, std::size_t{150}, clean.size() - 1}) {
        SCOPED_TRACE(std::string(name) + ", " + std::to_string(bad) + " at " + std::to_string(at));
        direct::Path path = clean;
        path[at][1] = bad;
        const std::vector<double> got = estimate(path);
        for (std::size_t a = 0; a < 3; ++a) {
          EXPECT_FALSE(std::isfinite(got[(a * 3) + 1])) << a;
          EXPECT_FALSE(std::isfinite(got[3 + a])) << a;
        }
        const std::size_t corners[][2] = {{0, 0}, {0, 2}, {2, 0}, {2, 2}};
        for (const auto& corner : corners) {
          const double cell = got[(corner[0] * 3) + corner[1]];
          const double alone = want[(corner[0] / 2 * 2) + (corner[1] / 2)];
          EXPECT_EQ(std::memcmp(&cell, &alone, sizeof(double)), 0) << cell << " " << alone;
        }
      }
    }
  }
}

// A state restarted for another sample gives the same bits as a new one: nothing of the first
// sample (its jitter's first prices, its held prices and returns, its sums) is left over.
TEST(EstimatorsTest, RestartedStateForgetsTheSampleBefore) {
  paths::Rng rng(paths::seed_of(47000, "a state reused"));
  const direct::Path first = paths::random_path(rng, {.series = 2, .points = 500, .noise = 1e-3});
  const direct::Path second = paths::random_path(rng, {.series = 2, .points = 300, .ties = 30});
  const auto same_bits = [](const std::vector<double>& a, const std::vector<double>& b) {
    return std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
  };
  for (const KernelParameters& parameters :
       {KernelParameters(0), KernelParameters(7), KernelParameters(4, 3)}) {
    KernelCovariance<2> state(parameters);
    paths::streamed(state, first);
    state.restart();
    EXPECT_TRUE(same_bits(paths::streamed(state, second), kernel_of(second, parameters)));
  }
  for (const std::optional<std::int64_t> window : {std::optional<std::int64_t>(), {9}}) {
    const PreaveragedParameters parameters(std::nullopt, window, true);
    PreaveragedCovariance<2> state(parameters, 499);
    paths::streamed(state, first);
    state.restart(299);
    EXPECT_TRUE(same_bits(paths::streamed(state, second), preaveraged_of(second, parameters)));
  }
}

} // namespace
