// Seeded random series for the differential tests. The generator and every draw are written out
// here rather than taken from <random>, whose distributions differ between standard libraries,
// so a seed names the same input on every platform.
#ifndef ZELV_TESTS_RANDOM_LAYOUT_HPP
#define ZELV_TESTS_RANDOM_LAYOUT_HPP

#include "harness.hpp"

#include <cstdint>

namespace random_layout {

// splitmix64: small, fast, and good enough to spread test inputs.
class Rng {
public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31U);
  }

  // A number from lo to hi, both included.
  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
    return lo + static_cast<std::int64_t>(next() % span);
  }

  std::int32_t stamp_between(std::int64_t lo, std::int64_t hi) {
    return static_cast<std::int32_t>(between(lo, hi));
  }

  // True with probability percent / 100.
  bool chance(int percent) { return between(1, 100) <= percent; }

private:
  std::uint64_t state_;
};

// The seed that case `index` of a test uses: the base (ZELV_TEST_SEED, if set) plus the index.
std::uint64_t case_seed(std::uint64_t index);

// Limits on a generated layout.
struct Shape {
  std::int32_t max_series;
  std::int32_t max_length;
  std::int32_t max_offset;
};

// Series of every kind the library must handle: ascending with and without equal stamps, dense
// and sparse, negative and positive, against the 32-bit extremes, nearly sorted and unsorted,
// behind an offset or not. No series is empty.
harness::Layout layout(Rng& rng, const Shape& shape);

// The same with exactly `nseries` series (shape.max_series is not used).
harness::Layout layout(Rng& rng, const Shape& shape, std::int32_t nseries);

// A limit worth scanning to: often a stamp of the layout or next to one, sometimes an extreme.
std::int32_t limit(Rng& rng, const harness::Layout& layout);

} // namespace random_layout

#endif
