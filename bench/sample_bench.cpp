// Side-by-side benchmark of the sampling of stamps of any type (zelv_sample.hpp) against the bare
// library call. Every shape runs these ways in one process, on the same series:
//
//   bare      refreshpoints on the stamps already laid out as int32: each replaced by its rank,
//             which keeps their order, in one times/starts layout, outputs sized beforehand
//   direct    zelv::sample on the stamps as they are (nanoseconds since the epoch as int64,
//             or POSIXct seconds as doubles): the library's kernel instantiated for them
//   engine    the same through the engine's C entry, as the Python and R packages call it (its
//             order check compiled for AVX2 where the processor has it)
//   api       zelv::refresh_points (zelv.hpp) on the same series, as C++ users call it: its own
//             result allocated and trimmed in every call. Also paired with the direct sampling,
//             whose outputs are prepared once, so the table shows what the result costs beyond
//             direct call
//   earlier   an engine built from another revision with the same C entries, loaded at run
//             time from the path given with --earlier=; left out without one. It is also paired
//             with the engine itself, so a change to the engine is measured side by side
//
// Before a shape is timed the results are compared (counts cell for cell, and every refresh time
// against the stamp its rank names); a difference fails the run. So does working memory of the
// direct sampling beyond 64 bytes a series: every allocation of the process is counted around
// each call. The table at the end gives each way's best time as a ratio to the bare call's,
// from the same run.
//
// Then each runs in paired rounds with the bare call, a call of each back to back, and the median
// of the rounds' ratios is the table's paired ratio: it cancels load from elsewhere on the machine
// that lasts longer than a round, which best times taken seconds apart do not.
//
// The table's "read once" column is a floor, paired with the bare call in the same way: one pass
// that only reads the wide stamps (a vectorised sum of their bits, which the compiler cannot
// drop), as fast as memory delivers them where they do not fit in cache (10 x 10,000,000). Any
// sampling of those stamps takes at least that; the engine, whose order check reads every stamp
// before the kernel writes anything, reads them twice where they do not stay in cache between
// the two passes, so about twice that ratio is its floor there.
//
//   zelv-sample-bench [--earlier=<engine>] [Google Benchmark flags]   time every shape
//   zelv-sample-bench [--earlier=<engine>] --check-only   compare results on all but the largest
#include "best_times.hpp"
#include "paired.hpp"
#include "random_layout.hpp"
#include "zelv.h"
#include "zelv.hpp"
#include "zelv_engine.h"
#include "zelv_sample.hpp"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

// Every allocation of the process is counted, so the sampling's working memory is measured, not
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

// How a shape's stamps are drawn: `series` series of `length` stamps each, interleaved evenly over
// the day; or a trading day of `series` assets, each a Poisson process of its own rate, the rates
// spread evenly on a log scale from `low_rate` to `high_rate` per second (`length` unused).
struct Shape {
  std::string name;
  Kind kind;
  int32_t series;
  int32_t length;
  double low_rate = 0;
  double high_rate = 0;
  bool largest = false;
};

std::vector<Shape> shapes() {
  return {
      {"ns-day-20", Kind::nanoseconds, 20, 0, 0.05, 5.0},
      {"ns-day-50", Kind::nanoseconds, 50, 0, 0.05, 5.0},
      {"ns-pair-20k", Kind::nanoseconds, 2, 0, 20000 / 23400.0, 20000 / 23400.0},
      {"ns-5x400k", Kind::nanoseconds, 5, 400000},
      {"ns-10x10M", Kind::nanoseconds, 10, 10000000, 0, 0, true},
      {"ns-100x20k", Kind::nanoseconds, 100, 20000},
      {"ns-2000x20", Kind::nanoseconds, 2000, 20},
      {"posixct-5x400k", Kind::posixct, 5, 400000},
  };
}

// One trading day, 9:30 to 16:00 on 2025-12-21, as nanoseconds since the epoch.
constexpr int64_t open_ns = 1766309400000000000;
constexpr int64_t day_ns = 23400000000000;

