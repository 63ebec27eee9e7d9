// Paired timing: two engines timed back to back, round after round, and the median of the rounds'
// ratios. Load from elsewhere on the machine that lasts longer than a round falls on both alike
// and cancels out, which times taken seconds apart cannot promise.
#ifndef ZELV_BENCH_PAIRED_HPP
#define ZELV_BENCH_PAIRED_HPP

#include <algorithm>
#include <chrono>
#include <vector>

namespace paired {

// Seconds of one call.
template <class Call>
double seconds_of(Call call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  return seconds.count();
}

// The median over `rounds` rounds of seconds_a() / seconds_b(), where each returns the seconds
// per call of one burst of its engine's calls; which of the two goes first alternates.
template <class A, class B>
double median_ratio(int rounds, A seconds_a, B seconds_b) {
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      const double first = seconds_a();
      ratios.push_back(first / seconds_b());
    } else {
      const double first = seconds_b();
      ratios.push_back(seconds_a() / first);
    }
  }
  const auto middle = ratios.begin() + (rounds / 2);
  std::nth_element(ratios.begin(), middle, ratios.end());
  return *middle;
}

} // namespace paired

#endif
