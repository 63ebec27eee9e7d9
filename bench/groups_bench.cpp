// Every pair of 100 and of 500 assets of one simulated day (nanosecond stamps, Poisson arrivals
// at rates from 0.05/s to 5/s, log-uniform, over 6.5 hours, with prices), sampled and reduced to
// realized covariances by the engine's batched entries, against bare calls of the library's
// refreshpoints on the same pairs, each pair's stamps as int32 ranks laid out beforehand so that
// only the calls are timed. All figures are ratios of paired rounds of this one run:
//   - a sample of 1,000 pairs as groups (zelv_engine_groups_covariance) on one thread / the sum
//     of bare calls on them;
//   - every pair of the day (zelv_engine_pairwise_covariance) on one thread / the sum of bare calls
//     on every pair, and on 2, 4 and 8 threads / on one;
//   - every pair of the 100 assets on one thread by each estimator (pre-averaged with its window
//     given and from theta, the kernel at bandwidths 0, 5, 10, 20) / by realized.
// Each is the median of the rounds' ratios, with the lowest and the highest after it. The bare
// calls on every pair are laid out a batch of pairs at a time, between the timed bursts: all of
// them at once would need tens of gigabytes for 500 assets. --check-only compares the batch's
// points with the bare calls'.
//
// With --earlier=<engine>, a build of the engine from another revision, loaded at run
// time, its batched entries are timed too, paired with this one's: the sample as groups and every
// pair, each on one thread, as this build's time over the earlier one's.
//
//   zelv-groups-bench [--earlier=<engine>]   time both days
//   zelv-groups-bench --estimators           time the estimators alone, on the 100 assets
//   zelv-groups-bench --check-only           compare the points on a small day, and the kernel at
//                                            bandwidth 0 with realized
#include "splitmix.hpp"
#include "zelv.h"
#include "zelv_engine_groups.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

using splitmix::next;
using splitmix::uniform;

struct SimulatedTicks {
  std::vector<std::vector<std::int64_t>> stamps;
  std::vector<std::vector<double>> prices;
  std::vector<std::vector<std::int32_t>> ranks; // each stamp's rank among all of the day's
  std::vector<const void*> stamp_pointers;
  std::vector<const double*> price_pointers;
  std::vector<std::int64_t> lengths;

  [[nodiscard]] zelv_engine_series_set view() const {
    return {ZELV_ENGINE_STAMPS_INT64, static_cast<std::int64_t>(stamps.size()),
            stamp_pointers.data(), lengths.data(), price_pointers.data()};
  }
};

// `nseries` assets over `seconds` seconds from the open, each at its own Poisson rate.
SimulatedTicks simulated_day(std::size_t nseries, double seconds) {
  constexpr std::int64_t open = 1766309400000000000;
  std::uint64_t state = 20;
  SimulatedTicks day;
  std::vector<std::int64_t> all;
  for (std::size_t s = 0; s < nseries; ++s) {
    const double rate = 0.05 * std::pow(100.0, uniform(state));
    std::vector<std::int64_t> stamps;
    std::vector<double> prices;
    double price = 100.0;
    for (double t = -std::log(uniform(state)) / rate; t < seconds || stamps.empty();
         t += -std::log(uniform(state)) / rate) {
      stamps.push_back(open + static_cast<std::int64_t>(t * 1e9));
      price *= std::exp((uniform(state) - 0.5) * 1e-3);
      prices.push_back(price);
    }
    all.insert(all.end(), stamps.begin(), stamps.end());
    day.stamps.push_back(std::move(stamps));
    day.prices.push_back(std::move(prices));
  }
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  for (const std::vector<std::int64_t>& stamps : day.stamps) {
    std::vector<std::int32_t> ranks;
    for (const std::int64_t stamp : stamps) {
      ranks.push_back(
          static_cast<std::int32_t>(std::lower_bound(all.begin(), all.end(), stamp) - all.begin()));
    }
    day.ranks.push_back(std::move(ranks));
  }
  for (std::size_t s = 0; s < nseries; ++s) {
    day.stamp_pointers.push_back(day.stamps[s].data());
    day.price_pointers.push_back(day.prices[s].data());
    day.lengths.push_back(static_cast<std::int64_t>(day.stamps[s].size()));
  }
  return day;
}

