// zelv_result.hpp: the refresh points of several series as the C++ headers return them
// (zelv::BasicRefreshPoints, from zelv::refresh_points in zelv.hpp and zelv::Refresher in
// zelv_refresher.hpp): the refresh times in the stamps' own type and the counts row after row, in
// vectors whose resize() leaves the numbers it adds unset, so that the kernel writes each cell
// once. C++20, header only.
#ifndef ZELV_RESULT_HPP
#define ZELV_RESULT_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zelv {

// The allocator of a result's vectors: std::allocator, but an element that resize() (or any
// other call without a value) adds is default-initialised, so a number is left unset rather than
// set to 0. Elements given a value are constructed as std::allocator constructs them.
template <class T>
struct ResultAllocator : std::allocator<T> {
  ResultAllocator() noexcept = default;
  template <class U>
  // A converting constructor, as every allocator has: implicit, like std::allocator's.
  // NOLINTNEXTLINE(google-explicit-constructor,hicpp-explicit-conversions)
  ResultAllocator(const ResultAllocator<U>& /*other*/) noexcept {}

  template <class U, class... Args>
  void construct(U* place, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(place)) U;
    } else {
      std::construct_at(place, std::forward<Args>(args)...);
    }
  }
};

// The vectors of a result.
template <class T>
using ResultVector = std::vector<T, ResultAllocator<T>>;

// A result's vector and a std::vector are equal when they hold the same values in the same order
// (so result.times == std::vector<Stamp>{...} holds as it would for two std::vectors).
template <class T>
bool operator==(const ResultVector<T>& values, const std::vector<T>& other) {
  return std::ranges::equal(values, other);
}

// The refresh points of several series, with stamps of type Stamp.
template <class Stamp>
struct BasicRefreshPoints {
  std::size_t nseries = 0;
  ResultVector<Stamp> times;         // refresh times, one per refresh point, rising
  ResultVector<std::int32_t> counts; // times.size() rows of nseries counts, row after row

  [[nodiscard]] std::size_t size() const noexcept { return times.size(); }
  // The number of stamps of series s at or before times[k]: the 1-based position in series s
  // of its observation current at refresh point k. Throws std::out_of_range unless k < size()
  // and s < nseries.
  [[nodiscard]] std::int32_t count(std::size_t k, std::size_t s) const {
    check(k, s);
    return counts[(k * nseries) + s];
  }
  // Row k: every series' count at times[k]. Throws std::out_of_range unless k < size().
  [[nodiscard]] std::span<const std::int32_t> row(std::size_t k) const {
    check(k, 0);
    return std::span<const std::int32_t>(counts).subspan(k * nseries, nseries);
  }

private:
  void check(std::size_t k, std::size_t s) const {
    if (k >= size() || (s >= nseries && nseries > 0)) {
      throw std::out_of_range("zelv::RefreshPoints: refresh point " + std::to_string(k) +
                              ", series " + std::to_string(s) + " of " + std::to_string(size()) +
                              " points and " + std::to_string(nseries) + " series");
    }
  }
};

} // namespace zelv

#endif // ZELV_RESULT_HPP