// POSIXct: seconds since the epoch, to the microsecond.
double seconds_at(int64_t ns) {
  return static_cast<double>(ns / 1000) / 1e6;
}

// A shape's series as wide stamps (for the sampling) and as ranks (for the bare call).
struct Input {
  Shape shape;
  std::vector<std::vector<int64_t>> ns;
  std::vector<std::vector<double>> seconds;
  std::vector<int32_t> times; // ranks from 1, one series after another
  std::vector<int32_t> starts;
  std::vector<int64_t> ns_of_rank; // the stamp each rank stands for, from rank 1 on
  std::vector<double> seconds_of_rank;
  int32_t shortest = 0;
  int64_t stamps = 0;
  int64_t input_bytes = 0;
};

// Series of evenly interleaved stamps, built from their ranks (no sort, for the largest shape):
// ranks from gaps of 0 to 2n - 1, n on average, so every series spans the day, and now and then
// two series share a stamp. The stamp of a rank is strictly rising in it and off any round grid.
std::vector<std::vector<int64_t>> interleaved(const Shape& shape, random_layout::Rng& rng) {
  const int64_t ranks = int64_t{shape.series} * shape.length;
  const int64_t step = day_ns / (ranks + 1);
  std::vector<std::vector<int64_t>> series;
  for (int32_t s = 0; s < shape.series; ++s) {
    int64_t rank = 1;
    std::vector<int64_t>& stamps = series.emplace_back();
    stamps.reserve(static_cast<std::size_t>(shape.length));
    for (int32_t i = 0; i < shape.length; ++i) {
      rank =
          std::min(ranks, rank + static_cast<int64_t>(
                                     rng.next() % (2U * static_cast<std::uint64_t>(shape.series))));
      const auto jitter =
          static_cast<int64_t>((static_cast<std::uint64_t>(rank) * 0x9E3779B97F4A7C15ULL) >> 40U);
      stamps.push_back(open_ns + (rank * step) + (jitter % (step / 2)));
    }
  }
  return series;
}

// A trading day of Poisson arrivals, one rate per asset.
std::vector<std::vector<int64_t>> trading_day(const Shape& shape, random_layout::Rng& rng) {
  std::vector<std::vector<int64_t>> series;
  for (int32_t s = 0; s < shape.series; ++s) {
    const double share = shape.series > 1 ? static_cast<double>(s) / (shape.series - 1) : 0.0;
    const double rate = shape.low_rate * std::pow(shape.high_rate / shape.low_rate, share);
    const double mean_gap_ns = 1e9 / rate;
    std::vector<int64_t>& stamps = series.emplace_back();
    double at = 0;
    for (;;) {
      const double uniform = (static_cast<double>(rng.next() >> 11U) + 0.5) * 0x1p-53;
      at += -std::log(uniform) * mean_gap_ns;
      if (at >= static_cast<double>(day_ns)) {
        break;
      }
      stamps.push_back(open_ns + static_cast<int64_t>(at));
    }
    if (stamps.empty()) {
      stamps.push_back(open_ns + day_ns - 1);
    }
  }
  return series;
}

// Ranks from 1 of the stamps of `series` among all of them, laid out for refreshpoints; the
// stamp of each rank in `of_rank`.
template <class T>
void rank(const std::vector<std::vector<T>>& series, Input& input, std::vector<T>& of_rank) {
  for (const std::vector<T>& stamps : series) {
    of_rank.insert(of_rank.end(), stamps.begin(), stamps.end());
  }
  std::sort(of_rank.begin(), of_rank.end());
  of_rank.erase(std::unique(of_rank.begin(), of_rank.end()), of_rank.end());
  input.starts.push_back(0);
  for (const std::vector<T>& stamps : series) {
    for (const T stamp : stamps) {
      input.times.push_back(static_cast<int32_t>(
          1 + (std::lower_bound(of_rank.begin(), of_rank.end(), stamp) - of_rank.begin())));
    }
    input.starts.push_back(static_cast<int32_t>(input.times.size()));
  }
}

