// Fuzz target for the engine's batched entries (zelv_engine_groups.h). The input (read as
// fuzz_input.hpp says) becomes one day of int64 series with prices and a list of groups:
//
//   byte      number of series, 1 to 8
//   byte      number of groups, 1 to 6
//   byte      threads, 1 to 4
//   per series: a length byte (1 to 40), a kind byte (ascending in steps of 0 to 3, or words in
//             no order), the stamps, then a price byte per stamp (some 0, below 0 or NaN)
//   per group: a size byte (0 to 5; 0 is a group with no member), then a member byte each, now
//             and then past the last series
//
// Groups at fault must be turned down at the first of them, stamps at fault at a stamp at fault;
// otherwise every group's covariance, points and counts must be those of the group sampled alone
// by zelv_engine_int64 and summed by a plain loop, and every pair's those of the pair alone.
#include "../groups/groups_harness.hpp"
#include "../sample/sample_harness.hpp"
#include "fuzz_input.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using fuzz_input::Bytes;
using groups_harness::GroupList;
using groups_harness::OwnedSeriesSet;

std::vector<std::int64_t> series_stamps(Bytes& in, std::size_t count) {
  std::vector<std::int64_t> out;
  const bool ascending = in.pick(4) != 0;
  std::int64_t stamp = static_cast<std::int8_t>(in.byte());
  for (std::size_t i = 0; i < count; ++i) {
    stamp = ascending ? stamp + static_cast<std::int64_t>(in.pick(4)) : in.word();
    out.push_back(stamp);
  }
  return out;
}

std::vector<double> prices(Bytes& in, std::size_t count) {
  std::vector<double> out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t byte = in.byte();
    out.push_back(byte == 0   ? 0.0
                  : byte == 1 ? -1.0
                  : byte == 2 ? std::numeric_limits<double>::quiet_NaN()
                              : 50.0 + static_cast<double>(byte));
  }
  return out;
}

