// zelv_wide.hpp: refresh points of series whose time stamps do not fit 32 bits (64-bit integers,
// signed or not, doubles, std::chrono durations and time points), computed by the library's
// refreshpoints on windows of stamps that do. C++20, header only; it calls refreshpoints through
// a function pointer, so it works over a linked library and over one loaded at run time.
//
// Why windows work. Sampling from a refresh time T on depends only on the stamps after T and on
// each series' count at T. So the sampler hands the library a window: every series' stamps in
// (T, U], shifted down by T, with U at most T + INT32_MAX so that they fit, and in front of them
// one stamp 0 that stands for all of the series' stamps at or before T. The library's first row
// is then T itself (the latest first stamp is the 0s) with count 1 for every series, and its
// later rows are exactly the refresh points after T: each refresh time is a stamp of the window,
// so it is at most U, and every stamp at or below U of every series is in the window, so every
// count is exact. A row ends the call when some series has nothing left in the window: if the
// series has nothing left at all, sampling is over; otherwise the next window starts at the next
// refresh time, the latest of the series' first stamps after the call's last refresh time. Each
// window gives at least one row, so sampling always ends.
//
// Every stamp type maps to an unsigned 64-bit key that keeps the stamps' order and takes 0 to a
// fixed key (`StampOrder`), so one implementation serves them all; the library's floor at 0
// becomes a floor at that key. Doubles map through their bit patterns (-0.0 as 0.0, infinities
// as ordinary values); a window of 2^31 keys is then 2^31 units in the last place.
//
// Memory: besides the caller's input and output, a call holds one window (at most `window`
// stamps of every series, see Sampler) and a few counters per series, whatever the input's size.
// The input is read about once: every stamp is looked at by the window that holds it, or skipped
// on the way to the next window, and the order of every stamp is checked on the way (series
// must be ascending, equal stamps allowed, with no NaN).
#ifndef ZELV_WIDE_HPP
#define ZELV_WIDE_HPP

#include <algorithm>
#include <bit>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelv::wide {

// The library's refreshpoints, as zelv.h declares it.
using RefreshpointsFunction = void (*)(const std::int32_t* times, const std::int32_t* starts,
                                       std::int32_t* refresh, const std::int32_t* nseries,
                                       std::int32_t* npoints, std::int32_t* positions,
                                       const std::int32_t* maxpoints);

// ---------------------------------------------------------------------------------------------
// Order keys

// StampOrder<T>: key(t) keeps the order of stamps of type T (a < b exactly when key(a) <
// key(b)); stamp(key(t)) == t; key(0) == zero. Keys outside [lowest, highest] are no stamp at
// all (NaN, for floating point).
template <class T>
struct StampOrder;

namespace detail {
inline constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63U;
} // namespace detail

template <std::signed_integral T>
struct StampOrder<T> {
  static constexpr std::uint64_t zero = detail::sign_bit;
  static constexpr std::uint64_t lowest = 0;
  static constexpr std::uint64_t highest = std::numeric_limits<std::uint64_t>::max();
  static constexpr std::uint64_t key(T stamp) noexcept {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(stamp)) ^ detail::sign_bit;
  }
  static constexpr T stamp(std::uint64_t key) noexcept {
    return static_cast<T>(static_cast<std::int64_t>(key ^ detail::sign_bit));
  }
};

template <std::unsigned_integral T>
struct StampOrder<T> {
  static constexpr std::uint64_t zero = 0;
  static constexpr std::uint64_t lowest = 0;
  static constexpr std::uint64_t highest = std::numeric_limits<std::uint64_t>::max();
  static constexpr std::uint64_t key(T stamp) noexcept { return stamp; }
  static constexpr T stamp(std::uint64_t key) noexcept { return static_cast<T>(key); }
};

