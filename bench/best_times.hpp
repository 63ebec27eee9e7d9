// Each benchmark's best time per call over its repetitions, by its function name, as a Google
// Benchmark reporter sees the runs: the benches' ratios of best times are read from here.
#ifndef ZELV_BENCH_BEST_TIMES_HPP
#define ZELV_BENCH_BEST_TIMES_HPP

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>

class BestTimes {
public:
  using Run = benchmark::BenchmarkReporter::Run;

  // Takes the run's time per call if it is a timed repetition that ran; says whether it was.
  bool record(const Run& run) {
    if (run.run_type != Run::RT_Iteration || run.error_occurred) {
      return false;
    }
    const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
    auto [it, fresh] = best_.try_emplace(run.run_name.function_name, seconds);
    if (!fresh) {
      it->second = std::min(it->second, seconds);
    }
    return true;
  }

  [[nodiscard]] bool contains(const std::string& name) const { return best_.contains(name); }

  // The best time per call of `name`, which must have been recorded.
  [[nodiscard]] double at(const std::string& name) const { return best_.at(name); }

private:
  std::map<std::string, double> best_;
};

#endif
