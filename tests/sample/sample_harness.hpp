// What the tests of the sampling of stamps of any type share: a plain reading of the refresh-point
// definition on stamps of any type, seeded random series of every stamp type, and calls of the
// sampling (as C++ and through the engine's C entry) with every array against a guard
// page.
#ifndef ZELV_TESTS_SAMPLE_HARNESS_HPP
#define ZELV_TESTS_SAMPLE_HARNESS_HPP

#include "../guarded.hpp"
#include "../random_layout.hpp"
#include "zelv.h"
#include "zelv_engine.h"
#include "zelv_sample.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace sample_harness {

using random_layout::Rng;

template <class T>
using SeriesList = std::vector<std::vector<T>>;

// What a call leaves in the caller's arrays: the status, *npoints, and the whole of both output
// arrays (maxpoints times; nseries * maxpoints counts, column after column), so that cells the call
// must leave alone are compared too. Times are compared bit for bit, so 0.0 is not -0.0.
template <class T>
struct Sampled {
  zelv::Status status = zelv::Status::ok;
  std::int64_t npoints = 0;
  std::vector<T> refresh;
  std::vector<std::int32_t> counts;

  bool operator==(const Sampled& other) const {
    return status == other.status && npoints == other.npoints &&
           refresh.size() == other.refresh.size() &&
           (refresh.empty() ||
            std::memcmp(refresh.data(), other.refresh.data(), refresh.size() * sizeof(T)) == 0) &&
           counts == other.counts;
  }
};

inline constexpr std::int32_t count_sentinel = -987654321;

// A refresh time no call writes: the bytes 0xA5 (for doubles, a NaN).
template <class T>
T time_sentinel() {
  std::array<unsigned char, sizeof(T)> bytes{};
  bytes.fill(0xA5);
  return std::bit_cast<T>(bytes);
}

template <class T>
std::string show(T stamp) {
  std::ostringstream text;
  if constexpr (std::is_arithmetic_v<T>) {
    text << +stamp;
  } else if constexpr (requires { stamp.count(); }) {
    text << stamp.count();
  } else {
    text << stamp.time_since_epoch().count();
  }
  return text.str();
}

template <class T>
std::ostream& operator<<(std::ostream& out, const Sampled<T>& sampled) {
  out << "status " << static_cast<int>(sampled.status) << ", npoints " << sampled.npoints
      << ", refresh {";
  for (std::size_t i = 0; i < sampled.refresh.size(); ++i) {
    out << (i == 0 ? "" : ", ") << show(sampled.refresh[i]);
  }
  out << "}, counts {";
  for (std::size_t i = 0; i < sampled.counts.size(); ++i) {
    out << (i == 0 ? "" : ", ") << sampled.counts[i];
  }
  return out << "}";
}

template <class T>
std::string describe(const SeriesList<T>& series) {
  std::string text = "{";
  for (std::size_t s = 0; s < series.size(); ++s) {
    text += s == 0 ? "{" : ", {";
    for (std::size_t i = 0; i < series[s].size(); ++i) {
      text += (i == 0 ? "" : ", ") + show(series[s][i]);
    }
    text += "}";
  }
  return text + "}";
}

// The definition, read plainly, in the stamps' own type and comparisons: the first refresh
// time is the latest first stamp, but never below 0; every series is counted from its first
// stamp at every refresh time; the next refresh time is the latest of the series' first stamps
// after the current one; sampling ends with the first row in which a series is used up, or
// after maxpoints rows. Requires ascending series without NaN, none of them empty.
template <class T>
Sampled<T> expected_sampling(const SeriesList<T>& series, std::int64_t maxpoints) {
  const std::size_t n = series.size();
  const auto rows = static_cast<std::size_t>(std::max<std::int64_t>(maxpoints, 0));
  Sampled<T> out;
  out.refresh.assign(rows, time_sentinel<T>());
  out.counts.assign(n * rows, count_sentinel);
  T time{};
  for (const std::vector<T>& stamps : series) {
    if (stamps[0] > time) {
      time = stamps[0];
    }
  }
  std::vector<std::size_t> counts(n);
  for (std::size_t k = 0; k < rows; ++k) {
    out.refresh[k] = time;
    bool used_up = false;
    for (std::size_t s = 0; s < n; ++s) {
      std::size_t count = 0;
      while (count < series[s].size() && series[s][count] <= time) {
        ++count;
      }
      counts[s] = count;
      out.counts[(s * rows) + k] = static_cast<std::int32_t>(count);
      used_up = used_up || count == series[s].size();
    }
    out.npoints = static_cast<std::int64_t>(k) + 1;
    if (used_up) {
      break;
    }
    T next{};
    for (std::size_t s = 0; s < n; ++s) {
      if (series[s][counts[s]] > next) {
        next = series[s][counts[s]];
      }
    }
    time = next;
  }
  return out;
}