// Floating point: a double's bit pattern read as a signed integer orders the positive doubles;
// the negative ones are ordered by minus their magnitude bits. -0.0 becomes 0 like 0.0, so the
// two compare equal as doubles do, and a refresh time of 0 comes back as 0.0. Floats go through
// double, which holds every float exactly.
template <std::floating_point T>
requires(sizeof(T) <= sizeof(double)) struct StampOrder<T> {
  static constexpr std::uint64_t key(T stamp) noexcept {
    const auto bits = std::bit_cast<std::uint64_t>(static_cast<double>(stamp));
    const std::uint64_t negative = (bits & detail::sign_bit) != 0 ? ~std::uint64_t{0} : 0;
    // For a negative double: -(bits without the sign), in two's complement.
    const std::uint64_t ordered = (bits ^ (negative & ~detail::sign_bit)) - negative;
    return ordered ^ detail::sign_bit;
  }
  static constexpr T stamp(std::uint64_t key) noexcept {
    const std::uint64_t ordered = key ^ detail::sign_bit;
    const bool negative = (ordered & detail::sign_bit) != 0;
    const std::uint64_t bits = negative ? ((0 - ordered) | detail::sign_bit) : ordered;
    return static_cast<T>(std::bit_cast<double>(bits));
  }
  static constexpr std::uint64_t zero = detail::sign_bit;
  static constexpr std::uint64_t lowest = key(-std::numeric_limits<T>::infinity());
  static constexpr std::uint64_t highest = key(std::numeric_limits<T>::infinity());
};

template <class Rep, class Period>
struct StampOrder<std::chrono::duration<Rep, Period>> {
  using Duration = std::chrono::duration<Rep, Period>;
  static constexpr std::uint64_t zero = StampOrder<Rep>::zero;
  static constexpr std::uint64_t lowest = StampOrder<Rep>::lowest;
  static constexpr std::uint64_t highest = StampOrder<Rep>::highest;
  static constexpr std::uint64_t key(Duration stamp) noexcept {
    return StampOrder<Rep>::key(stamp.count());
  }
  static constexpr Duration stamp(std::uint64_t key) noexcept {
    return Duration(StampOrder<Rep>::stamp(key));
  }
};

// A time point's 0 is its clock's epoch.
template <class Clock, class Duration>
struct StampOrder<std::chrono::time_point<Clock, Duration>> {
  using TimePoint = std::chrono::time_point<Clock, Duration>;
  static constexpr std::uint64_t zero = StampOrder<Duration>::zero;
  static constexpr std::uint64_t lowest = StampOrder<Duration>::lowest;
  static constexpr std::uint64_t highest = StampOrder<Duration>::highest;
  static constexpr std::uint64_t key(TimePoint stamp) noexcept {
    return StampOrder<Duration>::key(stamp.time_since_epoch());
  }
  static constexpr TimePoint stamp(std::uint64_t key) noexcept {
    return TimePoint(StampOrder<Duration>::stamp(key));
  }
};

// The stamp types the sampler takes.
template <class T>
concept Stamp = requires(T stamp, std::uint64_t key) {
  { StampOrder<T>::key(stamp) } -> std::same_as<std::uint64_t>;
  { StampOrder<T>::stamp(key) } -> std::same_as<T>;
};

// ---------------------------------------------------------------------------------------------
// The window's copy of a series

namespace detail {

// Stamps of a series as they go into a window: shifted down by its base, and checked to ascend
// as they go, starting above `before`.
struct ShiftedCopy {
  std::int32_t* out;
  std::int32_t before = 0;
  bool ascending = true;

