// How the fuzz targets turn the fuzzer's bytes into calls. Every byte string is a valid input: it
// is read front to back, and once it is used up every further byte reads as 0. So every mutation
// stays meaningful, the empty input is a plain call, and a seed can be written byte by byte.
#ifndef ZELV_TESTS_FUZZ_INPUT_HPP
#define ZELV_TESTS_FUZZ_INPUT_HPP

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz_input {

class Bytes {
public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return used_ < size_ ? data_[used_++] : 0; }

  // Four bytes, little-endian, as a signed 32-bit number.
  std::int32_t word() {
    std::uint32_t value = 0;
    for (unsigned shift = 0; shift < 32; shift += 8) {
      value |= std::uint32_t{byte()} << shift;
    }
    return static_cast<std::int32_t>(value);
  }

  // One of `count` choices, 0 to count - 1.
  std::size_t pick(std::size_t count) { return byte() % count; }

private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t used_ = 0;
};

// The values at which signed comparisons and offset arithmetic go wrong if they are going to.
inline constexpr std::int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -1,       0,
                                            1,         INT32_MAX - 1, INT32_MAX};

inline std::int32_t extreme(Bytes& in) {
  return extremes[in.pick(std::size(extremes))];
}

inline std::int32_t saturated(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// `count` stamps of one series: a kind byte picks their shape, then each stamp takes a byte or a
// word. Ascending shapes have equal neighbours too; the others give stretches whose counts are
// leading runs.
inline std::vector<std::int32_t> stamps(Bytes& in, std::size_t count) {
  std::vector<std::int32_t> out;
  const std::size_t kind = in.pick(6);
  // A start near 0, so that series share refresh points and some start at or below 0.
  std::int64_t stamp = static_cast<std::int8_t>(in.byte());
  for (std::size_t i = 0; i < count; ++i) {
    switch (kind) {
    case 0: // ascending in steps of 0 to 3
      stamp += static_cast<std::int64_t>(in.pick(4));
      out.push_back(saturated(stamp));
      break;
    case 1: // ascending in steps of up to 255, from anywhere: runs into INT32_MAX
      if (i == 0) {
        stamp = in.word();
      }
      stamp += in.byte();
      out.push_back(saturated(stamp));
      break;
    case 2: // any 32-bit value, sorted below
    case 3: // any 32-bit value, in no order
      out.push_back(in.word());
      break;
    case 4: // the extremes, sorted or not
      out.push_back(extreme(in));
      break;
    default: // small values in no order, so leading runs end early and late
      out.push_back(static_cast<std::int8_t>(in.byte()) / 8);
      break;
    }
  }
  if (kind == 2 || (kind == 4 && (in.byte() & 1U) != 0)) {
    std::sort(out.begin(), out.end());
  }
  return out;
}

inline std::string describe(const std::vector<std::int32_t>& values) {
  std::string text = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(values[i]);
  }
  return text + "}";
}

// A finding: says what went wrong and aborts, which the fuzzer and the replay both report.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what.c_str());
  std::abort();
}

} // namespace fuzz_input

#endif
