// Every order check on the extremes of every stamp type: each pair of extremes as neighbours, at
// every place of short series whose other stamps are the type's lowest before them and its
// highest after, so that the steps into and out of the pair span the whole range too (INT64_MIN
// to 0, 0 to INT64_MAX, -inf to NaN, ...). Each check must find the first fault of a plain loop,
// or none. The checks: every build of the vector check (16 bytes with 64-bit comparisons made of
// arithmetic, as on plain x86-64; 16 bytes with native ones; 32 bytes), the check objects
// (portable, AVX2 where the processor has it, the processor's choice), the check of a day of the
// batched entries and the Refresher's check of a chunk, and, for the types the engine
// takes, its sample, groups and Refresher C entries.
//
// A difference that overflows shows under a sanitizer that sees vector arithmetic (g++'s UBSan):
// these pairs reach every lane of every build with the widest steps there are.
#include "sample_harness.hpp"

#include "zelv_engine_groups.h"
#include "zelv_engine_refresher.h"
#include "zelv_groups.hpp"
#include "zelv_refresher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using zelv::Status;

// Where a series first fails to ascend, read plainly: its length if nowhere.
template <class T>
std::int64_t first_fault(const std::vector<T>& stamps) {
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    if (!(stamps[i] >= stamps[i == 0 ? 0 : i - 1])) {
      return static_cast<std::int64_t>(i);
    }
  }
  return static_cast<std::int64_t>(stamps.size());
}

template <class T>
bool is_nan(T stamp) {
  return !(stamp >= stamp);
}

// One order check: the position it finds in `length` stamps.
template <class T>
using Check = std::function<std::int64_t(const T*, std::int64_t)>;

template <class T>
std::vector<std::pair<std::string, Check<T>>> checks() {
  using Keys = zelv::keys_t<T>;
  std::vector<std::pair<std::string, Check<T>>> all = {
      {"16 bytes, arithmetic",
       [](const T* stamps, std::int64_t length) {
         return zelv::first_out_of_order<Keys, 16, false>(stamps, length);
       }},
      {"16 bytes",
       [](const T* stamps, std::int64_t length) {
         return zelv::first_out_of_order<Keys, 16, true>(stamps, length);
       }},
      {"32 bytes",
       [](const T* stamps, std::int64_t length) {
         return zelv::first_out_of_order<Keys, 32, true>(stamps, length);
       }},
      {"PortableOrderCheck",
       [](const T* stamps, std::int64_t length) {
         return zelv::PortableOrderCheck{}(stamps, length);
       }},
      {"ProcessorScans",
       [](const T* stamps, std::int64_t length) { return zelv::ProcessorScans{}(stamps, length); }},
      {"check_series_set",
       [](const T* stamps, std::int64_t length) {
         const zelv::groups::SeriesSet<T> day{&stamps, &length, nullptr, 1};
         const zelv::Outcome outcome = zelv::groups::check_series_set(day);
         return outcome.status == Status::ok ? length : outcome.position;
       }},
      {"Refresher::check",
       [](const T* stamps, std::int64_t length) {
         const zelv::Refresher<T> refresher(1);
         const zelv::Outcome outcome =
             refresher.check(0, std::span(stamps, static_cast<std::size_t>(length)));
         return outcome.status == Status::ok ? length : outcome.position;
       }},
  };
#if ZELV_AVX2_SCANS
  if (zelv::Avx2Scans::available()) {
    all.emplace_back("Avx2Scans", [](const T* stamps, std::int64_t length) {
      return zelv::Avx2Scans{}(stamps, length);
    });
  }
#endif
  return all;
}

// The engine's kind of stamps of type T.
template <class T>
int kind_of() {
  if constexpr (std::is_same_v<T, std::int64_t>) {
    return ZELV_ENGINE_STAMPS_INT64;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return ZELV_ENGINE_STAMPS_UINT64;
  } else if constexpr (std::is_same_v<T, double>) {
    return ZELV_ENGINE_STAMPS_DOUBLE;
  } else {
    return ZELV_ENGINE_STAMPS_INT32;
  }
}

// What the engine's C entries report for `stamps`: the status and where, from the sample entry,
// the groups entry (the series as one group of its own) and the Refresher's push.
template <class T>
void check_entries(const std::vector<T>& stamps, const std::string& context) {
  const std::int64_t fault = first_fault(stamps);
  const auto length = static_cast<std::int64_t>(stamps.size());
  const Status status = fault == length                                   ? Status::ok
                        : is_nan(stamps[static_cast<std::size_t>(fault)]) ? Status::not_a_number
                                                                          : Status::not_ascending;
  const std::int64_t position = fault == length ? -1 : fault;
  const std::int64_t series = fault == length ? -1 : 0;

  zelv::Outcome outcome;
  (void)sample_harness::entry_sampling(sample_harness::SeriesList<T>{stamps}, length,
                                       guarded::Flush::back, &outcome);
  EXPECT_EQ(outcome.status, status) << context << ", the sample entry";
  EXPECT_EQ(outcome.position, position) << context << ", the sample entry";

  const T* pointer = stamps.data();
  const zelv_engine_series_set day{
      kind_of<T>(), 1, static_cast<const void* const*>(static_cast<const void*>(&pointer)), &length,
      nullptr};
  const std::int64_t group_starts[] = {0, 1};
  const std::int64_t members[] = {0};
  const std::int64_t room_starts[] = {0, length};
  std::vector<T> refresh(stamps.size());
  std::vector<std::int32_t> counts(stamps.size());
  std::int64_t npoints = -1;
  zelv_engine_where where{};
  const int groups_code =
      zelv_engine_groups_points(&day, 1, group_starts, members, 1, room_starts, refresh.data(),
                                counts.data(), &npoints, &where);
  EXPECT_EQ(sample_harness::status_of(groups_code), status) << context << ", the groups entry";
  EXPECT_EQ(where.series, series) << context << ", the groups entry";
  EXPECT_EQ(where.position, position) << context << ", the groups entry";

  zelv_engine_refresher* state = nullptr;
  ASSERT_EQ(zelv_engine_refresher_create(kind_of<T>(), 1, &state), ZELV_ENGINE_OK);
  const std::unique_ptr<zelv_engine_refresher, decltype(&zelv_engine_refresher_destroy)> owned(
      state, &zelv_engine_refresher_destroy);
  where = {};
  const int push_code = zelv_engine_refresher_push(state, 0, stamps.data(), length, &where);
  EXPECT_EQ(sample_harness::status_of(push_code), status) << context << ", the Refresher entry";
  EXPECT_EQ(where.series, series) << context << ", the Refresher entry";
  EXPECT_EQ(where.position, position) << context << ", the Refresher entry";
}

