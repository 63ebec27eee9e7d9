// The benches' random numbers: splitmix64, so that a bench's data are the same on every machine.
#ifndef ZELV_BENCH_SPLITMIX_HPP
#define ZELV_BENCH_SPLITMIX_HPP

#include <cstdint>

namespace splitmix {

// The next number of the sequence that `state` is at.
inline std::uint64_t next(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31U);
}

// A number in (0, 1).
inline double uniform(std::uint64_t& state) {
  return (static_cast<double>(next(state) >> 11U) + 0.5) * 0x1.0p-53;
}

} // namespace splitmix

#endif