  void add(std::int32_t shifted) {
    ascending = ascending && shifted >= before;
    before = shifted;
    *out++ = shifted;
  }
};

// For 64-bit integer stamps a key less the base is the stamp less this, in wrapping arithmetic:
// a signed stamp's key is the stamp plus 2^63.
template <class T>
constexpr std::uint64_t raw_offset(std::uint64_t base) {
  return std::is_signed_v<T> ? base ^ sign_bit : base;
}

// Copies the leading 64-bit integer stamps whose key less the base lies in [1, span] into
// `copy`, four at a time while four are left and all four do; returns how many it copied, and
// leaves the rest to the stamp-by-stamp copy. span is below 2^31. Where SSE2 is missing it
// copies none.
template <class T>
std::int64_t copy_blocks(const T* stamps, std::int64_t count, std::uint64_t offset,
                         std::uint64_t span, ShiftedCopy& copy) {
#if defined(__SSE2__)
  // SSE2 is the x86-64 baseline, so this needs no run-time check.
  // With e = stamp - offset - 1: e in [0, span) exactly when its high half is 0 and its low half,
  // read as signed, is in [0, span).
  const std::uint64_t bias = offset + 1;
  const __m128i one_more = _mm_set1_epi64x(static_cast<long long>(bias));
  const __m128i low_span = _mm_set1_epi32(static_cast<int>(span));
  const __m128i minus_one = _mm_set1_epi32(-1);
  const __m128i zero = _mm_setzero_si128();
  __m128i unordered = zero;
  // The shifted stamps of the block before, whose last lane is the stamp before this block's.
  __m128i before = _mm_slli_si128(_mm_cvtsi32_si128(copy.before), 12);
  std::int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    // The intrinsic takes an __m128i pointer but needs no alignment.
    const auto* block = reinterpret_cast<const __m128i*>(stamps + i);
    const __m128 first = _mm_castsi128_ps(_mm_sub_epi64(_mm_loadu_si128(block), one_more));
    const __m128 second = _mm_castsi128_ps(_mm_sub_epi64(_mm_loadu_si128(block + 1), one_more));
    const __m128i lows = _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i highs = _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i inside =
        _mm_and_si128(_mm_cmpeq_epi32(highs, zero), _mm_and_si128(_mm_cmpgt_epi32(lows, minus_one),
                                                                  _mm_cmpgt_epi32(low_span, lows)));
    if (_mm_movemask_ps(_mm_castsi128_ps(inside)) != 0xF) {
      break;
    }
    const __m128i shifted = _mm_sub_epi32(lows, minus_one);
    // Each shifted stamp against the one before it: the block moved up a lane, with the last
    // stamp of the block before in front.
    const __m128i previous = _mm_or_si128(_mm_slli_si128(shifted, 4), _mm_srli_si128(before, 12));
    unordered = _mm_or_si128(unordered, _mm_cmpgt_epi32(previous, shifted));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(copy.out), shifted);
    copy.out += 4;
    before = shifted;
  }
  copy.before = _mm_cvtsi128_si32(_mm_shuffle_epi32(before, _MM_SHUFFLE(3, 3, 3, 3)));
  copy.ascending = copy.ascending && _mm_movemask_epi8(unordered) == 0;
  return i;
#else
  (void)stamps, (void)count, (void)offset, (void)span, (void)copy;
  return 0;
#endif
}

// The same for int32 stamps, with `base` the window's base as a stamp: a stamp above it is in
// the window when the difference, at most span and so below 2^31, fits 32 bits.
inline std::int64_t copy_blocks(const std::int32_t* stamps, std::int64_t count, std::int32_t base,
                                std::uint64_t span, ShiftedCopy& copy) {
#if defined(__SSE2__)
  const __m128i bases = _mm_set1_epi32(base);
  const __m128i spans = _mm_set1_epi32(static_cast<int>(span));
  const __m128i zero = _mm_setzero_si128();
  __m128i unordered = zero;
  __m128i before = _mm_slli_si128(_mm_cvtsi32_si128(copy.before), 12);
  std::int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stamps + i));
    // Above the base, the difference wraps to a negative number only beyond 2^31.
    const __m128i shifted = _mm_sub_epi32(block, bases);
    const __m128i inside = _mm_andnot_si128(
        _mm_cmpgt_epi32(shifted, spans),
        _mm_and_si128(_mm_cmpgt_epi32(block, bases), _mm_cmpgt_epi32(shifted, zero)));
    if (_mm_movemask_ps(_mm_castsi128_ps(inside)) != 0xF) {
      break;
    }
    const __m128i previous = _mm_or_si128(_mm_slli_si128(shifted, 4), _mm_srli_si128(before, 12));
    unordered = _mm_or_si128(unordered, _mm_cmpgt_epi32(previous, shifted));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(copy.out), shifted);
    copy.out += 4;
    before = shifted;
  }
  copy.before = _mm_cvtsi128_si32(_mm_shuffle_epi32(before, _MM_SHUFFLE(3, 3, 3, 3)));
  copy.ascending = copy.ascending && _mm_movemask_epi8(unordered) == 0;
  return i;