std::unique_ptr<Input> make_input(const Shape& shape) {
  auto input = std::make_unique<Input>();
  input->shape = shape;
  random_layout::Rng rng(0x5EED0000U + static_cast<std::uint64_t>(shape.series));
  std::vector<std::vector<int64_t>> ns =
      shape.low_rate > 0 ? trading_day(shape, rng) : interleaved(shape, rng);
  if (shape.kind == Kind::nanoseconds) {
    input->ns = std::move(ns);
    rank(input->ns, *input, input->ns_of_rank);
  } else {
    for (const std::vector<int64_t>& stamps : ns) {
      std::vector<double>& seconds = input->seconds.emplace_back();
      for (const int64_t stamp : stamps) {
        seconds.push_back(seconds_at(stamp));
      }
    }
    rank(input->seconds, *input, input->seconds_of_rank);
  }
  input->shortest = INT32_MAX;
  for (std::size_t s = 0; s + 1 < input->starts.size(); ++s) {
    input->shortest = std::min(input->shortest, input->starts[s + 1] - input->starts[s]);
  }
  input->stamps = static_cast<int64_t>(input->times.size());
  input->input_bytes = input->stamps * 8;
  return input;
}

// The caller's outputs of any way, sized for the shortest series.
template <class T>
struct Output {
  int32_t npoints = 0;
  std::vector<T> refresh;
  std::vector<int32_t> counts;
};

void call_bare(const Input& input, Output<int32_t>& out) {
  const auto nseries = static_cast<int32_t>(input.starts.size() - 1);
  const int32_t maxpoints = input.shortest;
  refreshpoints(input.times.data(), input.starts.data(), out.refresh.data(), &nseries, &out.npoints,
                out.counts.data(), &maxpoints);
}

// The series as tables of pointers and lengths, as the hosts' engine takes them.
template <class T>
struct Tables {
  std::vector<const T*> pointers;
  std::vector<int64_t> lengths;

  explicit Tables(const std::vector<std::vector<T>>& series) {
    for (const std::vector<T>& stamps : series) {
      pointers.push_back(stamps.data());
      lengths.push_back(static_cast<int64_t>(stamps.size()));
    }
  }
};

[[noreturn]] void turned_down(const char* way) {
  std::fprintf(stderr, "zelv-sample-bench: the %s sampling turned the input down\n", way);
  std::exit(1);
}

// Returns the most memory allocated during the call.
template <class T>
int64_t call_direct(const Tables<T>& tables, Output<T>& out) {
  const int64_t before = allocated_bytes.load();
  peak_bytes = before;
  const zelv::PointerLayout<T> layout{tables.pointers.data(), tables.lengths.data(),
                                      static_cast<int64_t>(tables.pointers.size())};
  const zelv::Outcome outcome = zelv::sample<T>(layout, static_cast<int64_t>(out.refresh.size()),
                                                out.refresh.data(), out.counts.data());
  out.npoints = static_cast<int32_t>(outcome.npoints);
  if (outcome.status != zelv::Status::ok) {
    turned_down("direct");
  }
  return peak_bytes.load() - before;
}

// The floor of any sampling of the series: one pass that reads every stamp and nothing else, a
// sum of the stamps' bits (an integer sum, so the compiler vectorises it for doubles too).
template <class T>
std::uint64_t read_once(const Tables<T>& tables) {
  std::uint64_t sum = 0;
  for (std::size_t s = 0; s < tables.pointers.size(); ++s) {
    const T* stamps = tables.pointers[s];
    const auto length = static_cast<std::size_t>(tables.lengths[s]);
    for (std::size_t i = 0; i < length; ++i) {
      sum += std::bit_cast<std::uint64_t>(stamps[i]);
    }
  }
  return sum;
}

// An engine's C entries for the stamps timed here: the linked one's, or those of an
// earlier build of it (--earlier=).
struct EngineEntries {
  decltype(&zelv_engine_int64) int64 = nullptr;
  decltype(&zelv_engine_double) float64 = nullptr;
};

