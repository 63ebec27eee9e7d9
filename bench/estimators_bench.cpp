// The per-point cost of the covariance estimators' streaming states (zelv/estimators.hpp) for a
// pair, against the realized sum as the groups engine's pair loop computes it: three sums of
// products of the two returns. One path of 20,000 refresh points (two log prices with noise and
// ties, about a liquid pair's day) is fed to each, a state restarted and finished for every pass
// as the engine would for every pair. Each state's time over the realized sum's, in paired rounds
// of this one run: the median, the lowest and the highest of the rounds' ratios. The pre-averaged
// state at theta 0.4 (its window, 57, from the path's length), the kernel at bandwidths 0, 5, 10
// and 20 with jitter 1, and at 10 with jitter 2.
//
//   zelv-estimators-bench               time them
//   zelv-estimators-bench --check-only  the kernel at bandwidth 0 against the realized sum's bits
#include "paired.hpp"
#include "splitmix.hpp"

#include "zelv/estimators.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace {

using splitmix::next;
using splitmix::uniform;

using zelv::groups::KernelCovariance;
using zelv::groups::KernelParameters;
using zelv::groups::PreaveragedCovariance;
using zelv::groups::PreaveragedParameters;

constexpr std::size_t points = 20000;
constexpr int passes = 25; // a timed burst: about 500,000 points
constexpr int rounds = 15;

// The two series' log prices, point after point: a random walk about log(100) with noise, each
// price staying as it was at a quarter of the points.
std::vector<double> pair_path() {
  std::uint64_t state = 33;
  std::vector<double> logs;
  std::array<double, 2> efficient = {std::log(100.0), std::log(50.0)};
  std::array<double, 2> observed = efficient;
  for (std::size_t t = 0; t < points; ++t) {
    const double common = uniform(state) - 0.5;
    for (std::size_t a = 0; a < 2; ++a) {
      efficient[a] += 1e-4 * (common + uniform(state) - 0.5);
      if (t == 0 || uniform(state) > 0.25) {
        observed[a] = efficient[a] + (5e-5 * (uniform(state) - 0.5));
      }
      logs.push_back(observed[a]);
    }
  }
  return logs;
}

// The engine's pair loop without the sampling: r0 r0, r0 r1 and r1 r1 summed in ascending order.
std::array<double, 4> realized_sum(const std::vector<double>& logs) {
  double previous0 = logs[0];
  double previous1 = logs[1];
  double sum00 = 0.0;
  double sum01 = 0.0;
  double sum11 = 0.0;
  for (std::size_t t = 1; t < points; ++t) {
    const double r0 = logs[2 * t] - previous0;
    const double r1 = logs[(2 * t) + 1] - previous1;
    sum00 += r0 * r0;
    sum01 += r0 * r1;
    sum11 += r1 * r1;
    previous0 = logs[2 * t];
    previous1 = logs[(2 * t) + 1];
  }
  return {sum00, sum01, sum01, sum11};
}

template <class State>
std::array<double, 4> fed(State& state, const std::vector<double>& logs) {
  for (std::size_t t = 0; t < points; ++t) {
    state.add(std::span<const double, 2>(logs.data() + (2 * t), 2));
  }
  std::array<double, 4> out{};
  state.finish(out);
  return out;
}

// A burst of `passes` passes of one engine: its seconds; the cells are added to `sink`.
using Engine = std::function<std::array<double, 4>()>;

double burst(const Engine& engine, double& sink) {
  return paired::seconds_of([&] {
    for (int pass = 0; pass < passes; ++pass) {
      sink += engine()[1];
    }
  });
}

struct Named {
  std::string name;
  Engine engine;
};

} // namespace

int main(int argc, char** argv) {
  const bool check_only = argc > 1 && std::strcmp(argv[1], "--check-only") == 0;
  const std::vector<double> logs = pair_path();
  const auto returns = static_cast<std::int64_t>(points) - 1;

  KernelCovariance<2> realized_state(KernelParameters(0, 1));
  const std::array<double, 4> want = realized_sum(logs);
  const std::array<double, 4> got = fed(realized_state, logs);
  if (std::memcmp(want.data(), got.data(), sizeof want) != 0) {
    std::fprintf(stderr, "zelv-estimators-bench: the kernel at bandwidth 0 is not the realized "
                         "sum's bits\n");
    return 1;
  }
  if (check_only) {
    return 0;
  }

  std::vector<KernelCovariance<2>> kernels;
  std::vector<Named> engines;
  const PreaveragedParameters preaveraged_parameters;
  PreaveragedCovariance<2> preaveraged(preaveraged_parameters, returns);
  engines.push_back(
      {"preaveraged, theta 0.4 (K " + std::to_string(preaveraged.window()) + ")", [&] {
         preaveraged.restart(returns);
         return fed(preaveraged, logs);
       }});
  const std::array<std::array<std::int64_t, 2>, 5> kernel_parameters = {
      {{0, 1}, {5, 1}, {10, 1}, {20, 1}, {10, 2}}};
  kernels.reserve(kernel_parameters.size());
  for (const auto& [bandwidth, jitter] : kernel_parameters) {
    kernels.emplace_back(KernelParameters(bandwidth, jitter));
    KernelCovariance<2>& state = kernels.back();
    engines.push_back({"kernel, H " + std::to_string(bandwidth) + ", m " + std::to_string(jitter),
                       [&state, &logs] {
                         state.restart();
                         return fed(state, logs);
                       }});
  }

  double sink = 0.0;
  const Engine realized = [&] { return realized_sum(logs); };
  std::printf("a pair's %zu refresh points, %d passes a burst, %d paired rounds\n", points, passes,
              rounds);
  std::printf("| state | time per point / the realized sum's: median (lowest to highest) |\n"
              "|---|---|\n");
  for (const Named& named : engines) {
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
      // Which goes first turns round every round.
      if (round % 2 == 0) {
        const double first = burst(named.engine, sink);
        ratios.push_back(first / burst(realized, sink));
      } else {
        const double first = burst(realized, sink);
        ratios.push_back(burst(named.engine, sink) / first);
      }
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("| %s | %.2f (%.2f to %.2f) |\n", named.name.c_str(), ratios[ratios.size() / 2],
                ratios.front(), ratios.back());
  }
  // The sums, so that no pass can be left out.
  std::printf("(checksum %.3g)\n", sink);
  return 0;
}
