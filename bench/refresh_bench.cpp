// Side-by-side benchmark of refreshpoints. Every input shape runs these ways in one process:
//
//   library    the library as linked (its fastest scan on this machine)
//   baseline   another build of the library, loaded at run time from the path given (an earlier
//              revision, say), so that a change of speed is a ratio from one run
//   scalar     the build of the library with the element-by-element scan, loaded at run time
//   reference  the plain transcription that rescans every series from its start at every refresh
//              point (tests/reference.hpp), where it finishes in reasonable time
//   floor      one vectorised pass that reads each stamp the library needs once and writes each
//              output cell once: the least any implementation has to do
//   copy       a plain memcpy of the stamps the floor reads, to show that the floor streams: its
//              bytes per second (read plus written) should be about the copy's
//
// Before a shape is timed, the library's result is compared with the reference's (where it runs),
// the baseline's and the scalar build's, cell for cell, sentinels included; a mismatch fails the
// run. Then the library is timed against the baseline and itself in paired rounds
// (paired_ratio). The table at the end gives those paired ratios, and the best times per call
// of all engines as ratios, all from the same run.
//
//   zelv-bench [--baseline=<library>] [Google Benchmark flags]   time every shape
//   zelv-bench [--baseline=<library>] --check-only               compare results, time nothing
//
// Without --baseline the build's ZELV_BENCH_BASELINE (a path, or empty for none) is used.
#include "best_times.hpp"
#include "paired.hpp"
#include "random_layout.hpp"
#include "reference.hpp"
#include "zelv.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using std::int32_t;
using std::int64_t;
// The tests' seeded generator, so a shape is the same input on every run and machine.
using random_layout::Rng;

using RefreshpointsFunction = void (*)(const int32_t*, const int32_t*, int32_t*, const int32_t*,
                                       int32_t*, int32_t*, const int32_t*);

// The reference rescans every series at every refresh point, about npoints * stamps comparisons.
// Beyond this many (a second or two per call here) it is left out; a check-only run, which only
// compares results, stops at a tenth of that.
double reference_budget = 1e10;

// Fills the output cells before a call, so cells a call leaves alone are compared too.
constexpr int32_t sentinel = harness::sentinel;

// One input: series of the given lengths, each uniformly spread over the same span of time.
struct Shape {
  std::string name;
  std::vector<int32_t> lengths;

  [[nodiscard]] int64_t stamps() const {
    int64_t total = 0;
    for (const int32_t length : lengths) {
      total += length;
    }
    return total;
  }
};

// What a call leaves in the caller's arrays.
struct Result {
  int32_t npoints = 0;
  std::vector<int32_t> refresh;
  std::vector<int32_t> positions;

  bool operator==(const Result&) const = default;
};

// One input of a shape, with the library's result on it.
struct Sample {
  std::vector<int32_t> times;
  std::vector<int32_t> starts;
  int32_t nseries = 0;
  int32_t maxpoints = 0;
  Result library;              // to check the others against, and to size the floor by
  std::vector<int64_t> needed; // per series, the stamps a count-resuming scan reads

  [[nodiscard]] Result call(RefreshpointsFunction function) const {
    Result result;
    result.refresh.assign(static_cast<std::size_t>(maxpoints), sentinel);
    result.positions.assign(static_cast<std::size_t>(nseries) * static_cast<std::size_t>(maxpoints),
                            sentinel);
    function(times.data(), starts.data(), result.refresh.data(), &nseries, &result.npoints,
             result.positions.data(), &maxpoints);
    return result;
  }
};

// A small input called over and over teaches the branch predictor its every branch, which no
// real input allows; so a shape of fewer stamps than this gets several inputs, called in turn.
constexpr int64_t stamps_per_round = 500000;
constexpr int64_t max_samples = 64;

// All inputs of one shape.
struct Input {
  std::string shape;
  std::vector<Sample> samples;
  bool reference_runs = false;
};

