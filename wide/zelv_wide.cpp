// The host packages' helper: zelv_wide.hpp's sampling behind a C entry per stamp type, on the
// caller's own table of series pointers.
#include "zelv_wide.h"

#include "zelv_wide.hpp"

#include <cstdint>

namespace {

// Maps the sampler's status to the C code callers see. The switch has no default label, so a
// compiler that checks enum coverage can point out an enumerator added without a code here.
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
  // Reached only by a value that matches none of the cases above.
  return ZELV_WIDE_BAD_ARGUMENT;
}

// Shared body of the C entries; T is deduced from both series and refresh, so the two must have
// the same stamp type. Being noexcept, it ends the process rather than let an exception unwind
// into a C caller.
template <class T>
int sample(zelv_refreshpoints_function refreshpoints, std::int64_t nseries, const T* const* series,
           const std::int64_t* lengths, std::int64_t maxpoints, T* refresh, std::int32_t* positions,
           std::int64_t* npoints, zelv_wide_where* where) noexcept {
  // Reset before the first check, so an argument error found here leaves -1, -1 and not a stale
  // place from an earlier call.
  if (where != nullptr) {
    *where = {-1, -1};
  }
  if (npoints == nullptr) {
    return ZELV_WIDE_BAD_ARGUMENT;
  }
  *npoints = 0;
  // Tested before the pointers, so zero series with null tables gives this code. It also keeps the
  // division below from dividing by zero.
  if (nseries < 1) {
    return ZELV_WIDE_NO_SERIES;
  }
  // With maxpoints 0, both output tables may be null.
  if (refreshpoints == nullptr || series == nullptr || lengths == nullptr || maxpoints < 0 ||
      (maxpoints > 0 && (refresh == nullptr || positions == nullptr))) {
    return ZELV_WIDE_BAD_ARGUMENT;
  }
  // Before any series is read, so that a series count the tables cannot hold is an error.
  if (maxpoints > INT64_MAX / nseries) {
    // Dividing avoids overflowing the product nseries * maxpoints: with 4 series, a maxpoints of
    // 2305843009213693951 passes and one more is refused.
    return ZELV_WIDE_TOO_LONG;
  }
  for (std::int64_t s = 0; s < nseries; ++s) {
    // A null pointer is let through for a series of length 0.
    if (series[s] == nullptr && lengths[s] > 0) {
      return ZELV_WIDE_BAD_ARGUMENT;
    }
  }
  const zelv::PointerLayout<T> layout{series, lengths, nseries};
  const zelv::wide::Outcome outcome = zelv::wide::sample<T>(layout, maxpoints, refresh, positions);
  if (outcome.status != zelv::wide::Status::ok) {
    if (where != nullptr) {
      *where = {outcome.series, outcome.position};
    }
    // npoints still holds the 0 stored above.
    return status_code(outcome.status);
  }
  *npoints = outcome.npoints;
  return ZELV_WIDE_OK;
}

} // namespace

extern "C" {

ZELV_WIDE_API int zelv_wide_int64(zelv_refreshpoints_function refreshpoints, int64_t nseries,
                                  const int64_t* const* series, const int64_t* lengths,
                                  int64_t maxpoints, int64_t* refresh, int32_t* positions,
                                  int64_t* npoints, zelv_wide_where* where) {
  return sample(refreshpoints, nseries, series, lengths, maxpoints, refresh, positions, npoints,
                where);
}

// Unsigned stamps have their own instantiation because values above INT64_MAX would turn negative,
// and so sort first, if read as int64_t.
ZELV_WIDE_API int zelv_wide_uint64(zelv_refreshpoints_function refreshpoints, int64_t nseries,
                                   const uint64_t* const* series, const int64_t* lengths,
                                   int64_t maxpoints, uint64_t* refresh, int32_t* positions,
                                   int64_t* npoints, zelv_wide_where* where) {
  return sample(refreshpoints, nseries, series, lengths, maxpoints, refresh, positions, npoints,
                where);
}

// Of the four stamp types, only this one can hold a NaN.
ZELV_WIDE_API int zelv_wide_double(zelv_refreshpoints_function refreshpoints, int64_t nseries,
                                   const double* const* series, const int64_t* lengths,
                                   int64_t maxpoints, double* refresh, int32_t* positions,
                                   int64_t* npoints, zelv_wide_where* where) {
  return sample(refreshpoints, nseries, series, lengths, maxpoints, refresh, positions, npoints,
                where);
}

// Only the stamps are narrower here; lengths, maxpoints and npoints stay 64-bit.
ZELV_WIDE_API int zelv_wide_int32(zelv_refreshpoints_function refreshpoints, int64_t nseries,
                                  const int32_t* const* series, const int64_t* lengths,
                                  int64_t maxpoints, int32_t* refresh, int32_t* positions,
                                  int64_t* npoints, zelv_wide_where* where) {
  return sample(refreshpoints, nseries, series, lengths, maxpoints, refresh, positions, npoints,
                where);
}

} // extern "C"
