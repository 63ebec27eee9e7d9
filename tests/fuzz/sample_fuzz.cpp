// Fuzz target for the sampling of stamps of any type (zelv_sample.hpp) and the engine's C entries
// (zelv_engine.h). The input (read as fuzz_input.hpp says) becomes one call:
//
//   byte      stamp type: int64, uint64, double, int32 or float
//   byte      number of series, 1 to 12 (one, few and many series take different paths)
//   byte      how it is called: a span of series, a table of pointers, or the type's C entry
//             (float has none, and takes the table), or the table with the portable or the
//             AVX2 build of the order check and the kernel (the AVX2 one where the processor
//             has it, else the portable one)
//   byte      rows: the shortest series' length, fewer (a result cut short), or more
//   per series: a length byte (1 to 32), a kind byte, then the stamps: ascending in small steps,
//             in steps around 2^31, 64-bit words sorted, the type's extremes, or
//             words in no order (and for doubles any bit pattern, NaN included)
//
// The call runs with every series, the table of series and both outputs flush against a guard page,
// before them and then after them; inputs are read-only and the outputs are exactly as large as the
// call is told, filled with sentinels. Ascending input must give the definition's result cell for
// cell; input out of order or holding NaN must be turned down, naming a stamp that is at fault.
#include "../sample/sample_harness.hpp"
#include "fuzz_input.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using fuzz_input::Bytes;
using guarded::Flush;
using sample_harness::SeriesList;

std::uint64_t word64(Bytes& in) {
  const auto low = static_cast<std::uint32_t>(in.word());
  const auto high = static_cast<std::uint32_t>(in.word());
  return (std::uint64_t{high} << 32U) | low;
}

template <class T>
T from_bits(std::uint64_t bits) {
  if constexpr (std::is_same_v<T, double>) {
    return std::bit_cast<double>(bits);
  } else if constexpr (std::is_same_v<T, float>) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
  } else {
    return static_cast<T>(bits);
  }
}

template <class T>
T extreme(Bytes& in) {
  if constexpr (std::is_floating_point_v<T>) {
    constexpr T inf = std::numeric_limits<T>::infinity();
    constexpr T values[] = {-inf, T(-1), T(-0.0), T(0), std::numeric_limits<T>::denorm_min(),
                            T(1), inf};
    return values[in.pick(std::size(values))];
  } else {
    constexpr T values[] = {
        std::numeric_limits<T>::min(),     std::numeric_limits<T>::min() + 1, T(0), T(1),
        std::numeric_limits<T>::max() - 1, std::numeric_limits<T>::max()};
    return values[in.pick(std::size(values))];
  }
}

// The stamp `steps` units above `base`, in the type's own arithmetic (for doubles, whole units).
template <class T>
T stepped(T base, std::uint64_t steps) {
  if constexpr (std::is_floating_point_v<T>) {
    return base + static_cast<T>(steps);
  } else {
    return static_cast<T>(static_cast<std::uint64_t>(base) + steps);
  }
}

template <class T>
std::vector<T> series_stamps(Bytes& in, std::size_t count) {
  std::vector<T> out;
  const std::size_t kind = in.pick(5);
  T stamp = from_bits<T>(static_cast<std::uint64_t>(static_cast<std::int8_t>(in.byte())));
  if constexpr (std::is_floating_point_v<T>) {
    stamp = static_cast<T>(static_cast<std::int8_t>(in.byte()));
  }
  for (std::size_t i = 0; i < count; ++i) {
    switch (kind) {
    case 0: // ascending in steps of 0 to 3
      stamp = stepped(stamp, in.pick(4));
      out.push_back(stamp);
      break;
    case 1: // steps of about 2^31, beyond what 32-bit differences hold
      stamp = stepped(stamp, (std::uint64_t{1} << 31U) - 2 + in.pick(5));
      out.push_back(stamp);
      break;
    case 2: // 64-bit words, sorted below
    case 4: // words in no order; for doubles any bit pattern, NaN too
      out.push_back(from_bits<T>(word64(in)));
      break;
    default: // the type's extremes, sorted below
      out.push_back(extreme<T>(in));
      break;
    }
  }
  if (kind == 2 || kind == 3) {
    // Numbers in order, and NaNs at either end, by their sign, so that they stand out of order
    // at the start or the end of a series as well as inside it.
    const auto end = [](T value) {
      if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(value)) {
          return std::signbit(value) ? 0 : 2;
        }
      }
      return 1;
    };
    std::sort(out.begin(), out.end(), [&](T a, T b) {
      return end(a) != end(b) ? end(a) < end(b) : (end(a) == 1 && a < b);
    });
  }
  return out;
}

// The way zelv_sample.hpp is called for `how` (all but 2, the C entry).
sample_harness::Via way(std::size_t how) {
  using sample_harness::Via;
  const auto& ways = sample_harness::every_way;
  switch (how) {
  case 0:
    return Via::span;
  case 1:
    return Via::pointers;
  case 3:
    return Via::portable;
  default:
    return std::find(ways.begin(), ways.end(), Via::avx2) != ways.end() ? Via::avx2 : Via::portable;
  }
}

template <class T>
void check(Bytes& in, std::size_t nseries, std::size_t how, std::uint8_t rows_rule) {
  SeriesList<T> series;
  std::size_t shortest = SIZE_MAX;
  for (std::size_t s = 0; s < nseries; ++s) {
    series.push_back(series_stamps<T>(in, 1 + in.pick(32)));
    shortest = std::min(shortest, series.back().size());
  }
  const auto rows =
      static_cast<std::int64_t>(rows_rule % 4 == 0 ? 1 + (rows_rule / 4) % shortest
                                                   : shortest + (rows_rule % 4 == 1 ? 1 : 0));
  const bool fault = sample_harness::has_fault(series);
  for (const Flush flush : {Flush::front, Flush::back}) {
    zelv::Outcome outcome;
    const sample_harness::Sampled<T> got =
        how == 2 ? sample_harness::entry_sampling(series, rows, flush, &outcome)
                 : sample_harness::sampling(series, rows, way(how), flush, &outcome);
    std::ostringstream text;
    text << "call " << how << ", rows " << rows << ", guard "
         << (flush == Flush::front ? "before" : "after") << ", series "
         << sample_harness::describe(series) << "\n  got " << got;
    if (fault) {
      if (got.status == zelv::Status::ok ||
          !sample_harness::at_fault(series, outcome.series, outcome.position)) {
        fuzz_input::fail("input at fault not turned down at a stamp at fault: " + text.str());
      }
    } else if (const auto expected = sample_harness::expected_sampling(series, rows);
               got != expected) {
      text << "\n  expected " << expected;
      fuzz_input::fail(text.str());
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const std::size_t type = in.pick(5);
  const std::size_t nseries = 1 + in.pick(12);
  const std::size_t how = in.pick(5);
  const std::uint8_t rows_rule = in.byte();
  switch (type) {
  case 0:
    check<std::int64_t>(in, nseries, how, rows_rule);
    break;
  case 1:
    check<std::uint64_t>(in, nseries, how, rows_rule);
    break;
  case 2:
    check<double>(in, nseries, how, rows_rule);
    break;
  case 3:
    check<float>(in, nseries, how, rows_rule);
    break;
  default:
    check<std::int32_t>(in, nseries, how, rows_rule);
    break;
  }
  return 0;
}