#else
  (void)stamps, (void)count, (void)base, (void)span, (void)copy;
  return 0;
#endif
}

} // namespace detail

// ---------------------------------------------------------------------------------------------
// The sampler

// One series: `length` ascending stamps at `stamps`.
template <Stamp T>
struct Series {
  const T* stamps = nullptr;
  std::int64_t length = 0;
};

enum class Status {
  ok,
  no_series,     // no series at all
  empty_series,  // `series` has no stamps
  too_long,      // a series of more than INT32_MAX stamps (counts are 32-bit), or more series
                 // than a window can hold
  not_ascending, // stamp `position` of `series` is below the one before it
  not_a_number,  // stamp `position` of `series` is NaN
};

// What a call found: the number of refresh points written, or where the input is at fault.
struct Outcome {
  Status status = Status::ok;
  std::int64_t npoints = 0;
  std::int64_t series = -1;
  std::int64_t position = -1;
};

// Where the sampler writes its rows: refresh times in the stamps' type, and counts. Before it
// writes rows up to (not including) row r it calls rows(r), then time() and count() for each.
// `ColumnOutput` is the library's own layout, in arrays the caller has sized for maxpoints rows.
template <Stamp T>
struct ColumnOutput {
  T* refresh;              // room for maxpoints times
  std::int32_t* positions; // room for nseries * maxpoints counts, positions[s * maxpoints + k]
  std::int64_t maxpoints;

  void rows(std::int64_t /*count*/) const {}
  void time(std::int64_t k, T stamp) const { refresh[k] = stamp; }
  void count(std::int64_t k, std::int64_t s, std::int32_t count) const {
    positions[(s * maxpoints) + k] = count;
  }
};

// Refresh points of n series of stamps of type T, computed window by window by `refreshpoints`.
//
// `window` bounds the stamps of one series in one window (0: a default that keeps a window of
// all series near 64 Ki stamps, 256 KiB). Windows are cut by value, never inside a run of equal
// stamps, so a small bound only makes more, smaller windows; the results are the same.
//
// Not thread-safe as an object (it holds the window); make one per thread. run() may be called
// more than once.
template <Stamp T>
class Sampler {
public:
  static constexpr std::int64_t default_window_stamps = std::int64_t{1} << 16U;

  Sampler(RefreshpointsFunction refreshpoints, std::span<const Series<T>> series,
          std::int64_t window = 0)
      : refreshpoints_(refreshpoints), series_(series) {
    const auto n = static_cast<std::int64_t>(series.size());
    window_ = window > 0
                  ? window
                  : std::max<std::int64_t>(1, default_window_stamps / std::max<std::int64_t>(n, 1));
  }