template <class T>
bool is_nan(T stamp) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::isnan(stamp);
  } else {
    return false;
  }
}

// Whether stamp `position` of series `s` is at fault: NaN, or below the stamp before it.
template <class T>
bool at_fault(const SeriesList<T>& series, std::int64_t s, std::int64_t position) {
  if (s < 0 || s >= static_cast<std::int64_t>(series.size()) || position < 0 ||
      position >= static_cast<std::int64_t>(series[static_cast<std::size_t>(s)].size())) {
    return false;
  }
  const std::vector<T>& stamps = series[static_cast<std::size_t>(s)];
  const auto i = static_cast<std::size_t>(position);
  return is_nan(stamps[i]) || (i > 0 && !is_nan(stamps[i - 1]) && stamps[i] < stamps[i - 1]);
}

template <class T>
bool has_fault(const SeriesList<T>& series) {
  for (std::size_t s = 0; s < series.size(); ++s) {
    for (std::size_t i = 0; i < series[s].size(); ++i) {
      if (at_fault(series, static_cast<std::int64_t>(s), static_cast<std::int64_t>(i))) {
        return true;
      }
    }
  }
  return false;
}

// Every series read-only, flush against a guard page at `flush`; the table of series too.
template <class T>
class GuardedInput {
public:
  GuardedInput(const SeriesList<T>& series, guarded::Flush flush) {
    std::vector<zelv::Series<T>> table;
    for (const std::vector<T>& stamps : series) {
      auto& buffer = buffers_.emplace_back(std::make_unique<guarded::Buffer<T>>(
          std::span<const T>(stamps), flush, guarded::Access::read_only));
      table.push_back({buffer->data(), static_cast<std::int64_t>(stamps.size())});
      pointers_.push_back(buffer->data());
      lengths_.push_back(static_cast<std::int64_t>(stamps.size()));
    }
    table_ = std::make_unique<guarded::Buffer<zelv::Series<T>>>(
        std::span<const zelv::Series<T>>(table), flush, guarded::Access::read_only);
    pointer_table_ = std::make_unique<guarded::Buffer<const T*>>(
        std::span<const T* const>(pointers_), flush, guarded::Access::read_only);
    length_table_ = std::make_unique<guarded::Buffer<std::int64_t>>(
        std::span<const std::int64_t>(lengths_), flush, guarded::Access::read_only);
  }

  [[nodiscard]] std::span<const zelv::Series<T>> series() const {
    return {table_->data(), table_->size()};
  }
  [[nodiscard]] const T* const* pointers() const { return pointer_table_->data(); }
  [[nodiscard]] const std::int64_t* lengths() const { return length_table_->data(); }

private:
  std::vector<std::unique_ptr<guarded::Buffer<T>>> buffers_;
  std::vector<const T*> pointers_;
  std::vector<std::int64_t> lengths_;
  std::unique_ptr<guarded::Buffer<zelv::Series<T>>> table_;
  std::unique_ptr<guarded::Buffer<const T*>> pointer_table_;
  std::unique_ptr<guarded::Buffer<std::int64_t>> length_table_;
};

