// Calls into the library the way the tests need: every array the call is given sits against a
// guard page, inputs are read-only, outputs are filled with a sentinel beforehand, and what the
// caller's arrays hold afterwards is returned whole, so cells that should stay untouched are
// checked as well as the ones written.
#ifndef ZELV_TESTS_HARNESS_HPP
#define ZELV_TESTS_HARNESS_HPP

#include "guarded.hpp"

#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

namespace harness {

// Fills every output cell before a call; neither a count nor a refresh time can equal it.
inline constexpr std::int32_t sentinel = -987654321;

// Series in the layout the library takes, optionally behind `offset` stamps that belong to no
// series in use (so starts[0] == offset).
struct Layout {
  std::vector<std::int32_t> times;
  std::vector<std::int32_t> starts;

  static Layout of(const std::vector<std::vector<std::int32_t>>& series, std::int32_t offset = 0);

  [[nodiscard]] std::int32_t nseries() const {
    return static_cast<std::int32_t>(starts.size()) - 1;
  }
  // Length of the shortest series, which is always enough rows for the whole result.
  [[nodiscard]] std::int32_t shortest() const;
};

// The caller's view after a refreshpoints call: *npoints and the whole of both output arrays.
struct Sampling {
  std::int32_t npoints = 0;
  std::vector<std::int32_t> refresh;   // all maxpoints elements
  std::vector<std::int32_t> positions; // all nseries * maxpoints elements, column-major

  bool operator==(const Sampling&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Sampling& sampling);

// What the reference gives, seen through a caller's arrays of `maxpoints` rows: the first
// maxpoints rows of the full result, and sentinels after them. Requires a layout inside the
// library's preconditions.
Sampling expected_sampling(const Layout& layout, std::int32_t maxpoints);

// Calls the library on the layout, with the stamps in use (those of starts[0] .. starts[n])
// flush against a guard page at `flush`, and every other array guarded too.
Sampling library_sampling(const Layout& layout, std::int32_t maxpoints, guarded::Flush flush);

// Calls the library with `times` as given (for example unreadable) and the other arguments as
// given, every one of them guarded.
Sampling library_sampling(const std::int32_t* times, std::span<const std::int32_t> starts,
                          std::int32_t nseries, std::int32_t maxpoints, guarded::Flush flush);

// Calls nsmaller on the layout with only the stamps that an exact scan reads left readable: those
// it counts and the one that stops it. Any read beyond them, or before the stretch, faults.
std::int32_t library_nsmaller_exact(const Layout& layout, std::int32_t first, std::int32_t end,
                                    std::int32_t limit, guarded::Flush flush);

} // namespace harness

#endif