  // Samples the series into `output` (a ColumnOutput, or anything with its three functions),
  // writing at most `maxpoints` rows; maxpoints at least the shortest series' length gives the
  // whole result. On an error the output holds rows written before it was found.
  template <class Output>
  Outcome run(std::int64_t maxpoints, const Output& output);

private:
  using Order = StampOrder<T>;
  static constexpr std::int64_t int32_max = std::numeric_limits<std::int32_t>::max();
  // The library counts sixteen stamps at a time, and is fastest while every series has a few
  // blocks of sixteen left after its count. A window's series end soon, so each is followed by
  // this many stamps above every stamp of the window (three blocks: the fewest instructions per
  // call on five series of nanoseconds, measured). They add one row at most, the window's last,
  // at this time, which is dropped.
  static constexpr std::int64_t padding = 48;
  static constexpr std::int32_t padding_stamp = std::numeric_limits<std::int32_t>::max();

  // The state of one series between windows.
  struct Cursor {
    std::int64_t counted = 0;  // the series' count at the window's base
    std::int64_t verified = 0; // stamps before this one are known to be in order
  };

  [[nodiscard]] Outcome check_arguments() const;
  void prepare();
  [[nodiscard]] std::uint64_t first_refresh_key() const;
  Outcome open_window(std::uint64_t base, std::int64_t room, bool& base_only,
                      std::optional<std::uint64_t>& next);
  std::int32_t sample_window(std::int64_t room);
  template <class Output>
  bool write_rows(const Output& output, std::int64_t first, std::int32_t npoints,
                  std::uint64_t& base);
  template <class Output>
  void write_base_row(const Output& output, std::int64_t k, std::uint64_t base) const;
  Outcome skip_series(std::size_t s, std::uint64_t base, bool& left, std::uint64_t& next);
  Outcome copy_series(std::size_t s, std::uint64_t base, std::uint64_t& limit);
  void cut_window(std::uint64_t base, std::uint64_t limit);
  [[nodiscard]] Outcome check_rest() const;
  [[nodiscard]] Outcome fault(std::size_t s, std::int64_t position, std::uint64_t key) const;

  RefreshpointsFunction refreshpoints_;
  std::span<const Series<T>> series_;
  std::int64_t window_;
  std::vector<Cursor> cursors_;
  std::vector<std::int32_t> times_;     // the window's stamps, shifted down by its base
  std::size_t filled_ = 0;              // how many of times_ the window holds
  std::vector<std::int32_t> starts_;    // where each series' window stamps begin
  std::vector<std::int32_t> lengths_;   // each series' 0 and stamps in the window, not padding
  std::vector<std::int32_t> refresh_;   // the library's refresh times for the window
  std::vector<std::int32_t> positions_; // the library's counts for the window
  std::int32_t rows_ = 0;               // the rows the library was given for the window
};

template <Stamp T>
Outcome Sampler<T>::check_arguments() const {
  if (series_.empty()) {
    return {Status::no_series};
  }
  // A window holds up to window_ + 1 stamps of every series, counted in 32 bits.
  if (static_cast<std::int64_t>(series_.size()) > (int32_max - 1) / 2) {
    return {Status::too_long};
  }
  for (std::size_t s = 0; s < series_.size(); ++s) {
    const std::int64_t length = series_[s].length;
    if (length <= 0) {
      return {Status::empty_series, 0, static_cast<std::int64_t>(s)};
    }
    if (length > int32_max) {
      return {Status::too_long, 0, static_cast<std::int64_t>(s)};
    }
  }
  return {};
}

// The latest first stamp of all series, never below 0.
template <Stamp T>
std::uint64_t Sampler<T>::first_refresh_key() const {
  std::uint64_t first = Order::zero;
  for (const Series<T>& series : series_) {
    first = std::max(first, Order::key(series.stamps[0]));
  }
  return first;
}

// Reports the stamp at `position` of series `s`, which is out of order or no number.
template <Stamp T>
Outcome Sampler<T>::fault(std::size_t s, std::int64_t position, std::uint64_t key) const {
  const bool number = key >= Order::lowest && key <= Order::highest;
  return {number ? Status::not_ascending : Status::not_a_number, 0, static_cast<std::int64_t>(s),
          position};
}