// Output arrays of exactly maxpoints rows, filled with sentinels, each against a guard page.
template <class T>
class GuardedOutput {
public:
  GuardedOutput(std::size_t nseries, std::int64_t maxpoints, guarded::Flush flush)
      : nseries_(nseries), rows_(static_cast<std::size_t>(std::max<std::int64_t>(maxpoints, 0))),
        refresh_(std::vector<T>(rows_, time_sentinel<T>()), flush, guarded::Access::read_write),
        counts_(std::vector<std::int32_t>(nseries * rows_, count_sentinel), flush,
                guarded::Access::read_write) {}

  [[nodiscard]] T* refresh() const { return refresh_.data(); }
  [[nodiscard]] std::int32_t* counts() const { return counts_.data(); }
  [[nodiscard]] Sampled<T> result(zelv::Status status, std::int64_t npoints) const {
    return {status, npoints, refresh_.values(), counts_.values()};
  }
  // The same for counts written row after row: the whole matrix, moved to column after column,
  // so that it compares with the other ways' results cell for cell, sentinels included.
  [[nodiscard]] Sampled<T> result_of_rows(zelv::Status status, std::int64_t npoints) const {
    Sampled<T> sampled = result(status, npoints);
    for (std::size_t k = 0; k < rows_; ++k) {
      for (std::size_t s = 0; s < nseries_; ++s) {
        sampled.counts[(s * rows_) + k] = counts_.data()[(k * nseries_) + s];
      }
    }
    return sampled;
  }

private:
  std::size_t nseries_;
  std::size_t rows_;
  guarded::Buffer<T> refresh_;
  guarded::Buffer<std::int32_t> counts_;
};

// The ways zelv_sample.hpp's sampling is called: on a span of Series, and on one pointer and one
// length per series (the layout of the engine's C entries), each with the builds of the order
// check and the kernel picked for the processor (the default); on the pointers with each build
// named: the portable one, and the AVX2 one (on processors that have it); and on the pointers
// with the counts stored row after row (sample_by_rows, as zelv::refresh_points calls it), in the
// build picked for the processor and in the portable one.
enum class Via { span, pointers, portable, avx2, rows, rows_portable };

inline std::vector<Via> ways_on_this_processor() {
  std::vector<Via> ways = {Via::span, Via::pointers, Via::portable, Via::rows, Via::rows_portable};
#if ZELV_AVX2_SCANS
  if (zelv::Avx2Scans::available()) {
    ways.push_back(Via::avx2);
  }
#endif
  return ways;
}

inline const std::vector<Via> every_way = ways_on_this_processor();

inline std::string name(Via via) {
  switch (via) {
  case Via::span:
    return "span layout";
  case Via::pointers:
    return "pointer layout";
  case Via::portable:
    return "pointer layout, portable build";
  case Via::avx2:
    return "pointer layout, AVX2 build";
  case Via::rows:
    return "pointer layout, counts row after row";
  case Via::rows_portable:
    break;
  }
  return "pointer layout, portable build, counts row after row";
}

// zelv_sample.hpp's sampling as C++ calls it, the way `via`. Defined in sample_instances.hpp and
// compiled in sample_instances.cpp (the span layout's in sample_instances_span.cpp) for the stamp
// types of the tests: each way's instances inline the whole kernel, twice (the AVX2 build and the
// portable one), and compiling them in files of their own, each instance once, keeps the tests'
// longest compile short.
template <class T>
Sampled<T> sampling(const SeriesList<T>& series, std::int64_t maxpoints, Via via,
                    guarded::Flush flush, zelv::Outcome* outcome_out = nullptr);

// The span layout's sampling of `series` into `refresh` and `counts`.
template <class T>
zelv::Outcome span_sampling(std::span<const zelv::Series<T>> series, std::int64_t maxpoints,
                            T* refresh, std::int32_t* counts);

// sample_by_rows on the pointer layout into `refresh` and `counts`, in the build picked for the
// processor or, if `portable`, the portable one (in sample_instances_rows.cpp).
template <class T>
zelv::Outcome rows_sampling(const zelv::PointerLayout<T>& layout, std::int64_t maxpoints,
                            T* refresh, std::int32_t* counts, bool portable);

// Whether the engine has a C entry for stamps of type T.
template <class T>
inline constexpr bool has_entry =
    std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t> ||
    std::is_same_v<T, double> || std::is_same_v<T, std::int32_t>;