// One pair laid out for refreshpoints: both series' ranks one after the other.
struct BarePair {
  std::vector<std::int32_t> times;
  std::int32_t starts[3];
  std::int32_t maxpoints;
};

// Series i and j laid out for a bare call.
BarePair bare_pair(const SimulatedTicks& day, std::size_t i, std::size_t j) {
  BarePair pair;
  pair.times = day.ranks[i];
  pair.times.insert(pair.times.end(), day.ranks[j].begin(), day.ranks[j].end());
  const auto ni = static_cast<std::int32_t>(day.ranks[i].size());
  const auto nj = static_cast<std::int32_t>(day.ranks[j].size());
  pair.starts[0] = 0;
  pair.starts[1] = ni;
  pair.starts[2] = ni + nj;
  pair.maxpoints = std::min(ni, nj);
  return pair;
}

struct Sample {
  std::vector<std::int64_t> group_starts{0};
  std::vector<std::int64_t> members;
  std::vector<BarePair> bare;
};

// `count` distinct pairs drawn at random, as groups for the batch and laid out for bare calls.
Sample sample_pairs(const SimulatedTicks& day, std::size_t count) {
  const std::size_t n = day.stamps.size();
  std::uint64_t state = 7;
  Sample sample;
  std::vector<char> taken(n * n, 0);
  while (sample.bare.size() < std::min(count, n * (n - 1) / 2)) {
    const std::size_t i = next(state) % n;
    const std::size_t j = next(state) % n;
    if (i >= j || taken[i * n + j] != 0) {
      continue;
    }
    taken[i * n + j] = 1;
    sample.members.push_back(static_cast<std::int64_t>(i));
    sample.members.push_back(static_cast<std::int64_t>(j));
    sample.group_starts.push_back(static_cast<std::int64_t>(sample.members.size()));
    sample.bare.push_back(bare_pair(day, i, j));
  }
  return sample;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct BareOutput {
  std::vector<std::int32_t> refresh;
  std::vector<std::int32_t> positions;
  std::vector<std::int64_t> npoints;
};

// The bare calls on every pair of the sample; their npoints kept.
double bare_calls(const Sample& sample, BareOutput& out) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t p = 0; p < sample.bare.size(); ++p) {
    const BarePair& pair = sample.bare[p];
    const std::int32_t nseries = 2;
    std::int32_t npoints = 0;
    refreshpoints(pair.times.data(), pair.starts, out.refresh.data(), &nseries, &npoints,
                  out.positions.data(), &pair.maxpoints);
    out.npoints[p] = npoints;
  }
  return seconds_since(start);
}

// Pairs laid out for bare calls a batch at a time: about this many int32 stamps in a batch.
constexpr std::size_t batch_stamps = std::size_t{1} << 23;

// The bare calls on every pair (i, j), i < j, in rows of i: the seconds of the calls alone.
double bare_all_pairs(const SimulatedTicks& day, BareOutput& out) {
  const std::size_t n = day.ranks.size();
  std::vector<BarePair> batch;
  std::size_t stamps = 0;
  double seconds = 0.0;
  Sample run;
  const auto call_batch = [&] {
    run.bare.swap(batch);
    out.npoints.resize(run.bare.size());
    seconds += bare_calls(run, out);
    batch.clear();
    stamps = 0;
  };
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      batch.push_back(bare_pair(day, i, j));
      stamps += batch.back().times.size();
      if (stamps >= batch_stamps) {
        call_batch();
      }
    }
  }
  call_batch();
  return seconds;
}

