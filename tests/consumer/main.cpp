// Uses both installed headers: the worked example through zelv.hpp, and nsmaller from zelv.h.
#include "zelv.h"
#include "zelv.hpp"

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
  return 0;
}