// Stamps from 1 to 10^9, so every series starts above 0 and uses most of the 32-bit range.
Sample make_sample(const Shape& shape, Rng& rng) {
  constexpr std::uint64_t span = 1000000000;
  Sample sample;
  sample.nseries = static_cast<int32_t>(shape.lengths.size());
  sample.maxpoints = *std::min_element(shape.lengths.begin(), shape.lengths.end());
  sample.starts.push_back(0);
  for (const int32_t length : shape.lengths) {
    const auto begin = static_cast<std::ptrdiff_t>(sample.times.size());
    for (int32_t i = 0; i < length; ++i) {
      sample.times.push_back(static_cast<int32_t>(1 + (rng.next() % span)));
    }
    std::sort(sample.times.begin() + begin, sample.times.end());
    sample.starts.push_back(static_cast<int32_t>(sample.times.size()));
  }
  sample.library = sample.call(&refreshpoints);
  const auto rows = static_cast<std::size_t>(sample.maxpoints);
  const auto points = static_cast<std::size_t>(sample.library.npoints);
  for (std::size_t s = 0; s + 1 < sample.starts.size(); ++s) {
    const int32_t last = sample.library.positions[(s * rows) + points - 1];
    const int32_t length = sample.starts[s + 1] - sample.starts[s];
    sample.needed.push_back(std::min(last + 1, length));
  }
  return sample;
}

// Another build of the library, opened by path next to the linked one; null where it cannot be.
// A build from another revision carries the same SONAME, which does not matter: opened by path,
// a library is told apart from those already loaded by its file.
RefreshpointsFunction load_refreshpoints(const char* path, const char* column) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "zelv-bench: no %s column: %s\n", column, dlerror());
    return nullptr;
  }
  return reinterpret_cast<RefreshpointsFunction>(dlsym(handle, "refreshpoints")); // NOLINT
}

// The element-scan build, loaded once; null where it cannot be.
RefreshpointsFunction scalar_refreshpoints() {
  static const RefreshpointsFunction function = load_refreshpoints(ZELV_SCALAR_LIBRARY, "scalar");
  return function;
}

// The baseline build, set once from the command line before anything runs; null if none.
RefreshpointsFunction baseline_function = nullptr;

bool results_disagree = false;

// Builds the inputs of a shape and checks the library's result on each against the reference's
// and the scalar build's. Reports and remembers any difference.
std::unique_ptr<Input> checked_input(const Shape& shape) {
  auto input = std::make_unique<Input>();
  input->shape = shape.name;
  Rng rng(0x5EED0000U + shape.lengths.size());
  const int64_t count = std::clamp(stamps_per_round / shape.stamps(), int64_t{1}, max_samples);
  for (int64_t i = 0; i < count; ++i) {
    input->samples.push_back(make_sample(shape, rng));
  }
  const double comparisons =
      static_cast<double>(input->samples[0].library.npoints) * static_cast<double>(shape.stamps());
  input->reference_runs = comparisons <= reference_budget;

  auto check = [&](const char* engine, RefreshpointsFunction function) {
    for (const Sample& sample : input->samples) {
      if (sample.call(function) != sample.library) {
        std::fprintf(stderr, "zelv-bench: %s: library and %s disagree\n", shape.name.c_str(),
                     engine);
        results_disagree = true;
      }
    }
  };
  if (input->reference_runs) {
    check("reference", &reference::refreshpoints);
  }
  if (baseline_function != nullptr) {
    check("baseline", baseline_function);
  }
  if (scalar_refreshpoints() != nullptr) {
    check("scalar build", scalar_refreshpoints());
  }
  return input;
}

// Each shape's inputs are built and checked the first time a benchmark asks for them, and kept:
// the run interleaves the repetitions of all benchmarks, so that a burst of load on the machine
// falls on every engine alike rather than on one of them.
const Input& input_for(const Shape& shape) {
  static std::map<std::string, std::unique_ptr<Input>> inputs;
  std::unique_ptr<Input>& input = inputs[shape.name];
  if (!input) {
    input = checked_input(shape);
  }
  return *input;
}

// The floor: every stamp the library reads, read once in order, and every cell it writes, written
// once in order. Each loop keeps its bounds and pointers in locals, and nothing it writes can be
// one of them, so the compiler vectorises both (the sum in 32 bits, wrapping). On x86-64 each is
// also built for AVX2 and AVX-512 and the loader picks the widest this processor has, as glibc's
// memcpy does for the copy: the floor is what this machine can do, not what SSE2 can.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__linux__)
#define ZELV_WIDEST_VECTORS [[gnu::target_clones("default", "avx2", "avx512f")]]
#else
#define ZELV_WIDEST_VECTORS
#endif

ZELV_WIDEST_VECTORS std::uint32_t stamp_sum(const int32_t* stamps, int64_t count) {
  std::uint32_t sum = 0;
  for (int64_t i = 0; i < count; ++i) {
    sum += static_cast<std::uint32_t>(stamps[i]);
  }
  return sum;
}

