// The host packages' helper: zelv_wide.hpp's sampler behind a C entry per stamp type.
#include "zelv_wide.h"

#include "zelv_wide.hpp"

#include <cstdint>
#include <new>
#include <span>
#include <vector>

namespace {

int status_code(zelv::wide::Status status) {
  switch (status) {
  case zelv::wide::Status::ok:
    return ZELV_WIDE_OK;
  case zelv::wide::Status::no_series:
    return ZELV_WIDE_NO_SERIES;
  case zelv::wide::Status::empty_series:
    return ZELV_WIDE_EMPTY_SERIES;
  case zelv::wide::Status::too_long:
    return ZELV_WIDE_TOO_LONG;
  case zelv::wide::Status::not_ascending:
    return ZELV_WIDE_NOT_ASCENDING;
  case zelv::wide::Status::not_a_number:
    return ZELV_WIDE_NOT_A_NUMBER;
  }
  return ZELV_WIDE_BAD_ARGUMENT;
}

// `positions` is written through ColumnOutput, which the const-parameter check does not follow.
// NOLINTBEGIN(readability-non-const-parameter)
template <class T>
int sample(zelv_refreshpoints_function refreshpoints, std::int64_t nseries, const T* const* series,
           const std::int64_t* lengths, std::int64_t maxpoints, std::int64_t window, T* refresh,
           std::int32_t* positions, std::int64_t* npoints, zelv_wide_where* where) noexcept {
  // NOLINTEND(readability-non-const-parameter)
  if (where != nullptr) {
    *where = {-1, -1};
  }
  if (npoints == nullptr) {
    return ZELV_WIDE_BAD_ARGUMENT;
  }
  *npoints = 0;
  if (nseries < 1) {
    return ZELV_WIDE_NO_SERIES;
  }
  if (refreshpoints == nullptr || series == nullptr || lengths == nullptr || maxpoints < 0 ||
      (maxpoints > 0 && (refresh == nullptr || positions == nullptr))) {
    return ZELV_WIDE_BAD_ARGUMENT;
  }
  try {
    std::vector<zelv::wide::Series<T>> layout(static_cast<std::size_t>(nseries));
    for (std::size_t s = 0; s < layout.size(); ++s) {
      if (series[s] == nullptr && lengths[s] > 0) {
        return ZELV_WIDE_BAD_ARGUMENT;
      }
      layout[s] = {series[s], lengths[s]};
    }
    zelv::wide::Sampler<T> sampler(refreshpoints, layout, window);
    const zelv::wide::Outcome outcome =
        sampler.run(maxpoints, zelv::wide::ColumnOutput<T>{refresh, positions, maxpoints});
    if (outcome.status != zelv::wide::Status::ok) {
      if (where != nullptr) {
        *where = {outcome.series, outcome.position};
      }
      return status_code(outcome.status);
    }
    *npoints = outcome.npoints;
    return ZELV_WIDE_OK;
  } catch (const std::bad_alloc&) {
    return ZELV_WIDE_NO_MEMORY;
  }
}

} // namespace

extern "C" {

ZELV_WIDE_API int zelv_wide_int64(zelv_refreshpoints_function refreshpoints, int64_t nseries,
                                  const int64_t* const* series, const int64_t* lengths,
                                  int64_t maxpoints, int64_t window, int64_t* refresh,
                                  int32_t* positions, int64_t* npoints, zelv_wide_where* where) {
  return sample(refreshpoints, nseries, series, lengths, maxpoints, window, refresh, positions,
                npoints, where);
}

ZELV_WIDE_API int zelv_wide_uint64(zelv_refreshpoints_function refreshpoints, int64_t nseries,
                                   const uint64_t* const* series, const int64_t* lengths,
                                   int64_t maxpoints, int64_t window, uint64_t* refresh,
                                   int32_t* positions, int64_t* npoints, zelv_wide_where* where) {
  return sample(refreshpoints, nseries, series, lengths, maxpoints, window, refresh, positions,
                npoints, where);
}

ZELV_WIDE_API int zelv_wide_double(zelv_refreshpoints_function refreshpoints, int64_t nseries,
                                   const double* const* series, const int64_t* lengths,
                                   int64_t maxpoints, int64_t window, double* refresh,
                                   int32_t* positions, int64_t* npoints, zelv_wide_where* where) {
  return sample(refreshpoints, nseries, series, lengths, maxpoints, window, refresh, positions,
                npoints, where);
}

ZELV_WIDE_API int zelv_wide_int32(zelv_refreshpoints_function refreshpoints, int64_t nseries,
                                  const int32_t* const* series, const int64_t* lengths,
                                  int64_t maxpoints, int64_t window, int32_t* refresh,
                                  int32_t* positions, int64_t* npoints, zelv_wide_where* where) {
  return sample(refreshpoints, nseries, series, lengths, maxpoints, window, refresh, positions,
                npoints, where);
}

} // extern "C"