// The batched entries of one build of the engine: this build's, or an earlier one's, which may
// come from before the estimator argument (the `before_estimators` entries; realized, then).
struct Entries {
  decltype(&zelv_engine_groups_covariance) groups_covariance;
  decltype(&zelv_engine_pairwise_covariance) pairwise_covariance;
  int (*before_estimators_groups)(const zelv_engine_series_set*, std::int64_t, const std::int64_t*,
                                  const std::int64_t*, int, double*, std::int64_t*,
                                  zelv_engine_where*);
  int (*before_estimators_pairwise)(const zelv_engine_series_set*, int, double*, std::int64_t*,
                                    zelv_engine_where*);
};

constexpr Entries this_engine = {&zelv_engine_groups_covariance, &zelv_engine_pairwise_covariance,
                                 nullptr, nullptr};
Entries earlier_engine = {nullptr, nullptr, nullptr, nullptr}; // --earlier=<engine>

double batch_groups(const SimulatedTicks& day, const Sample& sample, int threads,
                    std::vector<double>& covariance, std::vector<std::int64_t>& points,
                    const Entries& engine = this_engine) {
  const zelv_engine_series_set view = day.view();
  const auto ngroups = static_cast<std::int64_t>(sample.bare.size());
  const auto start = std::chrono::steady_clock::now();
  const int status = engine.groups_covariance != nullptr
                         ? engine.groups_covariance(&view, ngroups, sample.group_starts.data(),
                                                    sample.members.data(), nullptr, threads,
                                                    covariance.data(), points.data(), nullptr)
                         : engine.before_estimators_groups(
                               &view, ngroups, sample.group_starts.data(), sample.members.data(),
                               threads, covariance.data(), points.data(), nullptr);
  const double seconds = seconds_since(start);
  if (status != ZELV_ENGINE_OK) {
    std::fprintf(stderr, "zelv_engine_groups_covariance: %s\n", zelv_engine_status_name(status));
    std::exit(1);
  }
  return seconds;
}

double batch_pairs(const SimulatedTicks& day, int threads, std::vector<double>& covariance,
                   std::vector<std::int64_t>& points, const Entries& engine = this_engine,
                   const zelv_engine_estimator* estimator = nullptr) {
  const zelv_engine_series_set view = day.view();
  const auto start = std::chrono::steady_clock::now();
  const int status = engine.pairwise_covariance != nullptr
                         ? engine.pairwise_covariance(&view, estimator, threads, covariance.data(),
                                                      points.data(), nullptr)
                         : engine.before_estimators_pairwise(&view, threads, covariance.data(),
                                                             points.data(), nullptr);
  const double seconds = seconds_since(start);
  if (status != ZELV_ENGINE_OK) {
    std::fprintf(stderr, "zelv_engine_pairwise_covariance: %s\n", zelv_engine_status_name(status));
    std::exit(1);
  }
  return seconds;
}

// Whether the batch's points of every sampled pair are the bare calls'.
bool points_agree(const SimulatedTicks& day, const Sample& sample) {
  const std::size_t n = sample.bare.size();
  BareOutput bare;
  std::int32_t longest = 0;
  for (const BarePair& pair : sample.bare) {
    longest = std::max(longest, pair.maxpoints);
  }
  bare.refresh.resize(static_cast<std::size_t>(longest));
  bare.positions.resize(2 * static_cast<std::size_t>(longest));
  bare.npoints.resize(n);
  bare_calls(sample, bare);
  std::vector<double> covariance(4 * n);
  std::vector<std::int64_t> points(n);
  batch_groups(day, sample, 3, covariance, points);
  const std::size_t assets = day.stamps.size();
  std::vector<double> all_covariance(assets * assets);
  std::vector<std::int64_t> all_points(assets * assets);
  batch_pairs(day, 3, all_covariance, all_points);
  for (std::size_t p = 0; p < n; ++p) {
    const auto i = static_cast<std::size_t>(sample.members[2 * p]);
    const auto j = static_cast<std::size_t>(sample.members[(2 * p) + 1]);
    if (points[p] != bare.npoints[p] || all_points[i * assets + j] != bare.npoints[p] ||
        std::memcmp(&covariance[(4 * p) + 1], &all_covariance[i * assets + j], sizeof(double)) !=
            0) {
      std::fprintf(stderr, "pair %zu (%zu, %zu): %lld and %lld points, bare %lld\n", p, i, j,
                   static_cast<long long>(points[p]),
                   static_cast<long long>(all_points[i * assets + j]),
                   static_cast<long long>(bare.npoints[p]));
      return false;
    }
  }
  return true;
}