// The status a C entry's code stands for.
inline zelv::Status status_of(int code) {
  switch (code) {
  case ZELV_ENGINE_OK:
    return zelv::Status::ok;
  case ZELV_ENGINE_NO_SERIES:
    return zelv::Status::no_series;
  case ZELV_ENGINE_EMPTY_SERIES:
    return zelv::Status::empty_series;
  case ZELV_ENGINE_TOO_LONG:
    return zelv::Status::too_long;
  case ZELV_ENGINE_NOT_ASCENDING:
    return zelv::Status::not_ascending;
  case ZELV_ENGINE_NOT_A_NUMBER:
    return zelv::Status::not_a_number;
  default:
    // No Status stands for any other code, so a test that compares the status fails.
    return static_cast<zelv::Status>(100 + code);
  }
}

// The sampling through the engine's C entry for T, as a host package calls it (a type
// without an entry goes through the table of pointers, as the entries do).
template <class T>
Sampled<T> entry_sampling(const SeriesList<T>& series, std::int64_t maxpoints, guarded::Flush flush,
                          zelv::Outcome* outcome_out = nullptr) {
  if constexpr (!has_entry<T>) {
    return sampling(series, maxpoints, Via::pointers, flush, outcome_out);
  } else {
    const GuardedInput<T> input(series, flush);
    const GuardedOutput<T> output(series.size(), maxpoints, flush);
    std::int64_t npoints = -1;
    zelv_engine_where where{};
    const auto nseries = static_cast<std::int64_t>(series.size());
    int code = 0;
    if constexpr (std::is_same_v<T, std::int64_t>) {
      code = zelv_engine_int64(nseries, input.pointers(), input.lengths(), maxpoints,
                               output.refresh(), output.counts(), &npoints, &where);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
      code = zelv_engine_uint64(nseries, input.pointers(), input.lengths(), maxpoints,
                                output.refresh(), output.counts(), &npoints, &where);
    } else if constexpr (std::is_same_v<T, double>) {
      code = zelv_engine_double(nseries, input.pointers(), input.lengths(), maxpoints,
                                output.refresh(), output.counts(), &npoints, &where);
    } else {
      code = zelv_engine_int32(nseries, input.pointers(), input.lengths(), maxpoints,
                               output.refresh(), output.counts(), &npoints, &where);
    }
    if (outcome_out != nullptr) {
      *outcome_out = {status_of(code), npoints, where.series, where.position};
    }
    return output.result(status_of(code), npoints);
  }
}

// ---------------------------------------------------------------------------------------------
// Seeded random series

// Sorted draws of one kind for each stamp type; `span` is how far the stamps spread.
struct StampMaker {
  Rng* rng;

  std::int64_t int64_stamp(int kind) {
    constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t extremes[] = {-big - 1, -big, -(std::int64_t{1} << 31) - 1, -1,
                                         0,        1,    std::int64_t{1} << 31,        big - 1,
                                         big};
    switch (kind) {
    case 0: // nanoseconds in a trading day
      return 1766309400000000000 + rng->between(0, 23400000000000);
    case 1: { // gaps of 2^62 and 2^31 with near neighbours, wrapping around
      const auto high = static_cast<std::uint64_t>(rng->between(0, 3)) << 62U;
      const auto middle = static_cast<std::uint64_t>(rng->between(0, 3)) << 31U;
      return static_cast<std::int64_t>(high + middle +
                                       static_cast<std::uint64_t>(rng->between(-2, 2)));
    }
    case 2: // the 64-bit extremes and their neighbours
      return extremes[rng->between(0, std::size(extremes) - 1)];
    case 3: // small values around 0, many equal: the floor at 0
      return rng->between(-6, 12);
    default: // anywhere at all
      return static_cast<std::int64_t>(rng->next());
    }
  }

