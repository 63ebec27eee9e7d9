// zelv_sample.hpp: refresh points of series whose time stamps are not the library's int32 (64-bit
// integers, signed or not, narrower integers, doubles and floats, std::chrono durations and time
// points). C++20, header only, and independent of the built library: it instantiates the
// library's own kernel (include/zelv/) for the stamps' type, so they are sampled as they are, in
// one pass, with no copy and no conversion to 32 bits.
//
// Every stamp type has its keys (zelv/keys.hpp): integers and floating point are their own keys
// (narrow integers widened), compared as numbers: -0.0 as 0.0, the infinities as ordinary
// stamps; a duration or time point is compared through its count. NaN has no place in that
// order and is refused, at its position. Which path of the kernel each type and number of series
// takes, in which build, is the table of zelv/paths.hpp.
//
// Unlike the library, these functions check their input: every series must have between 1 and
// INT32_MAX stamps (counts are 32-bit), ascending (equal stamps may follow each other), with no
// NaN. Every stamp is read once by that check before sampling starts, and a fault is reported
// with its series and position; nothing is written to the outputs then.
//
// Memory: nothing is allocated. Besides the caller's input and output, a call needs a few
// registers per series (up to eight series), a fixed array of series' state on the stack (from
// nine series up to the held bound of paths.hpp, at most 5 KiB), or nothing (more series resume
// from the previous row of the caller's count matrix).
#ifndef ZELV_SAMPLE_HPP
#define ZELV_SAMPLE_HPP

