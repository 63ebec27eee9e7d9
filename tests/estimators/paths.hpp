// Seeded random refresh-time samples of log prices for the estimators' tests, and the streaming
// states fed with them. The draws are written out (splitmix64, Box-Muller), so a seed names the
// same path everywhere.
#ifndef ZELV_TESTS_ESTIMATORS_PATHS_HPP
#define ZELV_TESTS_ESTIMATORS_PATHS_HPP

#include "direct.hpp"
#include "random_layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <span>
#include <vector>

namespace paths {

using random_layout::Rng;

// The seed of case `index` of a test, printed with what it draws.
inline std::uint64_t seed_of(std::uint64_t index, const char* what) {
  const std::uint64_t seed = random_layout::case_seed(index);
  std::printf("seed %llu: %s\n", static_cast<unsigned long long>(seed), what);
  return seed;
}

// A number in (0, 1).
inline double uniform(Rng& rng) {
  return (static_cast<double>(rng.next() >> 11U) + 0.5) * 0x1.0p-53;
}

inline double normal(Rng& rng) {
  return std::sqrt(-2.0 * std::log(uniform(rng))) * std::cos(2.0 * std::numbers::pi * uniform(rng));
}

struct Shape {
  std::size_t series = 2;
  std::int64_t points = 100; // N + 1
  double level = 4.6;        // the first efficient log price, about log(100)
  double volatility = 1e-3;  // of the efficient price, per point
  double noise = 0.0;        // of the microstructure noise, per point
  double drift = 0.0;        // of the efficient price, per point
  int ties = 0;              // the percent of points at which a series' price stays as it was
};

// Log prices from `level`: an efficient price whose steps share a common factor (correlation
// 0.5), plus independent noise; at `ties` percent of the points a series repeats its last price.
inline direct::Path random_path(Rng& rng, const Shape& shape) {
  direct::Path path;
  std::vector<double> efficient(shape.series, shape.level);
  std::vector<double> observed(shape.series);
  for (std::int64_t t = 0; t < shape.points; ++t) {
    const double common = normal(rng);
    for (std::size_t a = 0; a < shape.series; ++a) {
      efficient[a] += shape.drift + shape.volatility * ((0.5 * common) + (0.85 * normal(rng)));
      if (t == 0 || !rng.chance(shape.ties)) {
        observed[a] = efficient[a] + (shape.noise * normal(rng));
      }
    }
    path.push_back(observed);
  }
  return path;
}

// The state fed every point of `path`, finished.
template <class State>
std::vector<double> streamed(State& state, const direct::Path& path) {
  for (const std::vector<double>& point : path) {
    state.add(std::span<const double, State::fixed_series>(point.data(), point.size()));
  }
  std::vector<double> out(state.series() * state.series());
  state.finish(out);
  return out;
}

// The scale that the states' errors are measured by: the largest |entry| of the realized matrix
// or of the estimate `want` (on a path with a trend, the pre-averaged one is about K times the
// realized).
inline long double scale_of(const direct::Path& path, const direct::Matrix& want) {
  long double scale = 0.0L;
  for (const long double cell : direct::realized(path)) {
    scale = std::max(scale, std::fabs(cell));
  }
  for (const long double cell : want) {
    scale = std::max(scale, std::fabs(cell));
  }
  return scale;
}

} // namespace paths

#endif