// The median of `ratios`, then the lowest and the highest.
void print_ratios(const char* what, std::vector<double> ratios) {
  std::sort(ratios.begin(), ratios.end());
  std::printf("  %s: %.2f (%.2f to %.2f)\n", what, ratios[ratios.size() / 2], ratios.front(),
              ratios.back());
}

// The ratios a() / b() of `rounds` paired rounds, each call timing itself; which goes first turns
// round every round.
template <class A, class B>
std::vector<double> paired_ratios(int rounds, A a, B b) {
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      const double first = a();
      ratios.push_back(first / b());
    } else {
      const double first = b();
      ratios.push_back(a() / first);
    }
  }
  return ratios;
}

// This build's batched entries over the earlier build's, each on one thread, in paired rounds;
// the earlier build's results must be the same bits.
void against_earlier(const SimulatedTicks& day, const Sample& sample, int rounds_all) {
  struct Output {
    std::vector<double> covariance;
    std::vector<std::int64_t> points;
    bool operator==(const Output& other) const {
      return points == other.points && std::memcmp(covariance.data(), other.covariance.data(),
                                                   covariance.size() * sizeof(double)) == 0;
    }
  };
  const std::size_t n = sample.bare.size();
  const std::size_t assets = day.stamps.size();
  Output groups{std::vector<double>(4 * n), std::vector<std::int64_t>(n)};
  Output earlier_groups = groups;
  const std::vector<double> sampled = paired_ratios(
      9, [&] { return batch_groups(day, sample, 1, groups.covariance, groups.points); },
      [&] {
        return batch_groups(day, sample, 1, earlier_groups.covariance, earlier_groups.points,
                            earlier_engine);
      });
  Output pairs{std::vector<double>(assets * assets), std::vector<std::int64_t>(assets * assets)};
  Output earlier_pairs = pairs;
  const std::vector<double> every = paired_ratios(
      rounds_all, [&] { return batch_pairs(day, 1, pairs.covariance, pairs.points); },
      [&] {
        return batch_pairs(day, 1, earlier_pairs.covariance, earlier_pairs.points, earlier_engine);
      });
  if (groups != earlier_groups || pairs != earlier_pairs) {
    std::fprintf(stderr, "zelv-groups-bench: the earlier engine's results differ\n");
    std::exit(1);
  }
  print_ratios("sampled pairs as groups, one thread, this engine / the earlier one", sampled);
  print_ratios("every pair, one thread, this engine / the earlier one", every);
}

// The estimators timed against realized: the pre-averaged one with its window given and from
// theta, and the kernel at bandwidths 0, 5, 10 and 20 (its cost linear in H).
struct Choice {
  const char* what;
  zelv_engine_estimator estimator;
};

std::vector<Choice> estimator_choices() {
  const auto kernel = [](std::int64_t bandwidth) {
    return zelv_engine_estimator{ZELV_ENGINE_ESTIMATOR_KERNEL, 0.0, 0, 0, bandwidth, 1};
  };
  return {{"realized", {ZELV_ENGINE_ESTIMATOR_REALIZED, 0.0, 0, 0, 0, 0}},
          {"preaveraged, window 40", {ZELV_ENGINE_ESTIMATOR_PREAVERAGED, 0.0, 40, 1, 0, 0}},
          {"preaveraged, theta 0.4", {ZELV_ENGINE_ESTIMATOR_PREAVERAGED, 0.4, 0, 1, 0, 0}},
          {"kernel, H = 0", kernel(0)},
          {"kernel, H = 5", kernel(5)},
          {"kernel, H = 10", kernel(10)},
          {"kernel, H = 20", kernel(20)}};
}

