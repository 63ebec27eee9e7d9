// zelv.hpp: a C++20 interface over the C functions of zelv.h. Header only; link ZELV::ZELV.
//
//   const std::vector<std::vector<std::int32_t>> series = {{1, 3, 4, 8, 9}, {2, 5, 6, 10}};
//   const zelv::RefreshPoints result = zelv::refresh_points(series);
//   // result.times == {2, 5, 8, 10}; result.count(1, 0) == 3: series 0 has 3 stamps at or
//   // before time 5, so series[0][3 - 1] is its observation current at refresh point 1.
//
// Stamps wider than 32 bits work the same way, in their own type:
//
//   using namespace std::chrono;
//   const std::vector<std::vector<nanoseconds>> ticks = {{1s, 3s, 4s, 8s, 9s}, {2s, 5s, 6s, 10s}};
//   const auto sampled = zelv::refresh_points(ticks);  // sampled.times == {2s, 5s, 8s, 10s}
//
// It returns the refresh times and counts by value, in vectors allocated once, with room for as
// many refresh points as the shortest series has stamps (always enough), and cut to the points
// found. int32_t stamps are laid out for one call of refreshpoints, whose counts (stored column
// after column) are copied into the result's rows. Any other stamp type (integers of any width,
// signed or not, float and double, std::chrono durations and time points) is sampled by
// zelv_sample.hpp, with the library's own kernel instantiated for the stamps as they are, in place,
// and writing the result's rows itself; the results are those of the definition on them, with
// the refresh times in the stamps' own type.
//
// The result's vectors are std::vectors with ResultAllocator, which leaves the numbers resize()
// adds unset, so that no cell is written twice. They keep the room they were allocated with
// (capacity()): the part past the result is never written, so memory fresh from the system stays
// untouched there, and shrink_to_fit() hands it back at the cost of one copy. They compare equal
// (==) to a std::vector of the same values.
//
// Input the library has no answer for is rejected here, before any call into the library: no
// series or an empty series throws std::invalid_argument, and more stamps or series than
// 32-bit offsets can address throws std::length_error. int32_t series that are not ascending
// are passed on as they are (see zelv.h for what their counts mean); series of wider stamps
// must be ascending, with no NaN, or std::invalid_argument names the series and the stamp.
// Besides those exceptions, only std::bad_alloc can escape.
#ifndef ZELV_HPP
#define ZELV_HPP

#include "zelv.h"
#include "zelv_result.hpp"
#include "zelv_sample.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <ranges>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace zelv {

// The refresh points of int32_t series, as refreshpoints computes them.
using RefreshPoints = BasicRefreshPoints<std::int32_t>;

// Any range of series, each a contiguous range of stamps: a vector of vectors, a span of
// spans, an array of std::arrays and so on.
template <typename R>
concept SeriesRange = std::ranges::forward_range<R> &&
    std::ranges::contiguous_range<std::ranges::range_reference_t<R>> &&
    std::ranges::sized_range<std::ranges::range_reference_t<R>>;

// The stamp type of a range of series.
template <SeriesRange R>
using series_stamp_t =
    std::remove_cv_t<std::ranges::range_value_t<std::ranges::range_reference_t<R>>>;

namespace detail {

// Throws for a fault zelv::refresh_points finds, as every C++ header words it (throw_fault).
[[noreturn]] inline void reject(const Outcome& outcome) {
  zelv::throw_fault(outcome, "zelv::refresh_points", "stamp");
}

template <class Stamp, SeriesRange R>
BasicRefreshPoints<Stamp> refresh_points_int32(const R& series) {
  constexpr auto int32_max = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  std::vector<std::int32_t> starts{0};
  std::size_t total = 0;
  std::size_t shortest = std::numeric_limits<std::size_t>::max();
  for (const std::span<const std::int32_t> stamps : series) {
    if (stamps.empty()) {
      reject({Status::empty_series, 0, static_cast<std::int64_t>(starts.size() - 1)});
    }
    total += stamps.size();
    if (total > int32_max || starts.size() > int32_max) {
      reject({Status::too_long});
    }
    shortest = std::min(shortest, stamps.size());
    starts.push_back(static_cast<std::int32_t>(total));
  }
  if (starts.size() == 1) {
    reject({Status::no_series});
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
  BasicRefreshPoints<Stamp> result;
  result.nseries = columns;
  result.times.resize(rows);
  // Column after column, as refreshpoints writes them; only the cells of the points found are
  // read, each once, into the result's rows.
  ResultVector<std::int32_t> column_counts;
  column_counts.resize(rows * columns);
  std::int32_t npoints = 0;
  refreshpoints(times.data(), starts.data(), result.times.data(), &nseries, &npoints,
                column_counts.data(), &maxpoints);

  const auto points = static_cast<std::size_t>(npoints);
  result.times.resize(points);
  result.counts.resize(points * columns);
  for (std::size_t k = 0; k < points; ++k) {
    for (std::size_t s = 0; s < columns; ++s) {
      result.counts[(k * columns) + s] = column_counts[(s * rows) + k];
    }
  }
  return result;
}

template <class Stamp, SeriesRange R>
BasicRefreshPoints<Stamp> refresh_points_by_kernel(const R& series) {
  std::vector<Series<Stamp>> layout;
  if constexpr (std::ranges::sized_range<R>) {
    layout.reserve(static_cast<std::size_t>(std::ranges::size(series)));
  }
  std::int64_t shortest = std::numeric_limits<std::int64_t>::max();
  for (const auto& stamps : series) {
    const auto length = static_cast<std::int64_t>(std::ranges::size(stamps));
    layout.push_back({std::ranges::data(stamps), length});
    shortest = std::min(shortest, length);
  }
  // Room for the shortest series, which is always enough. The sampling checks the input before
  // it writes anything, so the room is sized only for input it takes.
  const bool sizable =
      !layout.empty() && shortest > 0 && shortest <= std::numeric_limits<std::int32_t>::max();
  const auto rows = sizable ? static_cast<std::size_t>(shortest) : 0;
  const std::size_t columns = layout.size();
  BasicRefreshPoints<Stamp> result;
  result.nseries = columns;
  result.times.resize(rows);
  result.counts.resize(rows * columns);
  // The kernel writes the rows in place, one after another, and none past the last point.
  const Outcome outcome =
      sample_by_rows<Stamp>(std::span<const Series<Stamp>>(layout), static_cast<std::int64_t>(rows),
                            result.times.data(), result.counts.data());
  if (outcome.status != Status::ok) {
    reject(outcome);
  }
  const auto points = static_cast<std::size_t>(outcome.npoints);
  result.times.resize(points);
  result.counts.resize(points * columns);
  return result;
}

} // namespace detail

// The refresh points of `series`; see the top of this header.
template <SeriesRange R>
requires std::same_as<series_stamp_t<R>, std::int32_t> || Stamp<series_stamp_t<R>>
    BasicRefreshPoints<series_stamp_t<R>> refresh_points(const R& series) {
  using Stamp = series_stamp_t<R>;
  if constexpr (std::same_as<Stamp, std::int32_t>) {
    return detail::refresh_points_int32<Stamp>(series);
  } else {
    return detail::refresh_points_by_kernel<Stamp>(series);
  }
}

} // namespace zelv

#endif // ZELV_HPP
