// Side-by-side benchmark of the wide-stamp sampler (zelv_wide.hpp) against the bare library call.
// Every shape runs two ways in one process, on the same series:
//
//   bare      refreshpoints on the stamps already laid out as int32: each replaced by its rank,
//             which keeps their order, in one times/starts layout, outputs sized beforehand
//   windowed  the sampler on the stamps as they are (nanoseconds since the epoch as int64, or
//             POSIXct seconds as doubles), windows of refreshpoints calls included
//
// Before a shape is timed both results are compared (counts cell for cell, and every refresh time
// against the stamp its rank names); a difference fails the run. The table at the end gives the
// windowed call's best time as a ratio to the bare call's, from the same run, and the most memory
// the sampler holds during a call besides the input and the output.
//
// Then both run in paired rounds, a call of each back to back, and the median of the rounds'
// ratios is the table's second ratio: it cancels load from elsewhere on the machine that lasts
// longer than a round, which best times taken seconds apart do not.
//
//   zelv-wide-bench [Google Benchmark flags]   time every shape
//   zelv-wide-bench --check-only               compare the results on every shape but the largest
#include "paired.hpp"
#include "random_layout.hpp"
#include "zelv.h"
#include "zelv_wide.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

// Every allocation of the process is counted, so the sampler's working memory is measured, not
// assumed.
namespace {
std::atomic<std::int64_t> allocated_bytes{0};
std::atomic<std::int64_t> peak_bytes{0};
} // namespace

void* operator new(std::size_t bytes) {
  // The size is kept in front of the block, so delete knows how much to take back.
  void* block = std::malloc(bytes + sizeof(std::max_align_t));
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  std::memcpy(block, &bytes, sizeof bytes);
  const std::int64_t now = allocated_bytes += static_cast<std::int64_t>(bytes);
  std::int64_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(block) + sizeof(std::max_align_t);
}

// GCC takes the free() below for a mismatch with the operator new above, which it replaces, and
// the size in front of a block for a read before the object the block holds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Warray-bounds"
void operator delete(void* pointer) noexcept {
  if (pointer == nullptr) {
    return;
  }
  void* block = static_cast<char*>(pointer) - sizeof(std::max_align_t);
  std::size_t bytes = 0;
  std::memcpy(&bytes, block, sizeof bytes);
  allocated_bytes -= static_cast<std::int64_t>(bytes);
  std::free(block);
}
#pragma GCC diagnostic pop

void operator delete(void* pointer, std::size_t /*bytes*/) noexcept {
  operator delete(pointer);
}

