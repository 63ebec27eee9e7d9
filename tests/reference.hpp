// The reference the library is held against: the refresh-point algorithm written down as plainly
// as it is defined, slow on purpose. Every count is recounted from its series' first stamp at
// every refresh point, and the scratch array of latest counts is kept as its own vector. Do not
// make this faster or cleverer; its value is that it is obviously right.
#ifndef ZELV_TESTS_REFERENCE_HPP
#define ZELV_TESTS_REFERENCE_HPP

#include <cstdint>
#include <vector>

namespace reference {

// Count of the stretch starts[first] .. starts[end] at or before `limit`.
inline std::int32_t nsmaller(const std::int32_t* times, const std::int32_t* starts,
                             std::int32_t first, std::int32_t end, std::int32_t limit) {
  const std::int32_t length = starts[end] - starts[first];
  if (length <= 0) {
    return 0;
  }
  std::int32_t count = 0;
  while (count < length && times[starts[first] + count] <= limit) {
    count = count + 1;
  }
  return count;
}

// Refresh-point sampling. Requires at least one series, no empty series, and *maxpoints at least
// the number of refresh points (the shortest series' length always is).
inline void refreshpoints(const std::int32_t* times, const std::int32_t* starts,
                          std::int32_t* refresh, const std::int32_t* nseries, std::int32_t* npoints,
                          std::int32_t* positions, const std::int32_t* maxpoints) {
  const std::int32_t n = *nseries;
  const std::int32_t rows = *maxpoints;
  std::vector<std::int32_t> current(static_cast<std::size_t>(n));

  // 1. First refresh time: the latest first observation, the maximum starting at 0.
  std::int32_t time = 0;
  for (std::int32_t s = 0; s < n; s = s + 1) {
    if (times[starts[s]] > time) {
      time = times[starts[s]];
    }
  }
  refresh[0] = time;

  // 2. First counts.
  for (std::int32_t s = 0; s < n; s = s + 1) {
    const std::int32_t c = nsmaller(times, starts, s, s + 1, refresh[0]);
    current[static_cast<std::size_t>(s)] = c;
    positions[s * rows + 0] = c;
  }

  // 3.
  std::int32_t k = 0;
  for (;;) {
    // 4. End test: is any series exhausted?
    bool exhausted = false;
    for (std::int32_t s = 0; s < n; s = s + 1) {
      if (starts[s] + current[static_cast<std::size_t>(s)] >= starts[s + 1]) {
        exhausted = true;
      }
    }
    if (exhausted) {
      break;
    }

    // 5. Next refresh time: the latest of every series' next observation, starting at 0.
    std::int32_t next = 0;
    for (std::int32_t s = 0; s < n; s = s + 1) {
      const std::int32_t candidate = times[starts[s] + current[static_cast<std::size_t>(s)]];
      if (candidate > next) {
        next = candidate;
      }
    }
    k = k + 1;
    refresh[k] = next;

    // 6. Next counts, every series recounted from its start.
    for (std::int32_t s = 0; s < n; s = s + 1) {
      const std::int32_t c = nsmaller(times, starts, s, s + 1, refresh[k]);
      current[static_cast<std::size_t>(s)] = c;
      positions[s * rows + k] = c;
    }
  }

  // 7.
  *npoints = k + 1;
}

} // namespace reference

#endif