// Counts series s at `base`: moves its cursor past its stamps at or before the base, which the
// window's 0 stands for. Returns whether a stamp is left after them; its key is then `next`.
template <Stamp T>
Outcome Sampler<T>::skip_series(std::size_t s, std::uint64_t base, bool& left,
                                std::uint64_t& next) {
  const T* stamps = series_[s].stamps;
  const std::int64_t length = series_[s].length;
  Cursor& cursor = cursors_[s];
  std::int64_t i = cursor.counted;
  std::uint64_t previous = i > 0 ? Order::key(stamps[i - 1]) : Order::lowest;
  left = false;
#if defined(__GNUC__)
  // With many series each window reads a few stamps of each, far apart in memory: asking for the
  // stamps the next windows will read now hides the wait for them.
  __builtin_prefetch(stamps + std::min(i + 16, length - 1));
#endif
  for (; i < length; ++i) {
    const std::uint64_t key = Order::key(stamps[i]);
    if (key > base) {
      left = true;
      next = key;
      break;
    }
    if (key < previous || key > Order::highest) {
      return fault(s, i, key);
    }
    previous = key;
  }
  cursor.counted = i;
  cursor.verified = std::max(cursor.verified, i);
  return {};
}

// Puts series s into the window based at `base`: its 0, then its stamps after the base up to
// `limit`, at most window_ of them, shifted down by the base, then the padding. A series that has
// more stamps up to the limit than that lowers the limit to just below the first one left out;
// series copied before then are cut back by cut_window().
template <Stamp T>
Outcome Sampler<T>::copy_series(std::size_t s, std::uint64_t base, std::uint64_t& limit) {
  const T* stamps = series_[s].stamps;
  const std::int64_t length = series_[s].length;
  std::int64_t i = cursors_[s].counted;

  // The stamps in (base, limit], shifted down by the base: they fit 32 bits and keep their
  // order, so their order is checked on the shifted stamps, without a branch.
  const std::uint64_t span = limit - base;
  const std::int64_t first = i;
  const std::int64_t stop = std::min(length, i + window_);
  starts_[s] = static_cast<std::int32_t>(filled_);
  detail::ShiftedCopy copy{times_.data() + filled_};
  *copy.out++ = 0;
  if constexpr (std::is_same_v<T, std::int32_t>) {
    i += detail::copy_blocks(stamps + i, stop - i, Order::stamp(base), span, copy);
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 8) {
    i += detail::copy_blocks(stamps + i, stop - i, detail::raw_offset<T>(base), span, copy);
  }
  for (; i < stop; ++i) {
    // One unsigned comparison tells both ends of the window.
    const std::uint64_t shifted = Order::key(stamps[i]) - base;
    if (shifted - 1 >= span) {
      break;
    }
    copy.add(static_cast<std::int32_t>(shifted));
  }
  if (!copy.ascending) {
    for (std::int64_t j = first + 1;; ++j) {
      if (Order::key(stamps[j]) < Order::key(stamps[j - 1])) {
        return fault(s, j, Order::key(stamps[j]));
      }
    }
  }
  lengths_[s] = static_cast<std::int32_t>(copy.out - (times_.data() + filled_));
  filled_ = static_cast<std::size_t>(std::fill_n(copy.out, padding, padding_stamp) - times_.data());
  cursors_[s].verified = std::max(cursors_[s].verified, i);

  if (i < length) {
    // The stamp that ended the copy is above the limit, or at fault.
    const std::uint64_t key = Order::key(stamps[i]);
    if (key < (i > first ? Order::key(stamps[i - 1]) : base)) {
      return fault(s, i, key);
    }
    // Left out by the bound on the stamps of a series, not by the limit: key > base here, so the
    // limit stays at or above the base.
    if (key <= limit) {
      limit = key - 1;
    }
  }
  return {};
}