ZELV_WIDEST_VECTORS void fill_rows(int32_t* cells, int32_t count) {
  for (int32_t k = 0; k < count; ++k) {
    cells[k] = k;
  }
}

std::uint32_t floor_pass(const Sample& input, Result& out) {
  const int32_t points = input.library.npoints;
  const auto rows = static_cast<std::size_t>(input.maxpoints);
  const std::size_t series = input.needed.size();
  int32_t* const positions = out.positions.data();
  std::uint32_t checksum = 0;
  for (std::size_t s = 0; s < series; ++s) {
    checksum += stamp_sum(input.times.data() + input.starts[s], input.needed[s]);
    fill_rows(positions + (s * rows), points);
  }
  fill_rows(out.refresh.data(), points);
  return checksum;
}

// The bytes the floor moves: the stamps it reads and the cells it writes.
double floor_bytes(const Sample& input) {
  double stamps = 0;
  for (const int64_t needed : input.needed) {
    stamps += static_cast<double>(needed);
  }
  const double cells =
      static_cast<double>(input.library.npoints) * static_cast<double>(input.nseries + 1);
  return 4 * (stamps + cells);
}

// The copy: the stamps the floor reads, copied by memcpy into `to` (one slot per stamp needed).
// It moves twice their bytes: each read once and written once.
void copy_pass(const Sample& input, int32_t* to) {
  for (std::size_t s = 0; s < input.needed.size(); ++s) {
    const auto count = static_cast<std::size_t>(input.needed[s]);
    std::memcpy(to, input.times.data() + input.starts[s], count * sizeof(int32_t));
    to += count;
  }
}

double copy_bytes(const Sample& input) {
  double stamps = 0;
  for (const int64_t needed : input.needed) {
    stamps += static_cast<double>(needed);
  }
  return 8 * stamps;
}

enum class Engine { library, baseline, scalar, reference, floor, copy };
constexpr const char* engine_names[] = {"library",   "baseline", "scalar",
                                        "reference", "floor",    "copy"};

// The function an engine calls, or null with the reason it does not run on this input.
RefreshpointsFunction engine_function(Engine engine, const Input& input, const char*& why_not) {
  switch (engine) {
  case Engine::baseline:
    why_not = "no baseline library given (--baseline=<library>)";
    return baseline_function;
  case Engine::scalar:
    why_not = "the scalar build could not be loaded";
    return scalar_refreshpoints();
  case Engine::reference:
    why_not = "not run: the reference would take too long";
    return input.reference_runs ? &reference::refreshpoints : nullptr;
  default:
    return &refreshpoints;
  }
}

// One call of `engine` (through `function`, for the engines that have one) on `sample`.
void call_engine(Engine engine, RefreshpointsFunction function, const Sample& sample, Result& out) {
  if (engine == Engine::floor) {
    benchmark::DoNotOptimize(floor_pass(sample, out));
  } else {
    function(sample.times.data(), sample.starts.data(), out.refresh.data(), &sample.nseries,
             &out.npoints, out.positions.data(), &sample.maxpoints);
  }
  benchmark::ClobberMemory();
}

void run(benchmark::State& state, const Shape& shape, Engine engine) {
  const Input& input = input_for(shape);
  const char* why_not = "";
  const RefreshpointsFunction function = engine_function(engine, input, why_not);
  if (function == nullptr) {
    state.SkipWithError(why_not);
    return;
  }
  std::vector<Result> outs;
  for (const Sample& sample : input.samples) {
    outs.push_back(sample.call(&refreshpoints));
  }
  std::vector<int32_t> copied(static_cast<std::size_t>(shape.stamps()));
  std::size_t next = 0;
  for (auto _ : state) {
    const Sample& sample = input.samples[next];
    Result& out = outs[next];
    next = (next + 1 == input.samples.size()) ? 0 : next + 1;
    if (engine == Engine::copy) {
      copy_pass(sample, copied.data());
      benchmark::ClobberMemory();
    } else {
      call_engine(engine, function, sample, out);
    }
  }
  state.SetItemsProcessed(state.iterations() * shape.stamps());
  state.counters["stamps"] = static_cast<double>(shape.stamps());
  state.counters["series"] = static_cast<double>(shape.lengths.size());
  state.counters["points"] = static_cast<double>(input.samples[0].library.npoints);
  state.counters["inputs"] = static_cast<double>(input.samples.size());
  if (engine == Engine::floor || engine == Engine::copy) {
    // What one call moves on average, read plus written: to compare the two by bytes per second.
    double bytes = 0;
    for (const Sample& sample : input.samples) {
      bytes += engine == Engine::floor ? floor_bytes(sample) : copy_bytes(sample);
    }
    state.counters["bytes"] = bytes / static_cast<double>(input.samples.size());
  }
}