const EngineEntries linked_engine{&zelv_engine_int64, &zelv_engine_double};
EngineEntries earlier_engine;

// One call of an engine's C entry for T.
template <class T>
void call_engine(const Tables<T>& tables, Output<T>& out,
                 const EngineEntries& entries = linked_engine) {
  int64_t npoints = 0;
  const auto nseries = static_cast<int64_t>(tables.pointers.size());
  const auto maxpoints = static_cast<int64_t>(out.refresh.size());
  int status = 0;
  if constexpr (std::is_same_v<T, double>) {
    status = entries.float64(nseries, tables.pointers.data(), tables.lengths.data(), maxpoints,
                             out.refresh.data(), out.counts.data(), &npoints, nullptr);
  } else {
    status = entries.int64(nseries, tables.pointers.data(), tables.lengths.data(), maxpoints,
                           out.refresh.data(), out.counts.data(), &npoints, nullptr);
  }
  if (status != ZELV_ENGINE_OK) {
    turned_down(&entries == &linked_engine ? "engine" : "earlier engine");
  }
  out.npoints = static_cast<int32_t>(npoints);
}

template <class T>
Output<T> sized_output(const Input& input) {
  Output<T> out;
  out.refresh.resize(static_cast<std::size_t>(input.shortest));
  out.counts.resize(static_cast<std::size_t>(input.shortest) * (input.starts.size() - 1));
  return out;
}

bool results_disagree = false;
std::map<std::string, int64_t> working_memory;

// Whether `wide` holds the bare call's result, its refresh times the stamps their ranks name.
template <class T>
bool same_result(const Output<int32_t>& bare, const Output<T>& wide, const std::vector<T>& of_rank,
                 std::size_t nseries) {
  const std::size_t rows = bare.refresh.size();
  bool same = bare.npoints == wide.npoints;
  for (std::size_t k = 0; same && k < static_cast<std::size_t>(bare.npoints); ++k) {
    same = of_rank[static_cast<std::size_t>(bare.refresh[k] - 1)] == wide.refresh[k];
    for (std::size_t s = 0; same && s < nseries; ++s) {
      same = bare.counts[(s * rows) + k] == wide.counts[(s * rows) + k];
    }
  }
  return same;
}

// Whether `api` (zelv::refresh_points' result, counts row after row) holds the bare call's result.
template <class T>
bool same_api_result(const Output<int32_t>& bare, const zelv::BasicRefreshPoints<T>& api,
                     const std::vector<T>& of_rank, std::size_t nseries) {
  const std::size_t rows = bare.refresh.size();
  bool same = api.size() == static_cast<std::size_t>(bare.npoints) && api.nseries == nseries &&
              api.counts.size() == api.size() * nseries;
  for (std::size_t k = 0; same && k < api.size(); ++k) {
    same = of_rank[static_cast<std::size_t>(bare.refresh[k] - 1)] == api.times[k];
    for (std::size_t s = 0; same && s < nseries; ++s) {
      same = bare.counts[(s * rows) + k] == api.count(k, s);
    }
  }
  return same;
}

// Runs every way once and compares their results, and the direct call's working memory.
template <class T>
void check(const Input& input, const std::vector<std::vector<T>>& series,
           const std::vector<T>& of_rank) {
  const std::size_t nseries = series.size();
  const Tables<T> tables(series);
  Output<int32_t> bare = sized_output<int32_t>(input);
  Output<T> direct = sized_output<T>(input);
  call_bare(input, bare);
  const int64_t memory = call_direct(tables, direct);
  working_memory[input.shape.name] = memory;
  const char* name = input.shape.name.c_str();
  if (!same_result(bare, direct, of_rank, nseries)) {
    std::fprintf(stderr, "zelv-sample-bench: %s: the bare call and the direct sampling disagree\n",
                 name);
    results_disagree = true;
  }
  if (memory > 64 * static_cast<int64_t>(nseries)) {
    std::fprintf(stderr, "zelv-sample-bench: %s: the direct sampling held %lld bytes\n", name,
                 static_cast<long long>(memory));
    results_disagree = true;
  }
  if (!same_api_result(bare, zelv::refresh_points(series), of_rank, nseries)) {
    std::fprintf(stderr, "zelv-sample-bench: %s: the bare call and zelv::refresh_points disagree\n",
                 name);
    results_disagree = true;
  }
  Output<T> engine = sized_output<T>(input);
  call_engine(tables, engine);
  if (!same_result(bare, engine, of_rank, nseries)) {
    std::fprintf(stderr, "zelv-sample-bench: %s: the bare call and the engine disagree\n", name);
    results_disagree = true;
  }
  if (earlier_engine.int64 != nullptr) {
    Output<T> earlier = sized_output<T>(input);
    call_engine(tables, earlier, earlier_engine);
    if (!same_result(bare, earlier, of_rank, nseries)) {
      std::fprintf(stderr, "zelv-sample-bench: %s: the bare call and the earlier engine disagree\n",
                   name);
      results_disagree = true;
    }
  }
}

