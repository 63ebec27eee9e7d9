// The engine's batched entries (zelv_engine_groups.h): zelv_groups.hpp behind a C entry per use,
// the stamps' type chosen by the day's kind. Everything the caller passes is checked here, in
// the order of the header, before the first output is written.
#include "zelv_engine_groups.h"

#include "zelv_groups.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

namespace {

using zelv::groups::Estimator;
using zelv::groups::Groups;
using zelv::groups::SeriesSet;

static_assert(
    std::variant_size_v<Estimator> == 3 &&
    std::is_same_v<std::variant_alternative_t<ZELV_ENGINE_ESTIMATOR_REALIZED, Estimator>,
                   zelv::groups::Realized> &&
    std::is_same_v<std::variant_alternative_t<ZELV_ENGINE_ESTIMATOR_PREAVERAGED, Estimator>,
                   zelv::groups::PreaveragedParameters> &&
    std::is_same_v<std::variant_alternative_t<ZELV_ENGINE_ESTIMATOR_KERNEL, Estimator>,
                   zelv::groups::KernelParameters>);

// The estimator a caller asked for (null: realized), or none if a field is out of range: an
// unknown kind; for preaveraged, bias_correction not 0 or 1, a window of 1, below 0 or above
// most_lags, or with window 0 a theta that is not positive and finite; for kernel, a bandwidth
// below 0 or a jitter below 1, or either above most_lags. Fields that the kind does not use are
// not read.
std::optional<Estimator> checked_estimator(const zelv_engine_estimator* estimator) {
  if (estimator == nullptr) {
    return Estimator{};
  }
  const zelv_engine_estimator& asked = *estimator;
  constexpr std::int64_t most = zelv::groups::most_lags;
  switch (asked.kind) {
  case ZELV_ENGINE_ESTIMATOR_REALIZED:
    return Estimator{};
  case ZELV_ENGINE_ESTIMATOR_PREAVERAGED: {
    const bool window_given = asked.window != 0;
    if ((asked.bias_correction != 0 && asked.bias_correction != 1) ||
        (window_given && (asked.window < 2 || asked.window > most)) ||
        (!window_given && !(std::isfinite(asked.theta) && asked.theta > 0.0))) {
      return std::nullopt;
    }
    const std::optional<double> theta =
        window_given ? std::nullopt : std::optional<double>(asked.theta);
    const std::optional<std::int64_t> window =
        window_given ? std::optional<std::int64_t>(asked.window) : std::nullopt;
    return Estimator{
        zelv::groups::PreaveragedParameters(theta, window, asked.bias_correction == 1)};
  }
  case ZELV_ENGINE_ESTIMATOR_KERNEL:
    if (asked.bandwidth < 0 || asked.bandwidth > most || asked.jitter < 1 || asked.jitter > most) {
      return std::nullopt;
    }
    return Estimator{zelv::groups::KernelParameters(asked.bandwidth, asked.jitter)};
  default:
    return std::nullopt;
  }
}

// What the entries share: the day's arrays, checked, as a SeriesSet of stamps of type T.
template <class T>
SeriesSet<T> series_set_of(const zelv_engine_series_set& day) {
  return {static_cast<const T* const*>(static_cast<const void*>(day.stamps)), day.lengths,
          day.values, day.nseries};
}

// The checks on the day's pointers that need no stamp read: ZELV_ENGINE_OK when they pass.
int check_series_set_arrays(const zelv_engine_series_set* day, bool values_needed, int threads) {
  if (day == nullptr || threads < 0) {
    return ZELV_ENGINE_BAD_ARGUMENT;
  }
  if (zelv_engine_stamp_kind_name(day->kind) == nullptr) {
    return ZELV_ENGINE_BAD_ARGUMENT;
  }
  if (day->nseries < 1) {
    return ZELV_ENGINE_NO_SERIES;
  }
  if (day->stamps == nullptr || day->lengths == nullptr ||
      (values_needed && day->values == nullptr)) {
    return ZELV_ENGINE_BAD_ARGUMENT;
  }
  for (std::int64_t s = 0; s < day->nseries; ++s) {
    if (day->lengths[s] > 0 &&
        (day->stamps[s] == nullptr || (values_needed && day->values[s] == nullptr))) {
      return ZELV_ENGINE_BAD_ARGUMENT;
    }
  }
  return ZELV_ENGINE_OK;
}

// The groups as spans, once their offsets and members are checked; where is set on a fault.
std::optional<Groups> checked_groups(std::int64_t nseries, std::int64_t ngroups,
                                     const std::int64_t* group_starts, const std::int64_t* members,
                                     zelv_engine_where* where) {
  if (ngroups < 0 || (ngroups > 0 && group_starts == nullptr)) {
    return std::nullopt;
  }
  if (ngroups == 0) {
    return Groups{};
  }
  const std::int64_t nmembers = group_starts[ngroups];
  if (nmembers > 0 && members == nullptr) {
    return std::nullopt;
  }
  const Groups groups{std::span(group_starts, static_cast<std::size_t>(ngroups) + 1),
                      std::span(members, nmembers > 0 ? static_cast<std::size_t>(nmembers) : 0)};
  if (const auto fault = zelv::groups::find_group_fault(nseries, groups)) {
    if (where != nullptr) {
      *where = {fault->group, fault->place};
    }
    return std::nullopt;
  }
  return groups;
}

// Every stamp of the day checked, by the sample entries' order check (its AVX2 build where the
// processor has it); where is set on a fault.
template <class T>
int check_stamps(const SeriesSet<T>& day, zelv_engine_where* where) {
  const zelv::Outcome outcome = zelv::groups::check_series_set(day);
  if (outcome.status != zelv::Status::ok) {
    if (where != nullptr) {
      *where = {outcome.series, outcome.position};
    }
    return static_cast<int>(outcome.status);
  }
  return ZELV_ENGINE_OK;
}

// Calls run.template operator()<T>() for the day's stamp type T, catching what it throws: the
// only failure left after the checks is memory (no thread at all cannot happen: the calling
// thread works too).
template <class Run>
int for_kind(int kind, const Run& run) noexcept {
  try {
    switch (kind) {
#define ZELV_ENGINE_RUN_KIND(NAME, name, number, type)                                             \
  case ZELV_ENGINE_STAMPS_##NAME:                                                                  \
    return run.template operator()<type>();
      ZELV_STAMP_KINDS(ZELV_ENGINE_RUN_KIND)
#undef ZELV_ENGINE_RUN_KIND
    default: // check_series_set_arrays() has turned any other kind down
      return ZELV_ENGINE_BAD_ARGUMENT;
    }
  } catch (...) {
    return ZELV_ENGINE_NO_MEMORY;
  }
}

void clear(zelv_engine_where* where) {
  if (where != nullptr) {
    *where = {-1, -1};
  }
}

} // namespace