// The library against another engine, paired: rounds of a burst of library calls and a burst of
// the other engine's calls on the same inputs back to back (which goes first alternates), each
// round giving one ratio of times per call, and the median of the rounds' ratios. Load from
// elsewhere on the machine that lasts longer than a round falls on both alike and cancels out,
// which times taken seconds apart (as the repetitions are) cannot promise. Against itself it
// gives the noise of the measure.
constexpr int paired_rounds = 201;
constexpr double paired_burst_seconds = 1e-3;

// `other` is the baseline or the library itself.
double paired_ratio(const Shape& shape, Engine other, RefreshpointsFunction other_function) {
  const Input& input = input_for(shape);
  std::vector<Result> outs;
  for (const Sample& sample : input.samples) {
    outs.push_back(sample.call(&refreshpoints));
  }
  struct Timed {
    Engine engine;
    RefreshpointsFunction function;
    std::size_t calls;
  };
  // Seconds per call over `calls` calls, through the inputs in turn from the first, after one
  // call that is not timed: the timed calls find the inputs and outputs in the caches, as the
  // repetitions do, however long the other engine's burst before kept them away.
  const auto per_call = [&](const Timed& timed) {
    const auto call = [&](std::size_t i) {
      const std::size_t at = i % input.samples.size();
      call_engine(timed.engine, timed.function, input.samples[at], outs[at]);
    };
    call(timed.calls - 1);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < timed.calls; ++i) {
      call(i);
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    return seconds.count() / static_cast<double>(timed.calls);
  };
  // Each engine makes as many calls per burst as take it about a millisecond.
  const auto timed = [&](Engine engine, RefreshpointsFunction function) {
    Timed once{engine, function, input.samples.size()};
    once.calls = static_cast<std::size_t>(std::max(1.0, paired_burst_seconds / per_call(once)));
    return once;
  };
  const Timed library = timed(Engine::library, &refreshpoints);
  const Timed compared = timed(other, other_function);
  return paired::median_ratio(
      paired_rounds, [&] { return per_call(library); }, [&] { return per_call(compared); });
}

std::vector<int32_t> equal_series(int32_t count, int64_t total) {
  return std::vector<int32_t>(static_cast<std::size_t>(count), static_cast<int32_t>(total / count));
}

std::vector<Shape> shapes() {
  std::vector<Shape> all = {
      {"balanced", equal_series(5, 2000000)},
      {"unbalanced", {}},
      {"many-series", equal_series(100, 2000000)},
      {"versus-reference", equal_series(5, 100000)},
  };
  all[1].lengths = {1800000};
  all[1].lengths.resize(10, 20000);
  // Total size at five series, 10^4 to 10^7 in half decades.
  for (const int64_t total : {10000, 30000, 100000, 300000, 1000000, 3000000, 10000000}) {
    all.push_back({"size-" + std::to_string(total), equal_series(5, total)});
  }
  // Number of series at 10^6 stamps in all.
  for (const int32_t count : {1, 3, 10, 30, 100, 300, 1000}) {
    all.push_back({"series-" + std::to_string(count), equal_series(count, 1000000)});
  }
  return all;
}

// Paired ratios per shape name: the library against the baseline, and against itself.
struct Paired {
  std::map<std::string, double> baseline;
  std::map<std::string, double> noise;
};