void check_input(const Input& input) {
  if (input.shape.kind == Kind::nanoseconds) {
    check(input, input.ns, input.ns_of_rank);
  } else {
    check(input, input.seconds, input.seconds_of_rank);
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
void time_calls(benchmark::State& state, const Input& input, Call call) {
  for (auto _ : state) {
    call();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * input.stamps);
}

enum class Way { bare, direct, engine, api, earlier };

const char* way_name(Way way) {
  switch (way) {
  case Way::bare:
    return "bare";
  case Way::direct:
    return "direct";
  case Way::engine:
    return "engine";
  case Way::api:
    return "api";
  case Way::earlier:
    break;
  }
  return "earlier";
}

// One call of a way other than the bare call on the shape's stamps of type T, into `out` (the api's
// result is its own, and freed at once).
template <class T>
void call_wide(Way way, const std::vector<std::vector<T>>& series, const Tables<T>& tables,
               Output<T>& out) {
  if (way == Way::api) {
    benchmark::DoNotOptimize(zelv::refresh_points(series).size());
  } else if (way == Way::direct) {
    benchmark::DoNotOptimize(call_direct(tables, out));
  } else if (way == Way::engine) {
    call_engine(tables, out);
  } else {
    call_engine(tables, out, earlier_engine);
  }
}

template <class T>
void run_wide(benchmark::State& state, const Input& input, Way way,
              const std::vector<std::vector<T>>& series) {
  const Tables<T> tables(series);
  Output<T> out = sized_output<T>(input);
  time_calls(state, input, [&] { call_wide(way, series, tables, out); });
}

void run(benchmark::State& state, const Shape& shape, Way way) {
  const Input& input = input_for(shape);
  if (way == Way::bare) {
    Output<int32_t> out = sized_output<int32_t>(input);
    time_calls(state, input, [&] { call_bare(input, out); });
  } else if (shape.kind == Kind::nanoseconds) {
    run_wide(state, input, way, input.ns);
  } else {
    run_wide(state, input, way, input.seconds);
  }
}

template <class T>
double paired_wide(const Shape& shape, const Input& input, Way way,
                   const std::vector<std::vector<T>>& series) {
  const int rounds = shape.largest ? 11 : 101;
  Output<int32_t> bare = sized_output<int32_t>(input);
  const Tables<T> tables(series);
  Output<T> out = sized_output<T>(input);
  return paired::median_ratio(
      rounds, [&] { return paired::seconds_of([&] { call_wide(way, series, tables, out); }); },
      [&] { return paired::seconds_of([&] { call_bare(input, bare); }); });
}

// zelv::refresh_points against the direct sampling with its outputs prepared, in paired rounds:
// what the result's own allocation, layout and trimming cost.
template <class T>
double paired_api_direct(const Shape& shape, const std::vector<std::vector<T>>& series) {
  const int rounds = shape.largest ? 11 : 101;
  const Input& input = input_for(shape);
  const Tables<T> tables(series);
  Output<T> out = sized_output<T>(input);
  return paired::median_ratio(
      rounds, [&] { return paired::seconds_of([&] { call_wide(Way::api, series, tables, out); }); },
      [&] { return paired::seconds_of([&] { call_wide(Way::direct, series, tables, out); }); });
}

// The read-once floor against the bare call in paired rounds.
template <class T>
double paired_read(const Shape& shape, const Input& input,
                   const std::vector<std::vector<T>>& series) {
  const int rounds = shape.largest ? 11 : 101;
  Output<int32_t> bare = sized_output<int32_t>(input);
  const Tables<T> tables(series);
  return paired::median_ratio(
      rounds,
      [&] { return paired::seconds_of([&] { benchmark::DoNotOptimize(read_once(tables)); }); },
      [&] { return paired::seconds_of([&] { call_bare(input, bare); }); });
}

// The engine against the earlier engine in paired rounds.
template <class T>
double paired_engines(const Shape& shape, const Input& input,
                      const std::vector<std::vector<T>>& series) {
  const int rounds = shape.largest ? 11 : 101;
  const Tables<T> tables(series);
  Output<T> out = sized_output<T>(input);
  Output<T> earlier = sized_output<T>(input);
  return paired::median_ratio(
      rounds, [&] { return paired::seconds_of([&] { call_engine(tables, out); }); },
      [&] { return paired::seconds_of([&] { call_engine(tables, earlier, earlier_engine); }); });
}

// A way against the bare call in paired rounds; fewer for the largest shape, whose calls
// take most of a second.
double paired_ratio(const Shape& shape, Way way) {
  const Input& input = input_for(shape);
  if (shape.kind == Kind::nanoseconds) {
    return paired_wide(shape, input, way, input.ns);
  }
  return paired_wide(shape, input, way, input.seconds);
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      best_.record(run);
    }
  }

  [[nodiscard]] bool timed(const Shape& shape, Way way) const {
    return best_.contains(shape.name + "/bare") && best_.contains(shape.name + "/" + way_name(way));
  }

  [[nodiscard]] double best_ratio(const Shape& shape, Way way) const {
    return best_.at(shape.name + "/" + way_name(way)) / best_.at(shape.name + "/bare");
  }

private:
  BestTimes best_;
};