#include "zelv/keys.hpp"
#include "zelv/many_series.hpp"
#include "zelv/order_check.hpp"
#include "zelv/paths.hpp"
#include "zelv/sampling.hpp"
#include "zelv/x86/avx2_build.hpp"
#include "zelv_codes.h"

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace zelv {

// ---------------------------------------------------------------------------------------------
// Keys of each stamp type

template <class T>
struct StampKeys;

// 32- and 64-bit integers are their own keys; narrower ones are widened to 32 bits, and unsigned
// 32-bit ones to 64, so that every key is a signed or unsigned integer the stamps fit.
template <std::integral T>
requires(!std::same_as<T, bool>) struct StampKeys<T> {
  using type = std::conditional_t<
      sizeof(T) == 8 || (sizeof(T) == 4 && std::is_signed_v<T>), RawKeys<T>,
      WidenedKeys<T, std::conditional_t<sizeof(T) == 4, std::int64_t, std::int32_t>>>;
};

template <std::floating_point T>
requires(sizeof(T) <= sizeof(double)) struct StampKeys<T> {
  using type = RawKeys<T>;
};

// A duration is compared by its count.
template <class Rep, class Period>
requires requires {
  typename StampKeys<Rep>::type;
}
struct StampKeys<std::chrono::duration<Rep, Period>> {
  using Duration = std::chrono::duration<Rep, Period>;
  using Inner = typename StampKeys<Rep>::type;
  struct type {
    using stamp_type = Duration;
    using key_type = typename Inner::key_type;
    static constexpr bool raw = false;
    static constexpr key_type lowest = Inner::lowest;
    static constexpr key_type highest = Inner::highest;
    static constexpr key_type key(Duration stamp) noexcept { return Inner::key(stamp.count()); }
    static constexpr Duration stamp(key_type key) noexcept { return Duration(Inner::stamp(key)); }
  };
};

// A time point by its duration since its clock's epoch, which is its 0.
template <class Clock, class Duration>
requires requires {
  typename StampKeys<Duration>::type;
}
struct StampKeys<std::chrono::time_point<Clock, Duration>> {
  using TimePoint = std::chrono::time_point<Clock, Duration>;
  using Inner = typename StampKeys<Duration>::type;
  struct type {
    using stamp_type = TimePoint;
    using key_type = typename Inner::key_type;
    static constexpr bool raw = false;
    static constexpr key_type lowest = Inner::lowest;
    static constexpr key_type highest = Inner::highest;
    static constexpr key_type key(TimePoint stamp) noexcept {
      return Inner::key(stamp.time_since_epoch());
    }
    static constexpr TimePoint stamp(key_type key) noexcept { return TimePoint(Inner::stamp(key)); }
  };
};

// The stamp types these functions take.
template <class T>
concept Stamp = requires {
  typename StampKeys<T>::type;
};

template <Stamp T>
using keys_t = typename StampKeys<T>::type;

// ---------------------------------------------------------------------------------------------
// Sampling

// One series: `length` ascending stamps at `stamps`.
template <Stamp T>
struct Series {
  const T* stamps = nullptr;
  std::int64_t length = 0;
};

// What a call found, ZELV_STATUSES of zelv_codes.h, with the engine's C codes as numbers: ok;
// no_series; empty_series (`series` has no stamps); too_long (a series of more than INT32_MAX
// stamps, or more cells than 64-bit offsets can address); not_ascending (stamp `position` of
// `series` is below the one before it); not_a_number (it is NaN). The sampling here returns no
// other; no_memory and bad_argument are the engine's.
enum class Status : int {
#define ZELV_STATUS_ENUMERATOR(NAME, name, number) name = (number),
  ZELV_STATUSES(ZELV_STATUS_ENUMERATOR)
#undef ZELV_STATUS_ENUMERATOR
};

// What a call found: the number of refresh points written, or where the input is at fault.
struct Outcome {
  Status status = Status::ok;
  std::int64_t npoints = 0;
  std::int64_t series = -1;
  std::int64_t position = -1;
};

// Throws the exception for a fault, as the C++ headers report one: `caller` names the function
// and `item` what a series holds ("stamp", or "tick" for chunks). no_series, empty_series,
// not_ascending and not_a_number throw std::invalid_argument, too_long std::length_error, no_memory
// std::bad_alloc; bad_argument (and ok, which is no fault) std::invalid_argument.
[[noreturn]] inline void throw_fault(const Outcome& outcome, const std::string& caller,
                                     const std::string& item) {
  const std::string series = "series " + std::to_string(outcome.series);
  const std::string at = series + " at " + item + " " + std::to_string(outcome.position);
  switch (outcome.status) {
  case Status::no_series:
    throw std::invalid_argument(caller + ": no series");
  case Status::empty_series:
    throw std::invalid_argument(caller + ": " + series + " is empty");
  case Status::too_long:
    if (outcome.series >= 0) {
      throw std::length_error(caller + ": " + series + " has more than INT32_MAX " + item + "s");
    }
    throw std::length_error(caller + ": more " + item + "s or series than one call can address");
  case Status::not_ascending:
    throw std::invalid_argument(caller + ": " + at + " is below the " + item +
                                " before it: series must be ascending");
  case Status::not_a_number:
    throw std::invalid_argument(caller + ": " + at + " is NaN");
  case Status::no_memory:
    throw std::bad_alloc();
  case Status::bad_argument:
  case Status::ok:
    break;
  }
  throw std::invalid_argument(caller + ": the arguments are outside what it takes");
}

// A span of Series as a layout of the kernel.
template <Stamp T>
struct SpanLayout {
  std::span<const Series<T>> series;
  std::int64_t nseries;

  [[nodiscard]] const T* stamps(std::int64_t s) const {
    return series[static_cast<std::size_t>(s)].stamps;
  }
  [[nodiscard]] std::int64_t length(std::int64_t s) const {
    return series[static_cast<std::size_t>(s)].length;
  }
};

namespace detail {

// Checks the length of every series of `layout`.
template <class Layout>
Outcome check_lengths(const Layout& layout) {
  constexpr std::int64_t int32_max = std::numeric_limits<std::int32_t>::max();
  for (std::int64_t s = 0; s < layout.nseries; ++s) {
    const std::int64_t length = layout.length(s);
    if (length <= 0) {
      return {Status::empty_series, 0, s};
    }
    if (length > int32_max) {
      return {Status::too_long, 0, s};
    }
  }
  return {};
}

// Checks the order of the stamps of every series, series by series, with `check`.
template <class Keys, class Layout, class Check>
Outcome check_order(const Layout& layout, const Check& check) {
  for (std::int64_t s = 0; s < layout.nseries; ++s) {
    const auto* stamps = layout.stamps(s);
    const std::int64_t length = layout.length(s);
    if (const std::int64_t i = check(stamps, length); i < length) {
      const auto key = Keys::key(stamps[i]);
      const bool number = key >= Keys::lowest && key <= Keys::highest;
      return {number ? Status::not_ascending : Status::not_a_number, 0, s, i};
    }
  }
  return {};
}

} // namespace detail

// How sample() finds the first stamp of a series that is out of order or a NaN: check(stamps,
// length) returns its position, or length if there is none. A check may also bring its own
// build of the kernel: check.run<Keys>(work) calls work.template operator()<K>() with the keys K
// of that build (Avx2Scans below); without one, sample() runs the kernel as the compiler's target
// has it.
//
// This one takes the widest vectors the compiler's target has (SSE2 on plain x86-64, AVX2 where
// __AVX2__ is defined), and the kernel as the target has it.
struct PortableOrderCheck {
  template <Stamp T>
  std::int64_t operator()(const T* stamps, std::int64_t length) const {
    return first_out_of_order<keys_t<T>, target_check_bytes, target_check_compare64>(stamps,
                                                                                     length);
  }

  template <class Keys, class Work>
  [[nodiscard]] auto run(const Work& work) const {
    return work.template operator()<Keys>();
  }
};

#if ZELV_AVX2_SCANS
// The order check and the kernel compiled for AVX2 (zelv/x86/avx2_build.hpp), for a caller that
// has made sure the processor has it (available()): the same templates, with the order check's
// vectors and the kernel's block counts four 64-bit keys wide, each compared at once (SSE2 has no
// 64-bit comparison).
struct Avx2Scans {
  template <Stamp T>
  std::int64_t operator()(const T* stamps, std::int64_t length) const {
    return x86::first_out_of_order_avx2<keys_t<T>>(stamps, length);
  }

  template <class Keys, class Work>
  [[nodiscard]] auto run(const Work& work) const {
    return x86::run_avx2<Keys>(work);
  }

  static bool available() noexcept { return x86::has_avx2(); }
};

// sample()'s default: Avx2Scans where the processor has AVX2, found out at the first call,
// PortableOrderCheck elsewhere.
struct ProcessorScans {
  static bool avx2() noexcept {
    static const bool available = Avx2Scans::available();
    return available;
  }

  template <Stamp T>
  std::int64_t operator()(const T* stamps, std::int64_t length) const {
    return avx2() ? Avx2Scans{}(stamps, length) : PortableOrderCheck{}(stamps, length);
  }

  template <class Keys, class Work>
  [[nodiscard]] auto run(const Work& work) const {
    return avx2() ? Avx2Scans{}.run<Keys>(work) : PortableOrderCheck{}.run<Keys>(work);
  }
};
#else
using ProcessorScans = PortableOrderCheck;
#endif

// The kernel's work of stamps compared by Keys (see PortableOrderCheck), in the build `check`
// brings, or as the compiler's target has it.
template <class Keys, class Check, class Work>
auto run_kernel(const Check& check, const Work& work) {
  if constexpr (requires { check.template run<Keys>(work); }) {
    return check.template run<Keys>(work);
  } else {
    return work.template operator()<Keys>();
  }
}

// sample_series (zelv/many_series.hpp) of Keys on `layout` into `out`, in the build `check`
// brings.
template <class Keys, class Check, class Layout>
std::int64_t sample_in_build(const Check& check, const Layout& layout,
                             const Output<typename Keys::stamp_type>& out) {
  return run_kernel<Keys>(check, [&]<class K>() { return sample_series<K>(layout, out); });
}

// Refresh points of the series of `layout` (a SpanLayout or the kernel's PointerLayout, of
// stamps of type T), at most `maxpoints` of them: refresh[k] is the k-th refresh time and
// counts[s * maxpoints + k] the count of series s at it, the library's layout. maxpoints at
// least the shortest series' length gives the whole result. Rows from npoints on are not
// written; on a fault in the input, none is. Safe on any number of threads, on separate outputs.
//
// The order of every series is checked first, in one pass over the stamps in vectors; the kernel
// then reads them once more. By default both are compiled for AVX2 as well, and that build runs
// where the processor has it (ProcessorScans).
template <Stamp T, class Layout, class OrderCheck = ProcessorScans>
requires requires(const Layout& layout, std::int64_t s) {
  { layout.nseries } -> std::convertible_to<std::int64_t>;
  { layout.stamps(s) } -> std::same_as<const T*>;
  { layout.length(s) } -> std::same_as<std::int64_t>;
}
// `counts` is written through the kernel's Output, which the const-parameter check does not
// follow.
// NOLINTBEGIN(readability-non-const-parameter)
Outcome sample(const Layout& layout, std::int64_t maxpoints, T* refresh, std::int32_t* counts,
               const OrderCheck& check = {}) noexcept {
  // NOLINTEND(readability-non-const-parameter)
  using Keys = keys_t<T>;
  if (layout.nseries < 1) {
    return {Status::no_series};
  }
  if (maxpoints > std::numeric_limits<std::int64_t>::max() / layout.nseries) {
    return {Status::too_long};
  }
  if (const Outcome outcome = detail::check_lengths(layout); outcome.status != Status::ok) {
    return outcome;
  }
  if (const Outcome outcome = detail::check_order<Keys>(layout, check);
      outcome.status != Status::ok) {
    return outcome;
  }
  if (maxpoints < 1) {
    return {};
  }
  return {Status::ok, sample_in_build<Keys>(check, layout, Output<T>{refresh, counts, maxpoints})};
}

// The same for a span of Series.
template <Stamp T>
Outcome sample(std::span<const Series<T>> series, std::int64_t maxpoints, T* refresh,
               std::int32_t* counts) noexcept {
  return sample<T>(SpanLayout<T>{series, static_cast<std::int64_t>(series.size())}, maxpoints,
                   refresh, counts);
}

// sample() with the count matrix stored row after row instead: the count of series s at
// refresh[k] is counts[k * nseries + s], for maxpoints rows of room. The rows are written in
// order and none from npoints on, so the first npoints * nseries cells are the whole result.
// (zelv::refresh_points keeps its result so.)
template <Stamp T, class Layout, class OrderCheck = ProcessorScans>
// NOLINTBEGIN(readability-non-const-parameter)
Outcome sample_by_rows(const Layout& layout, std::int64_t maxpoints, T* refresh,
                       std::int32_t* counts, const OrderCheck& check = {}) noexcept {
  // NOLINTEND(readability-non-const-parameter)
  return sample<T>(CountsInRows<Layout>{layout}, maxpoints, refresh, counts, check);
}

// The same for a span of Series.
template <Stamp T>
Outcome sample_by_rows(std::span<const Series<T>> series, std::int64_t maxpoints, T* refresh,
                       std::int32_t* counts) noexcept {
  return sample_by_rows<T>(SpanLayout<T>{series, static_cast<std::int64_t>(series.size())},
                           maxpoints, refresh, counts);
}

} // namespace zelv

#endif // ZELV_SAMPLE_HPP