// Every pair of the day on one thread by each estimator, in paired rounds: every estimator in
// each round, in an order that turns round every other round, each one's time over the same
// round's realized.
void estimators_against_realized(const SimulatedTicks& day, int rounds) {
  const std::vector<Choice> choices = estimator_choices();
  const std::size_t assets = day.stamps.size();
  std::vector<double> covariance(assets * assets);
  std::vector<std::int64_t> points(assets * assets);
  std::vector<std::vector<double>> ratios(choices.size());
  for (int round = 0; round < rounds; ++round) {
    std::vector<double> seconds(choices.size());
    for (std::size_t turn = 0; turn < choices.size(); ++turn) {
      const std::size_t c = round % 2 == 0 ? turn : choices.size() - 1 - turn;
      seconds[c] = batch_pairs(day, 1, covariance, points, this_engine, &choices[c].estimator);
    }
    for (std::size_t c = 1; c < choices.size(); ++c) {
      ratios[c].push_back(seconds[c] / seconds[0]);
    }
  }
  char what[128];
  for (std::size_t c = 1; c < choices.size(); ++c) {
    std::snprintf(what, sizeof what, "every pair, one thread, %s / realized", choices[c].what);
    print_ratios(what, ratios[c]);
  }
}

// Whether every pair by the kernel at bandwidth 0 and jitter 1 is the realized covariance to the
// bit, and every estimator of the bench runs.
bool estimators_run(const SimulatedTicks& day) {
  const std::size_t assets = day.stamps.size();
  std::vector<std::vector<double>> covariance(2, std::vector<double>(assets * assets));
  std::vector<std::int64_t> points(assets * assets);
  const std::vector<Choice> choices = estimator_choices();
  for (const Choice& choice : choices) {
    batch_pairs(day, 2, covariance[1], points, this_engine, &choice.estimator);
  }
  batch_pairs(day, 2, covariance[0], points, this_engine, &choices[0].estimator);
  batch_pairs(day, 2, covariance[1], points, this_engine, &choices[3].estimator);
  if (std::memcmp(covariance[0].data(), covariance[1].data(), assets * assets * sizeof(double)) !=
      0) {
    std::fprintf(stderr, "the kernel at H = 0 is not the realized covariance\n");
    return false;
  }
  return true;
}