// Cuts every series of the window back to its stamps at or below `limit`: those above it become
// padding, which the library counts only at the padding's own time, after every real row.
template <Stamp T>
void Sampler<T>::cut_window(std::uint64_t base, std::uint64_t limit) {
  const auto highest = static_cast<std::int32_t>(limit - base);
  for (std::size_t s = 0; s < series_.size(); ++s) {
    std::int32_t* window = times_.data() + starts_[s];
    // The window's stamps of a series ascend (they are checked), and its 0 is never above.
    while (window[lengths_[s] - 1] > highest) {
      window[--lengths_[s]] = padding_stamp;
    }
  }
}

// Counts every series at the refresh time `base` and, unless the window is the base alone, lays
// it out. The window is the base alone when some series has no stamp after the base that the
// window can hold, or when there is room for one row only: its one row is then known without a
// copy or a call, and `next` is the next refresh time (if no series is used up).
template <Stamp T>
Outcome Sampler<T>::open_window(std::uint64_t base, std::int64_t room, bool& base_only,
                                std::optional<std::uint64_t>& next) {
  // Below the padding's stamp, which no stamp of the window reaches.
  const std::uint64_t widest =
      base > Order::highest - (int32_max - 1) ? Order::highest : base + (int32_max - 1);
  const std::size_t n = series_.size();
  bool used_up = false;
  std::uint64_t latest = Order::zero;
  for (std::size_t s = 0; s < n; ++s) {
    bool left = false;
    std::uint64_t key = 0;
    if (const Outcome outcome = skip_series(s, base, left, key); outcome.status != Status::ok) {
      return outcome;
    }
    used_up = used_up || !left;
    latest = left ? std::max(latest, key) : latest;
  }
  base_only = used_up || latest > widest || room == 1;
  next.reset();
  if (!used_up) {
    next = latest;
  }
  if (base_only) {
    return {};
  }

  filled_ = 0;
  std::uint64_t limit = widest;
  for (std::size_t s = 0; s < n; ++s) {
    if (const Outcome outcome = copy_series(s, base, limit); outcome.status != Status::ok) {
      return outcome;
    }
  }
  starts_[n] = static_cast<std::int32_t>(filled_);
  if (limit < widest) {
    cut_window(base, limit);
  }
  return {};
}

// Checks the order of the stamps that no window has looked at.
template <Stamp T>
Outcome Sampler<T>::check_rest() const {
  for (std::size_t s = 0; s < series_.size(); ++s) {
    const T* stamps = series_[s].stamps;
    std::int64_t i = cursors_[s].verified;
    std::uint64_t previous = i > 0 ? Order::key(stamps[i - 1]) : Order::lowest;
    for (; i < series_[s].length; ++i) {
      const std::uint64_t key = Order::key(stamps[i]);
      if (key < previous || key > Order::highest) {
        return fault(s, i, key);
      }
      previous = key;
    }
  }
  return {};
}

// Sizes the working memory for the series: one window, and a cursor per series.
template <Stamp T>
void Sampler<T>::prepare() {
  const std::size_t n = series_.size();
  // A window holds the 0, up to window_ stamps and the padding of every series.
  window_ =
      std::min<std::int64_t>(window_, (int32_max / static_cast<std::int64_t>(n)) - 1 - padding);
  const auto rows = static_cast<std::size_t>(window_ + 2);
  cursors_.assign(n, Cursor{});
  times_.resize(n * static_cast<std::size_t>(window_ + 1 + padding));
  starts_.resize(n + 1);
  lengths_.resize(n);
  refresh_.resize(rows);
  positions_.resize(n * rows);
}