void fail_unless(bool ok, const std::string& what) {
  if (!ok) {
    fuzz_input::fail(what);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const std::size_t nseries = 1 + in.pick(8);
  const std::size_t ngroups = 1 + in.pick(6);
  const int threads = 1 + static_cast<int>(in.pick(4));
  OwnedSeriesSet<std::int64_t> day;
  sample_harness::SeriesList<std::int64_t> series;
  for (std::size_t s = 0; s < nseries; ++s) {
    const std::size_t length = 1 + in.pick(40);
    std::vector<std::int64_t> day_stamps = series_stamps(in, length);
    series.push_back(day_stamps);
    day.add(std::move(day_stamps), prices(in, length));
  }
  GroupList groups;
  std::int64_t first_bad_group = -1;
  std::int64_t first_bad_place = -1;
  for (std::size_t g = 0; g < ngroups; ++g) {
    std::vector<std::int64_t> group;
    const std::size_t m = in.pick(6);
    for (std::size_t i = 0; i < m; ++i) {
      const auto member = static_cast<std::int64_t>(in.pick(nseries + 1));
      if (member == static_cast<std::int64_t>(nseries) && first_bad_group < 0) {
        first_bad_group = static_cast<std::int64_t>(g);
        first_bad_place = static_cast<std::int64_t>(groups.members.size() + i);
      }
      group.push_back(member);
    }
    if (m == 0 && first_bad_group < 0) {
      first_bad_group = static_cast<std::int64_t>(g);
    }
    groups.add(group);
  }
  const bool stamps_at_fault = sample_harness::has_fault(series);

  std::size_t cells = 0;
  std::vector<std::int64_t> room_starts{0};
  for (std::int64_t g = 0; g < groups.size(); ++g) {
    cells += groups.group(g).size() * groups.group(g).size();
    room_starts.push_back(room_starts.back() + 40);
  }
  std::vector<double> covariance(cells + 1, -7.0);
  std::vector<std::int64_t> points(ngroups, -7);
  const zelv_engine_series_set view = day.view();
  zelv_engine_where where{};
  const int status = zelv_engine_groups_covariance(&view, groups.size(), groups.starts.data(),
                                                   groups.members.data(), nullptr, threads,
                                                   covariance.data(), points.data(), &where);
  std::vector<std::int64_t> refresh(static_cast<std::size_t>(room_starts.back()));
  std::vector<std::int32_t> counts(static_cast<std::size_t>(room_starts.back()) * 5);
  std::vector<std::int64_t> npoints(ngroups, -7);
  zelv_engine_where points_where{};
  const int points_status = zelv_engine_groups_points(
      &view, groups.size(), groups.starts.data(), groups.members.data(), threads,
      room_starts.data(), refresh.data(), counts.data(), npoints.data(), &points_where);
  fail_unless(status == points_status && where.series == points_where.series &&
                  where.position == points_where.position,
              "the covariance and points entries disagree on the input");

  if (first_bad_group >= 0) {
    fail_unless(status == ZELV_ENGINE_BAD_ARGUMENT && where.series == first_bad_group &&
                    where.position == first_bad_place,
                "a group at fault not turned down at the first one");
    return 0;
  }
  if (stamps_at_fault) {
    fail_unless(status != ZELV_ENGINE_OK &&
                    sample_harness::at_fault(series, where.series, where.position),
                "stamps at fault not turned down at a stamp at fault");
    fail_unless(covariance == std::vector<double>(cells + 1, -7.0), "output written on a fault");
    return 0;
  }
  fail_unless(status == ZELV_ENGINE_OK, "a good input turned down");
  std::size_t block = 0;
  std::size_t count_block = 0;
  for (std::int64_t g = 0; g < groups.size(); ++g) {
    const std::vector<std::int64_t> members = groups.group(g);
    std::int64_t want_points = 0;
    const std::vector<double> want = groups_harness::covariance_alone(day, members, &want_points);
    fail_unless(points[static_cast<std::size_t>(g)] == want_points &&
                    npoints[static_cast<std::size_t>(g)] == want_points,
                "points of group " + std::to_string(g));
    for (std::size_t cell = 0; cell < want.size(); ++cell) {
      fail_unless(groups_harness::close(covariance[block + cell], want[cell]),
                  "covariance of group " + std::to_string(g));
    }
    const groups_harness::Sample<std::int64_t> sample =
        groups_harness::sample_alone(day, members, 40);
    for (std::size_t k = 0; k < static_cast<std::size_t>(want_points); ++k) {
      fail_unless(refresh[static_cast<std::size_t>(room_starts[static_cast<std::size_t>(g)]) + k] ==
                      sample.refresh[k],
                  "refresh time of group " + std::to_string(g));
      for (std::size_t i = 0; i < members.size(); ++i) {
        fail_unless(counts[count_block + (i * 40) + k] == sample.counts[(i * 40) + k],
                    "count of group " + std::to_string(g));
      }
    }
    block += want.size();
    count_block += members.size() * 40;
  }

  const std::size_t n = nseries;
  std::vector<double> pairs(n * n);
  std::vector<std::int64_t> pair_points(n * n);
  fail_unless(zelv_engine_pairwise_covariance(&view, nullptr, threads, pairs.data(),
                                              pair_points.data(), nullptr) == ZELV_ENGINE_OK,
              "pairs of a good day turned down");
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      std::int64_t want_points = 0;
      const auto a = static_cast<std::int64_t>(i);
      const auto b = static_cast<std::int64_t>(j);
      const std::vector<double> want =
          i == j ? groups_harness::covariance_alone(day, {a}, &want_points)
                 : groups_harness::covariance_alone(day, {a, b}, &want_points);
      fail_unless(pair_points[(i * n) + j] == want_points &&
                      groups_harness::close(pairs[(i * n) + j], want[i == j ? 0 : 1]),
                  "pair " + std::to_string(i) + ", " + std::to_string(j));
    }
  }
  return 0;
}