void run(std::size_t assets, std::size_t pairs, int rounds_all) {
  const SimulatedTicks day = simulated_day(assets, 23400.0);
  std::size_t ticks = 0;
  std::int64_t longest = 0;
  for (const std::vector<std::int64_t>& stamps : day.stamps) {
    ticks += stamps.size();
    longest = std::max(longest, static_cast<std::int64_t>(stamps.size()));
  }
  const Sample sample = sample_pairs(day, pairs);
  std::printf("%zu assets, %zu ticks; %zu sampled pairs\n", assets, ticks, sample.bare.size());
  if (!points_agree(day, sample)) {
    std::exit(1);
  }
  const std::size_t n = sample.bare.size();
  BareOutput bare;
  bare.refresh.resize(static_cast<std::size_t>(longest));
  bare.positions.resize(2 * static_cast<std::size_t>(longest));
  bare.npoints.resize(n);
  std::vector<double> covariance(4 * n);
  std::vector<std::int64_t> points(n);
  const std::vector<double> sampled = paired_ratios(
      9, [&] { return batch_groups(day, sample, 1, covariance, points); },
      [&] { return bare_calls(sample, bare); });
  char what[128];
  std::snprintf(what, sizeof what, "%zu sampled pairs as groups, one thread / sum of bare calls",
                n);
  print_ratios(what, sampled);

  // Every pair: the bare calls and the batch on 1, 2, 4 and 8 threads in each round, in an order
  // that turns round every other round; each count's ratio to the same round's one thread, and
  // one thread's to the same round's bare calls.
  std::vector<double> all_covariance(assets * assets);
  std::vector<std::int64_t> all_points(assets * assets);
  const std::vector<int> counts = {0, 1, 2, 4, 8}; // 0: the bare calls
  std::vector<std::vector<double>> ratios(counts.size());
  for (int round = 0; round < rounds_all; ++round) {
    std::vector<double> seconds(counts.size());
    for (std::size_t turn = 0; turn < counts.size(); ++turn) {
      const std::size_t c = round % 2 == 0 ? turn : counts.size() - 1 - turn;
      seconds[c] = counts[c] == 0 ? bare_all_pairs(day, bare)
                                  : batch_pairs(day, counts[c], all_covariance, all_points);
    }
    ratios[1].push_back(seconds[1] / seconds[0]);
    for (std::size_t c = 2; c < counts.size(); ++c) {
      ratios[c].push_back(seconds[c] / seconds[1]);
    }
  }
  std::snprintf(what, sizeof what, "every pair (%zu), one thread / sum of bare calls",
                assets * (assets - 1) / 2);
  print_ratios(what, ratios[1]);
  for (std::size_t c = 2; c < counts.size(); ++c) {
    std::snprintf(what, sizeof what, "every pair, %d threads / one thread", counts[c]);
    print_ratios(what, ratios[c]);
  }
  if (earlier_engine.groups_covariance != nullptr ||
      earlier_engine.before_estimators_groups != nullptr) {
    against_earlier(day, sample, rounds_all);
  }
  if (assets <= 100) {
    estimators_against_realized(day, rounds_all);
  }
}

// --earlier=<engine>: the earlier build's batched entries, with the estimator argument if it
// names its estimators.
void load_earlier(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  void* groups = handle == nullptr ? nullptr : dlsym(handle, "zelv_engine_groups_covariance");
  void* pairwise = handle == nullptr ? nullptr : dlsym(handle, "zelv_engine_pairwise_covariance");
  if (groups == nullptr || pairwise == nullptr) {
    std::fprintf(stderr, "zelv-groups-bench: %s has no batched entries: %s\n", path,
                 handle == nullptr ? dlerror() : "");
    std::exit(2);
  }
  if (dlsym(handle, "zelv_engine_estimator_name") != nullptr) {
    earlier_engine.groups_covariance =
        reinterpret_cast<decltype(earlier_engine.groups_covariance)>(groups);
    earlier_engine.pairwise_covariance =
        reinterpret_cast<decltype(earlier_engine.pairwise_covariance)>(pairwise);
  } else {
    earlier_engine.before_estimators_groups =
        reinterpret_cast<decltype(earlier_engine.before_estimators_groups)>(groups);
    earlier_engine.before_estimators_pairwise =
        reinterpret_cast<decltype(earlier_engine.before_estimators_pairwise)>(pairwise);
  }
}

} // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  constexpr std::string_view earlier = "--earlier=";
  if (argc > 1 && std::string_view(argv[1]).starts_with(earlier)) {
    load_earlier(argv[1] + earlier.size());
  }
  if (argc > 1 && std::strcmp(argv[1], "--check-only") == 0) {
    const SimulatedTicks day = simulated_day(12, 600.0);
    const Sample sample = sample_pairs(day, 66);
    if (!points_agree(day, sample) || !estimators_run(day)) {
      return 1;
    }
    std::printf("the batch's points agree with the bare calls' on %zu pairs\n", sample.bare.size());
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--estimators") == 0) {
    estimators_against_realized(simulated_day(100, 23400.0), 5);
    return 0;
  }
  run(100, 1000, 5);
  run(500, 1000, 3);
  return 0;
}