  std::uint64_t uint64_stamp(int kind) {
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    constexpr std::uint64_t extremes[] = {0,       1,  std::uint64_t{1} << 31, top / 2, top / 2 + 1,
                                          top - 1, top};
    switch (kind) {
    case 0:
      return 1766309400000000000 + static_cast<std::uint64_t>(rng->between(0, 23400000000000));
    case 1:
      return (static_cast<std::uint64_t>(rng->between(0, 3)) << 62U) +
             (static_cast<std::uint64_t>(rng->between(0, 3)) << 31U) +
             static_cast<std::uint64_t>(rng->between(0, 4));
    case 2:
      return extremes[rng->between(0, std::size(extremes) - 1)];
    case 3:
      return static_cast<std::uint64_t>(rng->between(0, 12));
    default:
      return rng->next();
    }
  }

  double double_stamp(int kind) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double tiny = std::numeric_limits<double>::denorm_min();
    constexpr double big = std::numeric_limits<double>::max();
    constexpr double specials[] = {
        -inf,  -big, -1e300, -1.0,     -std::numeric_limits<double>::min(), -tiny,
        -0.0,  0.0,  tiny,   2 * tiny, std::numeric_limits<double>::min(),  1.0,
        1e300, big,  inf};
    switch (kind) {
    case 0: // POSIXct seconds with microseconds
      return 1766309400.0 + static_cast<double>(rng->between(0, 23400000000)) / 1e6;
    case 1: // signs, zeros, subnormals, the largest finite doubles and infinities
      return specials[rng->between(0, std::size(specials) - 1)];
    case 2: { // neighbours of a few doubles, so stamps differ in their last bits only
      double value = static_cast<double>(rng->between(-2, 2)) * 1e6;
      for (std::int64_t step = rng->between(-3, 3); step != 0; step += step < 0 ? 1 : -1) {
        value = std::nextafter(value, step < 0 ? -inf : inf);
      }
      return value;
    }
    case 3:
      return static_cast<double>(rng->between(-6, 12)) / 4;
    default: // any bit pattern that is a number
      for (;;) {
        const double value = std::bit_cast<double>(rng->next());
        if (!std::isnan(value)) {
          return value;
        }
      }
    }
  }
};

// Random series of stamps of type T: 1 to max_series series of 1 to max_length stamps of one
// kind each, sorted; now and then a series breaks its order or holds a NaN at a random place.
template <class T, class Draw>
SeriesList<T> random_series(Rng& rng, std::int64_t max_series, std::int64_t max_length, Draw draw,
                            int fault_percent) {
  SeriesList<T> series(static_cast<std::size_t>(rng.between(1, max_series)));
  const int shared_kind = static_cast<int>(rng.between(0, 4));
  for (std::vector<T>& stamps : series) {
    const int kind = rng.chance(70) ? shared_kind : static_cast<int>(rng.between(0, 4));
    const auto length = static_cast<std::size_t>(rng.between(1, max_length));
    for (std::size_t i = 0; i < length; ++i) {
      stamps.push_back(draw(kind));
    }
    std::sort(stamps.begin(), stamps.end());
    // Runs of equal stamps, also across the kernel's blocks of sixteen.
    if (length > 2 && rng.chance(30)) {
      const auto from =
          static_cast<std::size_t>(rng.between(0, static_cast<std::int64_t>(length) - 2));
      const auto to = std::min(length, from + static_cast<std::size_t>(rng.between(2, 12)));
      std::fill(stamps.begin() + static_cast<std::ptrdiff_t>(from),
                stamps.begin() + static_cast<std::ptrdiff_t>(to), stamps[from]);
    }
  }
  if (rng.chance(fault_percent)) {
    std::vector<T>& stamps = series[static_cast<std::size_t>(
        rng.between(0, static_cast<std::int64_t>(series.size()) - 1))];
    const auto i =
        static_cast<std::size_t>(rng.between(0, static_cast<std::int64_t>(stamps.size()) - 1));
    if constexpr (std::is_floating_point_v<T>) {
      if (rng.chance(50)) {
        stamps[i] = rng.chance(50) ? std::numeric_limits<T>::quiet_NaN()
                                   : -std::numeric_limits<T>::quiet_NaN();
        return series;
      }
    }
    if (i > 0) {
      std::swap(stamps[i], stamps[i - 1]);
    }
  }
  return series;
}

} // namespace sample_harness

#endif