// Every ordered pair of `extremes` as neighbours at every place of series of several lengths
// (every lane of a vector, the overlapping last vectors, both chains of the loop), the type's
// lowest before them and its highest after, through every check; and, for the types of the C
// entries, each pair once through those.
template <class T>
void check_extremes(const char* name, const std::vector<T>& extremes, T lowest, T highest) {
  constexpr std::size_t lengths[] = {2, 3, 4, 5, 8, 9, 16, 17, 33};
  const auto all = checks<T>();
  for (const T before : extremes) {
    for (const T after : extremes) {
      for (const std::size_t length : lengths) {
        for (std::size_t place = 1; place < length; ++place) {
          std::vector<T> stamps(length, lowest);
          stamps[place - 1] = before;
          stamps[place] = after;
          std::fill(stamps.begin() + static_cast<std::ptrdiff_t>(place) + 1, stamps.end(), highest);
          const std::int64_t expected = first_fault(stamps);
          for (const auto& [check_name, check] : all) {
            ASSERT_EQ(check(stamps.data(), static_cast<std::int64_t>(length)), expected)
                << name << ", " << check_name << ": " << sample_harness::show(before) << " then "
                << sample_harness::show(after) << " at " << place << " of " << length;
          }
        }
      }
      if constexpr (sample_harness::has_entry<T>) {
        std::vector<T> stamps(40, lowest);
        stamps[18] = before;
        stamps[19] = after;
        std::fill(stamps.begin() + 20, stamps.end(), highest);
        check_entries(stamps, std::string(name) + ": " + sample_harness::show(before) + " then " +
                                  sample_harness::show(after));
        if (testing::Test::HasFatalFailure()) {
          return;
        }
      }
    }
  }
}

template <class T>
void check_integers(const char* name, const std::vector<T>& more) {
  constexpr T low = std::numeric_limits<T>::lowest();
  constexpr T high = std::numeric_limits<T>::max();
  std::vector<T> extremes = {low, static_cast<T>(low + 1), 0, 1, static_cast<T>(high - 1), high};
  if constexpr (std::is_signed_v<T>) {
    extremes.push_back(-1);
  }
  extremes.insert(extremes.end(), more.begin(), more.end());
  check_extremes<T>(name, extremes, low, high);
}

template <class T>
void check_floating(const char* name) {
  using limits = std::numeric_limits<T>;
  const T nan = limits::quiet_NaN();
  const std::vector<T> extremes = {-limits::infinity(),
                                   limits::lowest(),
                                   T(-1),
                                   -limits::min(),
                                   -limits::denorm_min(),
                                   T(-0.0),
                                   T(0.0),
                                   limits::denorm_min(),
                                   limits::min(),
                                   T(1),
                                   limits::max(),
                                   limits::infinity(),
                                   nan,
                                   -nan,
                                   limits::signaling_NaN()};
  check_extremes<T>(name, extremes, -limits::infinity(), limits::infinity());
}

TEST(OrderCheck, EveryPairOfExtremesOfEveryStampType) {
  constexpr std::int64_t bit62 = std::int64_t{1} << 62;
  constexpr std::uint64_t bit63 = std::uint64_t{1} << 63U;
  check_integers<std::int64_t>("int64", {-bit62, bit62, -(std::int64_t{1} << 31)});
  check_integers<std::uint64_t>("uint64", {bit63 - 1, bit63, bit63 + 1});
  check_integers<std::int32_t>("int32", {-(1 << 30), 1 << 30});
  check_integers<std::uint32_t>("uint32", {0x7FFFFFFF, 0x80000000});
  check_integers<std::int16_t>("int16", {});
  check_integers<std::uint8_t>("uint8", {127, 128});
  check_floating<double>("double");
  check_floating<float>("float");

  using Nanoseconds = std::chrono::nanoseconds;
  constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
  check_extremes<Nanoseconds>(
      "nanoseconds",
      {Nanoseconds(-big - 1), Nanoseconds(-1), Nanoseconds(0), Nanoseconds(1), Nanoseconds(big)},
      Nanoseconds(-big - 1), Nanoseconds(big));
  using Seconds = std::chrono::duration<double>;
  constexpr double inf = std::numeric_limits<double>::infinity();
  check_extremes<Seconds>("seconds as doubles",
                          {Seconds(-inf), Seconds(-0.0), Seconds(0.0), Seconds(inf),
                           Seconds(std::numeric_limits<double>::quiet_NaN())},
                          Seconds(-inf), Seconds(inf));
}

} // namespace
