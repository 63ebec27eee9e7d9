// Uses both installed headers: the worked example through zelv.hpp, and nsmaller from zelv.h.
#include "zelv.h"
#include "zelv.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

int main() {
  const std::vector<std::vector<std::int32_t>> series = {{1, 3, 4, 8, 9}, {2, 5, 6, 10}};
  const zelv::RefreshPoints result = zelv::refresh_points(series);
  const std::vector<std::int32_t> times = {2, 5, 8, 10};
  const std::vector<std::int32_t> counts = {1, 1, 3, 2, 4, 3, 5, 4};
  const std::int32_t stamps[] = {1, 3, 4, 8, 9, 2, 5, 6, 10};
  const std::int32_t starts[] = {0, 5, 9};
  if (result.times != times || result.counts != counts || nsmaller(stamps, starts, 0, 2, 7) != 3) {
    std::fputs("the installed library gave a wrong result for the worked example\n", stderr);
    return 1;
  }
  std::printf("worked example through the installed package: refresh");
  for (const std::int32_t time : result.times) {
    std::printf(" %d", static_cast<int>(time));
  }
  std::printf(", counts row after row");
  for (const std::int32_t count : result.counts) {
    std::printf(" %d", static_cast<int>(count));
  }
  std::printf("\n");

  // Nanosecond stamps of a trading day, which do not fit 32 bits, through the installed
  // zelv_sample.hpp.
  using namespace std::chrono_literals;
  constexpr std::chrono::nanoseconds open = 34200s;
  const std::vector<std::vector<std::chrono::nanoseconds>> ticks = {
      {open + 1ns, open + 3s, open + 4s, open + 8h, open + 9h},
      {open + 2ns, open + 5s, open + 6s, open + 10h}};
  const auto sampled = zelv::refresh_points(ticks);
  const std::vector<std::chrono::nanoseconds> ns = {open + 2ns, open + 5s, open + 8h, open + 10h};
  if (sampled.times != ns || sampled.counts != counts) {
    std::fputs("the installed headers gave a wrong result for nanosecond stamps\n", stderr);
    return 1;
  }
  std::printf("nanosecond stamps through the installed package: refresh");
  for (const std::chrono::nanoseconds time : sampled.times) {
    std::printf(" %lld", static_cast<long long>(time.count()));
  }
  std::printf("\n");
  return 0;
}
