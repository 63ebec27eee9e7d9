// zelv.hpp: a C++20 interface over the C functions of zelv.h. Header only; link ZELV::ZELV.
//
//   const std::vector<std::vector<std::int32_t>> series = {{1, 3, 4, 8, 9}, {2, 5, 6, 10}};
//   const zelv::RefreshPoints result = zelv::refresh_points(series);
//   // result.times == {2, 5, 8, 10}; result.count(1, 0) == 3: series 0 has 3 stamps at or
//   // before time 5, so series[0][3 - 1] is its observation current at refresh point 1.
//
// It lays the series out for refreshpoints, sizes the outputs from the shortest series (always
// enough), and returns the refresh times and counts by value. Input the library has no answer
// for is rejected here, before any call into the library: no series, an empty series, or more
// stamps or series than 32-bit offsets can address throw std::invalid_argument or
// std::length_error. Series that are not ascending are passed on as they are; see zelv.h for
// what their counts mean. Besides those exceptions, only std::bad_alloc can escape.
#ifndef ZELV_HPP
#define ZELV_HPP

#include "zelv.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ranges>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelv {

// The refresh points of several series.
struct RefreshPoints {
  std::size_t nseries = 0;
  std::vector<std::int32_t> times;  // refresh times, one per refresh point, rising
  std::vector<std::int32_t> counts; // times.size() rows of nseries counts, row after row

  [[nodiscard]] std::size_t size() const noexcept { return times.size(); }
  // The number of stamps of series s at or before times[k]: the 1-based position in series s
  // of its observation current at refresh point k.
  [[nodiscard]] std::int32_t count(std::size_t k, std::size_t s) const {
    return counts.at((k * nseries) + s);
  }
  // Row k: every series' count at times[k].
  [[nodiscard]] std::span<const std::int32_t> row(std::size_t k) const {
    return std::span<const std::int32_t>(counts).subspan(k * nseries, nseries);
  }
};

// Any range of series, each a contiguous range of int32_t stamps: a vector of vectors, a span
// of spans, an array of std::arrays and so on.
template <typename R>
concept SeriesRange = std::ranges::forward_range<R> &&
    std::convertible_to<std::ranges::range_reference_t<R>, std::span<const std::int32_t>>;

// The refresh points of `series`; see the top of this header.
template <SeriesRange R>
RefreshPoints refresh_points(const R& series) {
  constexpr auto int32_max = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  std::vector<std::int32_t> starts{0};
  std::size_t total = 0;
  std::size_t shortest = std::numeric_limits<std::size_t>::max();
  for (const std::span<const std::int32_t> stamps : series) {
    if (stamps.empty()) {
      throw std::invalid_argument("zelv::refresh_points: series " +
                                  std::to_string(starts.size() - 1) + " is empty");
    }
    total += stamps.size();
    if (total > int32_max || starts.size() > int32_max) {
      throw std::length_error("zelv::refresh_points: more stamps or series than 32-bit "
                              "offsets can address");
    }
    shortest = std::min(shortest, stamps.size());
    starts.push_back(static_cast<std::int32_t>(total));
  }
  if (starts.size() == 1) {
    throw std::invalid_argument("zelv::refresh_points: no series");
  }

  std::vector<std::int32_t> times;
  times.reserve(total);
  for (const std::span<const std::int32_t> stamps : series) {
    times.insert(times.end(), stamps.begin(), stamps.end());
  }
  const auto nseries = static_cast<std::int32_t>(starts.size() - 1);
  const auto maxpoints = static_cast<std::int32_t>(shortest);
  const auto rows = static_cast<std::size_t>(maxpoints);
  const auto columns = static_cast<std::size_t>(nseries);
  std::vector<std::int32_t> refresh(rows);
  std::vector<std::int32_t> positions(rows * columns);
  std::int32_t npoints = 0;
  refreshpoints(times.data(), starts.data(), refresh.data(), &nseries, &npoints, positions.data(),
                &maxpoints);

  // positions holds one column of `rows` counts per series; the result is row after row.
  const auto points = static_cast<std::size_t>(npoints);
  RefreshPoints result;
  result.nseries = columns;
  result.times.assign(refresh.begin(), refresh.begin() + npoints);
  result.counts.resize(points * columns);
  for (std::size_t k = 0; k < points; ++k) {
    for (std::size_t s = 0; s < columns; ++s) {
      result.counts[(k * columns) + s] = positions[(s * rows) + k];
    }
  }
  return result;
}

} // namespace zelv

#endif // ZELV_HPP