// Way, shape: the paired ratio.
std::map<std::pair<Way, std::string>, double> paired_ratios;
// Shape: the engine's paired ratio to the earlier engine's.
std::map<std::string, double> engine_to_earlier;
// Shape: the read-once floor's paired ratio.
std::map<std::string, double> read_once_ratios;
// Shape: zelv::refresh_points' paired ratio to the direct sampling's.
std::map<std::string, double> api_to_direct;
// The most zelv::refresh_points may take beyond the direct sampling with its outputs prepared.
constexpr double api_goal = 1.15;

void print_ratios(const RatioReporter& reporter, const std::vector<Shape>& all) {
  std::printf("\nTime per call as a ratio to the bare call's, same run (best: of the repetitions; "
              "paired: median of the paired rounds); the direct sampling's working memory:\n");
  const bool earlier = earlier_engine.int64 != nullptr;
  std::printf("| shape | series | stamps | direct, best | direct, paired | engine, best | "
              "engine, paired | api, paired | api / direct, paired |%s read once, paired | "
              "working memory |\n"
              "|---|---|---|---|---|---|---|---|---|%s---|---|\n",
              earlier ? " earlier | engine / earlier, paired |" : "", earlier ? "---|---|" : "");
  for (const Shape& shape : all) {
    if (!reporter.timed(shape, Way::direct)) {
      continue;
    }
    const Input& input = input_for(shape);
    std::printf("| %s | %zu | %lld | %.2f | %.2f |", shape.name.c_str(), input.starts.size() - 1,
                static_cast<long long>(input.stamps), reporter.best_ratio(shape, Way::direct),
                paired_ratios[{Way::direct, shape.name}]);
    std::printf(" %.2f | %.2f | %.2f | %.3f |", reporter.best_ratio(shape, Way::engine),
                paired_ratios[{Way::engine, shape.name}], paired_ratios[{Way::api, shape.name}],
                api_to_direct[shape.name]);
    if (reporter.timed(shape, Way::earlier)) {
      std::printf(" %.2f best, %.2f paired | %.3f |", reporter.best_ratio(shape, Way::earlier),
                  paired_ratios[{Way::earlier, shape.name}], engine_to_earlier[shape.name]);
    }
    std::printf(" %.2f | %lld bytes |\n", read_once_ratios[shape.name],
                static_cast<long long>(working_memory.at(shape.name)));
  }
  for (const auto& [name, ratio] : api_to_direct) {
    if (ratio > api_goal) {
      std::printf("zelv-sample-bench: goal missed: %s: zelv::refresh_points / direct %.3f > %.2f\n",
                  name.c_str(), ratio, api_goal);
    }
  }
}

