// Uses the installed headers as another project would: the worked example through zelv.hpp and
// nsmaller from zelv.h, nanosecond stamps through zelv_sample.hpp, the Refresher in two chunks
// and a pair's realized covariance through the groups.
#include "zelv.h"
#include "zelv.hpp"
#include "zelv_groups.hpp"
#include "zelv_refresher.hpp"
#include "zelv_result.hpp"

#include <array>
#include <chrono>
#include <cmath>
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

  // The worked example again, fed to the Refresher in two chunks.
  zelv::Refresher<std::int32_t> refresher(2);
  refresher.push(0, std::vector<std::int32_t>{1, 3, 4});
  refresher.push(1, std::vector<std::int32_t>{2, 5});
  refresher.push(0, std::vector<std::int32_t>{8, 9});
  refresher.push(1, std::vector<std::int32_t>{6, 10});
  const zelv::BasicRefreshPoints<std::int32_t> resumed = refresher.finish();
  if (resumed.times != times || resumed.counts != counts) {
    std::fputs("the installed Refresher gave a wrong result for the worked example\n", stderr);
    return 1;
  }

  // The worked example's pair with prices 1, e, e^2, ...: the log of a price is about its place in
  // the series, so the realized covariance is about the sum of the products of the rows' steps
  // of the counts, 2 * 1 + 1 * 1 + 1 * 1 = 4, over the four refresh points.
  const std::array<const std::int32_t*, 2> pair = {stamps, stamps + 5};
  const std::array<std::int64_t, 2> lengths = {5, 4};
  std::array<double, 5> logs0{};
  std::array<double, 4> logs1{};
  for (std::size_t i = 0; i < logs0.size(); ++i) {
    logs0[i] = std::exp(static_cast<double>(i));
  }
  for (std::size_t i = 0; i < logs1.size(); ++i) {
    logs1[i] = std::exp(static_cast<double>(i));
  }
  const std::array<const double*, 2> values = {logs0.data(), logs1.data()};
  const zelv::groups::SeriesSet<std::int32_t> day{pair.data(), lengths.data(), values.data(), 2};
  const std::array<std::int64_t, 2> starts_of_group = {0, 2};
  const std::array<std::int64_t, 2> members = {0, 1};
  std::array<double, 4> covariance{};
  std::array<std::int64_t, 1> points{};
  zelv::groups::groups_covariance(day, zelv::groups::Groups{starts_of_group, members}, 1,
                                  covariance.data(), points.data());
  std::printf("the pair's realized covariance through the installed groups: %g over %lld points\n",
              covariance[1], static_cast<long long>(points[0]));
  if (points[0] != 4 || std::abs(covariance[1] - 4.0) > 1e-9) {
    std::fputs("the installed groups gave a wrong covariance\n", stderr);
    return 1;
  }
  return 0;
}
