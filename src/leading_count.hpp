// The one scan both exports are built on: the leading run of a stretch at or below a limit.
#ifndef ZELV_LEADING_COUNT_HPP
#define ZELV_LEADING_COUNT_HPP

#include <cstdint>

namespace zelv {

// Extends a leading run: `count` elements of `stamps` are already known to be at or below
// `limit`; counts on, one element at a time, while the next of the `length` elements is at or
// below `limit` too. Reads the elements it counts and the one that stops it, nothing further.
//
// Starting from a count taken at a smaller limit is exact: every element of that run is at or
// below the smaller limit, so it is also at or below this one.
inline std::int64_t extend_leading_run(const std::int32_t* stamps, std::int64_t count,
                                       std::int64_t length, std::int32_t limit) {
  while (count < length && stamps[count] <= limit) {
    ++count;
  }
  return count;
}

} // namespace zelv

#endif