void* load_library(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "zelv-sample-bench: cannot load %s: %s\n", path, dlerror());
    std::exit(2);
  }
  return handle;
}

// --earlier=<engine>: an earlier build of the engine, timed as the earlier way.
void load_earlier(int& argc, char** argv) {
  constexpr std::string_view earlier = "--earlier=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with(earlier)) {
      void* handle = load_library(argv[i] + earlier.size());
      earlier_engine.int64 =
          reinterpret_cast<decltype(&zelv_engine_int64)>(dlsym(handle, "zelv_engine_int64"));
      earlier_engine.float64 =
          reinterpret_cast<decltype(&zelv_engine_double)>(dlsym(handle, "zelv_engine_double"));
      if (earlier_engine.int64 == nullptr || earlier_engine.float64 == nullptr) {
        std::fprintf(stderr, "zelv-sample-bench: %s has no engine C entries\n", argv[i]);
        std::exit(2);
      }
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
}

} // namespace

int main(int argc, char** argv) {
  load_earlier(argc, argv);
  const std::vector<Shape> all = shapes();
  if (argc == 2 && std::strcmp(argv[1], "--check-only") == 0) {
    int checked = 0;
    for (const Shape& shape : all) {
      if (!shape.largest) {
        check_input(*make_input(shape));
        ++checked;
      }
    }
    std::printf("zelv-sample-bench: results %s on %d shapes\n",
                results_disagree ? "DIFFER" : "agree", checked);
    return results_disagree ? 1 : 0;
  }

  std::vector<Way> ways = {Way::bare, Way::direct, Way::engine, Way::api};
  if (earlier_engine.int64 != nullptr) {
    ways.push_back(Way::earlier);
  }
  for (const Shape& shape : all) {
    for (const Way way : ways) {
      const std::string name = shape.name + "/" + way_name(way);
      benchmark::RegisterBenchmark(name.c_str(), run, shape, way)->Unit(benchmark::kMillisecond);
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
    for (const Way way : ways) {
      if (way != Way::bare && reporter.timed(shape, way)) {
        paired_ratios[{way, shape.name}] = paired_ratio(shape, way);
      }
    }
    if (reporter.timed(shape, Way::api) && reporter.timed(shape, Way::direct)) {
      const Input& input = input_for(shape);
      api_to_direct[shape.name] = shape.kind == Kind::nanoseconds
                                      ? paired_api_direct(shape, input.ns)
                                      : paired_api_direct(shape, input.seconds);
    }
    if (reporter.timed(shape, Way::direct)) {
      const Input& input = input_for(shape);
      read_once_ratios[shape.name] = shape.kind == Kind::nanoseconds
                                         ? paired_read(shape, input, input.ns)
                                         : paired_read(shape, input, input.seconds);
    }
    if (reporter.timed(shape, Way::earlier)) {
      const Input& input = input_for(shape);
      engine_to_earlier[shape.name] = shape.kind == Kind::nanoseconds
                                          ? paired_engines(shape, input, input.ns)
                                          : paired_engines(shape, input, input.seconds);
    }
  }
  print_ratios(reporter, all);
  if (results_disagree) {
    std::fprintf(stderr, "zelv-sample-bench: results differ; the times above mean nothing\n");
    return 1;
  }
  return 0;
}