// Keeps each benchmark's best time per call, to print the ratios once everything has run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (!best_.record(run)) {
        continue;
      }
      const auto bytes = run.counters.find("bytes");
      if (bytes != run.counters.end()) {
        bytes_[run.run_name.function_name] = bytes->second.value;
      }
    }
  }

  void print_ratios(const std::vector<Shape>& all, const Paired& paired) const {
    std::printf("\nRatios of times per call, same run (paired: median of the paired rounds; "
                "best: of the best repetitions):\n");
    std::printf("| shape | series | stamps | library Mstamps/s | library / floor, best "
                "| library / baseline, paired | library / itself, paired "
                "| library / baseline, best | scalar / library, best | reference / library, best "
                "| floor / copy, bytes per second, best |\n"
                "|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Shape& shape : all) {
      const double library = time(shape, Engine::library);
      if (library <= 0) {
        continue;
      }
      std::printf("| %s | %zu | %lld | %.0f | %s | %s | %s | %s | %s | %s | %s |\n",
                  shape.name.c_str(), shape.lengths.size(), static_cast<long long>(shape.stamps()),
                  static_cast<double>(shape.stamps()) / library / 1e6,
                  ratio(library, time(shape, Engine::floor), true).c_str(),
                  paired_text(paired.baseline, shape).c_str(),
                  paired_text(paired.noise, shape).c_str(),
                  ratio(library, time(shape, Engine::baseline), true).c_str(),
                  ratio(time(shape, Engine::scalar), library, false).c_str(),
                  ratio(time(shape, Engine::reference), library, false).c_str(),
                  ratio(rate(shape, Engine::floor), rate(shape, Engine::copy), true).c_str());
    }
  }

  // Whether the library ran on `shape` (the run may have been filtered).
  [[nodiscard]] bool ran(const Shape& shape) const { return time(shape, Engine::library) > 0; }

private:
  BestTimes best_;
  std::map<std::string, double> bytes_;

  static std::string name(const Shape& shape, Engine engine) {
    return shape.name + "/" + engine_names[static_cast<int>(engine)];
  }

  [[nodiscard]] double time(const Shape& shape, Engine engine) const {
    const std::string timed = name(shape, engine);
    return best_.contains(timed) ? best_.at(timed) : 0;
  }

  // Bytes per second at the best time, for the engines that count their bytes.
  [[nodiscard]] double rate(const Shape& shape, Engine engine) const {
    const auto it = bytes_.find(name(shape, engine));
    const double seconds = time(shape, engine);
    return it == bytes_.end() || seconds <= 0 ? 0 : it->second / seconds;
  }

  static std::string paired_text(const std::map<std::string, double>& paired, const Shape& shape) {
    const auto it = paired.find(shape.name);
    return it == paired.end() ? "-" : ratio(it->second, 1, true);
  }

  static std::string ratio(double numerator, double denominator, bool fine) {
    if (numerator <= 0 || denominator <= 0) {
      return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, fine ? "%.2f" : "%.1f", numerator / denominator);
    return text;
  }
};

// Takes --baseline=<library> out of the arguments; without it, the path the build was given.
const char* baseline_path(int& argc, char** argv) {
  const char* path = ZELV_BENCH_BASELINE;
  constexpr std::string_view flag = "--baseline=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with(flag)) {
      path = argv[i] + flag.size();
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return path;
}

} // namespace

int main(int argc, char** argv) {
  const std::vector<Shape> all = shapes();
  const char* baseline_library = baseline_path(argc, argv);
  if (*baseline_library != '\0') {
    baseline_function = load_refreshpoints(baseline_library, "baseline");
    if (baseline_function == nullptr) {
      return 2;
    }
    std::printf("zelv-bench: baseline %s\n", baseline_library);
  }
  if (argc == 2 && std::strcmp(argv[1], "--check-only") == 0) {
    reference_budget /= 10;
    for (const Shape& shape : all) {
      (void)checked_input(shape); // checked and dropped at once
    }
    std::printf("zelv-bench: results %s on %zu shapes\n", results_disagree ? "DIFFER" : "agree",
                all.size());
    return results_disagree ? 1 : 0;
  }

  for (const Shape& shape : all) {
    for (const Engine engine : {Engine::library, Engine::baseline, Engine::scalar,
                                Engine::reference, Engine::floor, Engine::copy}) {
      const std::string name = shape.name + "/" + engine_names[static_cast<int>(engine)];
      benchmark::RegisterBenchmark(name.c_str(), run, shape, engine)->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 2;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  Paired paired;
  std::printf("\nPaired ratios, median of %d rounds:\n", paired_rounds);
  for (const Shape& shape : all) {
    if (!reporter.ran(shape)) {
      continue;
    }
    paired.noise[shape.name] = paired_ratio(shape, Engine::library, &refreshpoints);
    std::printf("%s: library / itself %.3f", shape.name.c_str(), paired.noise[shape.name]);
    if (baseline_function != nullptr) {
      paired.baseline[shape.name] = paired_ratio(shape, Engine::baseline, baseline_function);
      std::printf(", library / baseline %.3f", paired.baseline[shape.name]);
    }
    std::printf("\n");
  }
  reporter.print_ratios(all, paired);
  if (results_disagree) {
    std::fprintf(stderr, "zelv-bench: results differ; the times above mean nothing\n");
    return 1;
  }
  return 0;
}