extern "C" {

ZELV_ENGINE_API double zelv_engine_preaveraged_theta(void) {
  return zelv::groups::PreaveragedParameters::default_theta;
}

ZELV_ENGINE_API const char* zelv_engine_estimator_name(int kind) {
  switch (kind) {
#define ZELV_ENGINE_ESTIMATOR_NAME(NAME, name, number)                                             \
  case (number):                                                                                   \
    return #name;
    ZELV_ESTIMATORS(ZELV_ENGINE_ESTIMATOR_NAME)
#undef ZELV_ENGINE_ESTIMATOR_NAME
  default:
    return nullptr;
  }
}

ZELV_ENGINE_API int zelv_engine_groups_covariance(const zelv_engine_series_set* day,
                                                  int64_t ngroups, const int64_t* group_starts,
                                                  const int64_t* members,
                                                  const zelv_engine_estimator* estimator,
                                                  int threads, double* covariance, int64_t* points,
                                                  zelv_engine_where* where) {
  clear(where);
  if (const int status = check_series_set_arrays(day, true, threads); status != ZELV_ENGINE_OK) {
    return status;
  }
  const std::optional<Estimator> chosen = checked_estimator(estimator);
  if (!chosen) {
    return ZELV_ENGINE_BAD_ARGUMENT;
  }
  const std::optional<Groups> groups =
      checked_groups(day->nseries, ngroups, group_starts, members, where);
  if (!groups) {
    return ZELV_ENGINE_BAD_ARGUMENT;
  }
  return for_kind(day->kind, [&]<class T>() -> int {
    if (zelv::groups::covariance_starts(*groups).empty()) {
      return ZELV_ENGINE_TOO_LONG;
    }
    if (ngroups > 0 && (covariance == nullptr || points == nullptr)) {
      return ZELV_ENGINE_BAD_ARGUMENT;
    }
    const SeriesSet<T> typed = series_set_of<T>(*day);
    if (const int status = check_stamps(typed, where); status != ZELV_ENGINE_OK) {
      return status;
    }
    zelv::groups::groups_covariance(typed, *groups, *chosen, static_cast<unsigned>(threads),
                                    covariance, points);
    return ZELV_ENGINE_OK;
  });
}

ZELV_ENGINE_API int zelv_engine_pairwise_covariance(const zelv_engine_series_set* day,
                                                    const zelv_engine_estimator* estimator,
                                                    int threads, double* covariance,
                                                    int64_t* points, zelv_engine_where* where) {
  clear(where);
  if (const int status = check_series_set_arrays(day, true, threads); status != ZELV_ENGINE_OK) {
    return status;
  }
  const std::optional<Estimator> chosen = checked_estimator(estimator);
  if (!chosen) {
    return ZELV_ENGINE_BAD_ARGUMENT;
  }
  if (day->nseries > std::numeric_limits<std::int64_t>::max() / day->nseries) {
    return ZELV_ENGINE_TOO_LONG;
  }
  if (covariance == nullptr || points == nullptr) {
    return ZELV_ENGINE_BAD_ARGUMENT;
  }
  return for_kind(day->kind, [&]<class T>() -> int {
    const SeriesSet<T> typed = series_set_of<T>(*day);
    if (const int status = check_stamps(typed, where); status != ZELV_ENGINE_OK) {
      return status;
    }
    zelv::groups::pairwise_covariance(typed, *chosen, static_cast<unsigned>(threads), covariance,
                                      points);
    return ZELV_ENGINE_OK;
  });
}

ZELV_ENGINE_API int zelv_engine_groups_points(const zelv_engine_series_set* day, int64_t ngroups,
                                              const int64_t* group_starts, const int64_t* members,
                                              int threads, const int64_t* room_starts,
                                              void* refresh, int32_t* counts, int64_t* npoints,
                                              zelv_engine_where* where) {
  clear(where);
  if (const int status = check_series_set_arrays(day, false, threads); status != ZELV_ENGINE_OK) {
    return status;
  }
  const std::optional<Groups> groups =
      checked_groups(day->nseries, ngroups, group_starts, members, where);
  if (!groups) {
    return ZELV_ENGINE_BAD_ARGUMENT;
  }
  if (ngroups > 0 && (room_starts == nullptr || npoints == nullptr)) {
    return ZELV_ENGINE_BAD_ARGUMENT;
  }
  for (std::int64_t g = 0; g < ngroups; ++g) {
    if (room_starts[0] != 0 || room_starts[g + 1] < room_starts[g]) {
      if (where != nullptr) {
        *where = {g, -1};
      }
      return ZELV_ENGINE_BAD_ARGUMENT;
    }
  }
  const std::span<const std::int64_t> rooms(
      room_starts, ngroups > 0 ? static_cast<std::size_t>(ngroups) + 1 : 0);
  if (ngroups > 0 && room_starts[ngroups] > 0 && (refresh == nullptr || counts == nullptr)) {
    return ZELV_ENGINE_BAD_ARGUMENT;
  }
  return for_kind(day->kind, [&]<class T>() -> int {
    if (ngroups > 0 && zelv::groups::points_starts(*groups, rooms).empty()) {
      return ZELV_ENGINE_TOO_LONG;
    }
    const SeriesSet<T> typed = series_set_of<T>(*day);
    if (const int status = check_stamps(typed, where); status != ZELV_ENGINE_OK) {
      return status;
    }
    zelv::groups::groups_points(typed, *groups, rooms, static_cast<unsigned>(threads),
                                static_cast<T*>(refresh), counts, npoints);
    return ZELV_ENGINE_OK;
  });
}

} // extern "C"
