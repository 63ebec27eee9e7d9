// What every sampling path works on: the caller's series layout and output arrays.
#ifndef ZELV_SAMPLING_HPP
#define ZELV_SAMPLING_HPP

#include <cstdint>

namespace zelv {

// The series layout as the sampling reads it.
struct Layout {
  const std::int32_t* times;
  const std::int32_t* starts;
  std::int32_t nseries;

  [[nodiscard]] const std::int32_t* stamps(std::int32_t s) const { return times + starts[s]; }
  // Taken in 64 bits, so a decreasing pair of offsets gives a negative length, never an overflow.
  [[nodiscard]] std::int64_t length(std::int32_t s) const {
    return std::int64_t{starts[s + 1]} - std::int64_t{starts[s]};
  }
};

// The caller's outputs: `rows` refresh times, and a count matrix of `rows` rows with one column
// per series, stored column after column.
struct Output {
  std::int32_t* refresh;
  std::int32_t* cells;
  std::int64_t rows;

  // Offsets in 64 bits: nseries * rows need not fit 32.
  [[nodiscard]] std::int32_t* column(std::int32_t s) const { return cells + (s * rows); }
};

// The latest first observation of all series, but never below 0.
inline std::int32_t first_refresh_time(const Layout& layout) {
  std::int32_t time = 0;
  for (std::int32_t s = 0; s < layout.nseries; ++s) {
    const std::int32_t first_stamp = layout.stamps(s)[0];
    if (first_stamp > time) {
      time = first_stamp;
    }
  }
  return time;
}

} // namespace zelv

#endif