namespace {

using std::int32_t;
using std::int64_t;

enum class Kind { nanoseconds, posixct };

struct Shape {
  std::string name;
  Kind kind;
  int32_t series;
  int32_t length; // stamps per series
  bool largest = false;
};

std::vector<Shape> shapes() {
  return {
      {"ns-5x400k", Kind::nanoseconds, 5, 400000},
      {"ns-10x10M", Kind::nanoseconds, 10, 10000000, true},
      {"ns-100x20k", Kind::nanoseconds, 100, 20000},
      {"ns-1000x2k", Kind::nanoseconds, 1000, 2000},
      {"posixct-5x400k", Kind::posixct, 5, 400000},
  };
}

// One trading day, 9:30 to 16:00 on 2025-12-21, as nanoseconds since the epoch and as seconds.
constexpr int64_t open_ns = 1766309400000000000;
constexpr int64_t day_ns = 23400000000000;
constexpr double open_seconds = 1766309400.0;
constexpr int64_t day_us = 23400000000;

// The stamp of rank r (1 to `ranks`): strictly rising in r, spread over the day, and off any
// round grid, so no common step shrinks them.
int64_t nanoseconds_of(int64_t rank, int64_t ranks) {
  const int64_t step = day_ns / (ranks + 1);
  const auto jitter =
      static_cast<int64_t>((static_cast<std::uint64_t>(rank) * 0x9E3779B97F4A7C15ULL) >> 40U);
  return open_ns + (rank * step) + (jitter % (step / 2));
}

double seconds_of(int64_t rank, int64_t ranks) {
  const int64_t step = day_us / (ranks + 1);
  return open_seconds + static_cast<double>(rank * step) / 1e6;
}

// A shape's series as ranks (for the bare call) and as wide stamps (for the sampler).
struct Input {
  Shape shape;
  std::vector<int32_t> times; // ranks, one series after another
  std::vector<int32_t> starts;
  std::vector<std::vector<int64_t>> ns;
  std::vector<std::vector<double>> seconds;
  int64_t input_bytes = 0;
};

std::unique_ptr<Input> make_input(const Shape& shape) {
  auto input = std::make_unique<Input>();
  input->shape = shape;
  random_layout::Rng rng(0x5EED0000U + static_cast<std::uint64_t>(shape.series));
  const int64_t ranks = int64_t{shape.series} * shape.length;
  input->starts.push_back(0);
  for (int32_t s = 0; s < shape.series; ++s) {
    // Sorted ranks from gaps of 0 to 2n - 1, n on average: every series spans the day, and now and
    // then two series share a stamp.
    int64_t rank = 1;
    std::vector<int64_t> ns;
    std::vector<double> seconds;
    for (int32_t i = 0; i < shape.length; ++i) {
      rank =
          std::min(ranks, rank + static_cast<int64_t>(
                                     rng.next() % (2U * static_cast<std::uint64_t>(shape.series))));
      input->times.push_back(static_cast<int32_t>(rank));
      if (shape.kind == Kind::nanoseconds) {
        ns.push_back(nanoseconds_of(rank, ranks));
      } else {
        seconds.push_back(seconds_of(rank, ranks));
      }
    }
    input->starts.push_back(static_cast<int32_t>(input->times.size()));
    input->ns.push_back(std::move(ns));
    input->seconds.push_back(std::move(seconds));
  }
  input->input_bytes = ranks * 8;
  return input;
}

// The caller's outputs of either engine, sized for the shortest series.
template <class T>
struct Output {
  int32_t npoints = 0;
  std::vector<T> refresh;
  std::vector<int32_t> positions;
};

void call_bare(const Input& input, Output<int32_t>& out) {
  const int32_t nseries = input.shape.series;
  const int32_t maxpoints = input.shape.length;
  refreshpoints(input.times.data(), input.starts.data(), out.refresh.data(), &nseries, &out.npoints,
                out.positions.data(), &maxpoints);
}

template <class T>
int64_t call_windowed(const std::vector<std::vector<T>>& series, Output<T>& out) {
  std::vector<zelv::wide::Series<T>> table;
  for (const std::vector<T>& stamps : series) {
    table.push_back({stamps.data(), static_cast<int64_t>(stamps.size())});
  }
  const int64_t before = allocated_bytes.load();
  peak_bytes = before;
  zelv::wide::Sampler<T> sampler(&refreshpoints, table);
  const int64_t maxpoints = static_cast<int64_t>(out.refresh.size());
  const zelv::wide::Outcome outcome = sampler.run(
      maxpoints, zelv::wide::ColumnOutput<T>{out.refresh.data(), out.positions.data(), maxpoints});
  out.npoints = static_cast<int32_t>(outcome.npoints);
  if (outcome.status != zelv::wide::Status::ok) {
    std::fprintf(stderr, "zelv-wide-bench: the sampler turned the input down\n");
    std::exit(1);
  }
  return peak_bytes.load() - before;
}

template <class T>
Output<T> sized_output(const Shape& shape) {
  Output<T> out;
  out.refresh.resize(static_cast<std::size_t>(shape.length));
  out.positions.resize(static_cast<std::size_t>(shape.length) *
                       static_cast<std::size_t>(shape.series));
  return out;
}

bool results_disagree = false;
std::map<std::string, int64_t> working_memory;

// Runs both engines once and compares their results.
template <class T, class StampOf>
void check(const Input& input, const std::vector<std::vector<T>>& series, StampOf stamp_of) {
  Output<int32_t> bare = sized_output<int32_t>(input.shape);
  Output<T> windowed = sized_output<T>(input.shape);
  call_bare(input, bare);
  working_memory[input.shape.name] = call_windowed(series, windowed);
  const int64_t ranks = int64_t{input.shape.series} * input.shape.length;
  bool same = bare.npoints == windowed.npoints;
  const auto rows = static_cast<std::size_t>(input.shape.length);
  for (std::size_t k = 0; same && k < static_cast<std::size_t>(bare.npoints); ++k) {
    same = stamp_of(bare.refresh[k], ranks) == windowed.refresh[k];
    for (std::size_t s = 0; same && s < static_cast<std::size_t>(input.shape.series); ++s) {
      same = bare.positions[(s * rows) + k] == windowed.positions[(s * rows) + k];
    }
  }
  if (!same) {
    std::fprintf(stderr, "zelv-wide-bench: %s: the bare call and the sampler disagree\n",
                 input.shape.name.c_str());
    results_disagree = true;
  }
}

void check_input(const Input& input) {
  if (input.shape.kind == Kind::nanoseconds) {
    check(input, input.ns, nanoseconds_of);
  } else {
    check(input, input.seconds, seconds_of);
  }
}

const Input& input_for(const Shape& shape) {
  static std::map<std::string, std::unique_ptr<Input>> inputs;
  std::unique_ptr<Input>& input = inputs[shape.name];
  if (!input) {
    input = make_input(shape);
    check_input(*input);
  }
  return *input;
}

template <class Call>
void time_calls(benchmark::State& state, const Shape& shape, Call call) {
  for (auto _ : state) {
    call();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{shape.series} * shape.length);
}

void run(benchmark::State& state, const Shape& shape, bool windowed) {
  const Input& input = input_for(shape);
  if (!windowed) {
    Output<int32_t> out = sized_output<int32_t>(shape);
    time_calls(state, shape, [&] { call_bare(input, out); });
  } else if (shape.kind == Kind::nanoseconds) {
    Output<int64_t> out = sized_output<int64_t>(shape);
    time_calls(state, shape, [&] { benchmark::DoNotOptimize(call_windowed(input.ns, out)); });
  } else {
    Output<double> out = sized_output<double>(shape);
    time_calls(state, shape, [&] { benchmark::DoNotOptimize(call_windowed(input.seconds, out)); });
  }
}

// Seconds of one call.
template <class Call>
double seconds_of(Call call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  return seconds.count();
}

// The sampler against the bare call in paired rounds; fewer for the largest shape, whose calls
// take most of a second.
double paired_ratio(const Shape& shape) {
  const Input& input = input_for(shape);
  const int rounds = shape.largest ? 11 : 101;
  Output<int32_t> bare = sized_output<int32_t>(shape);
  const auto bare_call = [&] { return seconds_of([&] { call_bare(input, bare); }); };
  if (shape.kind == Kind::nanoseconds) {
    Output<int64_t> out = sized_output<int64_t>(shape);
    return paired::median_ratio(
        rounds, [&] { return seconds_of([&] { call_windowed(input.ns, out); }); }, bare_call);
  }
  Output<double> out = sized_output<double>(shape);
  return paired::median_ratio(
      rounds, [&] { return seconds_of([&] { call_windowed(input.seconds, out); }); }, bare_call);
}

std::map<std::string, double> paired_ratios;

class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) {
        continue;
      }
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      auto [it, fresh] = best_.try_emplace(run.run_name.function_name, seconds);
      if (!fresh) {
        it->second = std::min(it->second, seconds);
      }
    }
  }

  [[nodiscard]] bool timed(const Shape& shape) const {
    return best_.contains(shape.name + "/bare") && best_.contains(shape.name + "/windowed");
  }

  void print_ratios(const std::vector<Shape>& all) const {
    std::printf("\nTime per call, windowed / bare, same run (best: of the repetitions; paired: "
                "median of the paired rounds); the sampler's working memory:\n");
    std::printf("| shape | series | stamps | windowed / bare, best | windowed / bare, paired | "
                "working memory | of the input |\n|---|---|---|---|---|---|---|\n");
    for (const Shape& shape : all) {
      const auto bare = best_.find(shape.name + "/bare");
      const auto windowed = best_.find(shape.name + "/windowed");
      if (bare == best_.end() || windowed == best_.end()) {
        continue;
      }
      const double memory = static_cast<double>(working_memory.at(shape.name));
      const double input = static_cast<double>(input_for(shape).input_bytes);
      const auto paired = paired_ratios.find(shape.name);
      std::printf("| %s | %d | %lld | %.2f | %.2f | %.0f KiB | %.4f %% |\n", shape.name.c_str(),
                  shape.series, static_cast<long long>(int64_t{shape.series} * shape.length),
                  windowed->second / bare->second,
                  paired == paired_ratios.end() ? 0.0 : paired->second, memory / 1024,
                  100 * memory / input);
    }
  }

private:
  std::map<std::string, double> best_;
};

} // namespace

int main(int argc, char** argv) {
  const std::vector<Shape> all = shapes();
  if (argc == 2 && std::strcmp(argv[1], "--check-only") == 0) {
    int checked = 0;
    for (const Shape& shape : all) {
      if (!shape.largest) {
        check_input(*make_input(shape));
        ++checked;
      }
    }
    std::printf("zelv-wide-bench: results %s on %d shapes\n", results_disagree ? "DIFFER" : "agree",
                checked);
    return results_disagree ? 1 : 0;
  }

  for (const Shape& shape : all) {
    for (const bool windowed : {false, true}) {
      const std::string name = shape.name + (windowed ? "/windowed" : "/bare");
      benchmark::RegisterBenchmark(name.c_str(), run, shape, windowed)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 2;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const Shape& shape : all) {
    if (reporter.timed(shape)) {
      paired_ratios[shape.name] = paired_ratio(shape);
    }
  }
  reporter.print_ratios(all);
  if (results_disagree) {
    std::fprintf(stderr, "zelv-wide-bench: results differ; the times above mean nothing\n");
    return 1;
  }
  return 0;
}