// Calls the library on the window, for at most `room` rows; returns the rows it wrote, but for
// the padding's row.
template <Stamp T>
std::int32_t Sampler<T>::sample_window(std::int64_t room) {
  // The rows never outnumber the stamps of the window's shortest series.
  for (std::size_t s = 0; s < series_.size(); ++s) {
    room = std::min<std::int64_t>(room, lengths_[s]);
  }
  if (room == 1) {
    // One row, the base itself, where every series' count is its 0 alone: what the library
    // writes first on any window.
    rows_ = 1;
    refresh_[0] = 0;
    std::fill_n(positions_.begin(), series_.size(), 1);
    return 1;
  }
  const auto nseries = static_cast<std::int32_t>(series_.size());
  rows_ = static_cast<std::int32_t>(room + 1);
  std::int32_t npoints = 0;
  refreshpoints_(times_.data(), starts_.data(), refresh_.data(), &nseries, &npoints,
                 positions_.data(), &rows_);
  if (refresh_[static_cast<std::size_t>(npoints - 1)] == padding_stamp) {
    --npoints;
  }
  return std::min(npoints, static_cast<std::int32_t>(room));
}

// Writes the window's rows as rows `first` on of the output: times shifted back up by the base,
// counts raised by the stamps the window's 0 stands for. Then moves every cursor to the series'
// count at the window's last refresh time and returns false when that uses a series up, which
// ends sampling; otherwise sets `base` to the next refresh time: the latest of the series' first
// stamps after the last one.
template <Stamp T>
template <class Output>
bool Sampler<T>::write_rows(const Output& output, std::int64_t first, std::int32_t npoints,
                            std::uint64_t& base) {
  output.rows(first + npoints);
  for (std::int32_t k = 0; k < npoints; ++k) {
    output.time(first + k, Order::stamp(base + static_cast<std::uint64_t>(
                                                   refresh_[static_cast<std::size_t>(k)])));
  }
  bool used_up = false;
  std::uint64_t next = Order::zero;
  for (std::size_t s = 0; s < series_.size(); ++s) {
    // In locals, so that the output's stores cannot be taken to change them.
    const auto offset = static_cast<std::int32_t>(cursors_[s].counted - 1);
    const std::int32_t* column = positions_.data() + (s * static_cast<std::size_t>(rows_));
    for (std::int32_t k = 0; k < npoints; ++k) {
      output.count(first + k, static_cast<std::int64_t>(s), offset + column[k]);
    }
    const std::int64_t count = offset + column[npoints - 1];
    cursors_[s].counted = count;
    if (count == series_[s].length) {
      used_up = true;
    } else {
      next = std::max(next, Order::key(series_[s].stamps[count]));
    }
  }
  base = next;
  return !used_up;
}

// Writes the one row of a window that is its base alone: every series' count at the base.
template <Stamp T>
template <class Output>
void Sampler<T>::write_base_row(const Output& output, std::int64_t k, std::uint64_t base) const {
  output.rows(k + 1);
  output.time(k, Order::stamp(base));
  for (std::size_t s = 0; s < series_.size(); ++s) {
    output.count(k, static_cast<std::int64_t>(s), static_cast<std::int32_t>(cursors_[s].counted));
  }
}

template <Stamp T>
template <class Output>
Outcome Sampler<T>::run(std::int64_t maxpoints, const Output& output) {
  if (const Outcome outcome = check_arguments(); outcome.status != Status::ok) {
    return outcome;
  }
  prepare();
  std::int64_t rows = 0;
  std::uint64_t base = first_refresh_key();
  while (rows < maxpoints) {
    bool base_only = false;
    std::optional<std::uint64_t> next;
    if (const Outcome outcome = open_window(base, maxpoints - rows, base_only, next);
        outcome.status != Status::ok) {
      return outcome;
    }
    if (base_only) {
      write_base_row(output, rows, base);
      ++rows;
      if (!next) {
        break;
      }
      base = *next;
      continue;
    }
    const std::int32_t npoints = sample_window(maxpoints - rows);
    const bool more = write_rows(output, rows, npoints, base);
    rows += npoints;
    if (!more) {
      break;
    }
  }
  if (const Outcome outcome = check_rest(); outcome.status != Status::ok) {
    return outcome;
  }
  return {Status::ok, rows};
}

} // namespace zelv::wide

#endif // ZELV_WIDE_HPP
