// The host packages' engine: zelv_sample.hpp's sampling behind a C entry per stamp type, on the
// caller's own table of series pointers.
#include "zelv_engine.h"

#include "zelv_sample.hpp"

#include <cstdint>

namespace {

// The order check and the kernel compiled once more for AVX2 (four 64-bit comparisons at a
// time, where SSE2 has none), chosen once, when the engine is loaded, if the processor has AVX2.
// The same templates: only the vector width and the comparison differ. The ZELV library itself
// never does this.
#if ZELV_AVX2_SCANS
const bool has_avx2 = zelv::Avx2Scans::available();
#endif

template <class T>
int sample(std::int64_t nseries, const T* const* series, const std::int64_t* lengths,
           std::int64_t maxpoints, T* refresh, std::int32_t* counts, std::int64_t* npoints,
           zelv_engine_where* where) noexcept {
  if (where != nullptr) {
    *where = {-1, -1};
  }
  if (npoints == nullptr) {
    return ZELV_ENGINE_BAD_ARGUMENT;
  }
  *npoints = 0;
  if (nseries < 1) {
    return ZELV_ENGINE_NO_SERIES;
  }
  if (series == nullptr || lengths == nullptr || maxpoints < 0 ||
      (maxpoints > 0 && (refresh == nullptr || counts == nullptr))) {
    return ZELV_ENGINE_BAD_ARGUMENT;
  }
  // Before any series is read, so that a series count the tables cannot hold is an error.
  if (maxpoints > INT64_MAX / nseries) {
    return ZELV_ENGINE_TOO_LONG;
  }
  for (std::int64_t s = 0; s < nseries; ++s) {
    if (series[s] == nullptr && lengths[s] > 0) {
      return ZELV_ENGINE_BAD_ARGUMENT;
    }
  }
  const zelv::PointerLayout<T> layout{series, lengths, nseries};
#if ZELV_AVX2_SCANS
  const zelv::Outcome outcome =
      has_avx2 ? zelv::sample<T>(layout, maxpoints, refresh, counts, zelv::Avx2Scans{})
               : zelv::sample<T>(layout, maxpoints, refresh, counts, zelv::PortableOrderCheck{});
#else
  const zelv::Outcome outcome =
      zelv::sample<T>(layout, maxpoints, refresh, counts, zelv::PortableOrderCheck{});
#endif
  if (outcome.status != zelv::Status::ok) {
    if (where != nullptr) {
      *where = {outcome.series, outcome.position};
    }
    return static_cast<int>(outcome.status);
  }
  *npoints = outcome.npoints;
  return ZELV_ENGINE_OK;
}

} // namespace

extern "C" {

ZELV_ENGINE_API const char* zelv_engine_status_name(int status) {
  switch (status) {
#define ZELV_ENGINE_STATUS_NAME(NAME, name, number)                                                \
  case (number):                                                                                   \
    return #name;
    ZELV_STATUSES(ZELV_ENGINE_STATUS_NAME)
#undef ZELV_ENGINE_STATUS_NAME
  default:
    return nullptr;
  }
}

ZELV_ENGINE_API const char* zelv_engine_stamp_kind_name(int kind) {
  switch (kind) {
#define ZELV_ENGINE_STAMP_KIND_NAME(NAME, name, number, type)                                      \
  case (number):                                                                                   \
    return #name;
    ZELV_STAMP_KINDS(ZELV_ENGINE_STAMP_KIND_NAME)
#undef ZELV_ENGINE_STAMP_KIND_NAME
  default:
    return nullptr;
  }
}

ZELV_ENGINE_API int zelv_engine_int64(int64_t nseries, const int64_t* const* series,
                                      const int64_t* lengths, int64_t maxpoints, int64_t* refresh,
                                      int32_t* counts, int64_t* npoints, zelv_engine_where* where) {
  return sample(nseries, series, lengths, maxpoints, refresh, counts, npoints, where);
}

ZELV_ENGINE_API int zelv_engine_uint64(int64_t nseries, const uint64_t* const* series,
                                       const int64_t* lengths, int64_t maxpoints, uint64_t* refresh,
                                       int32_t* counts, int64_t* npoints,
                                       zelv_engine_where* where) {
  return sample(nseries, series, lengths, maxpoints, refresh, counts, npoints, where);
}

ZELV_ENGINE_API int zelv_engine_double(int64_t nseries, const double* const* series,
                                       const int64_t* lengths, int64_t maxpoints, double* refresh,
                                       int32_t* counts, int64_t* npoints,
                                       zelv_engine_where* where) {
  return sample(nseries, series, lengths, maxpoints, refresh, counts, npoints, where);
}

ZELV_ENGINE_API int zelv_engine_int32(int64_t nseries, const int32_t* const* series,
                                      const int64_t* lengths, int64_t maxpoints, int32_t* refresh,
                                      int32_t* counts, int64_t* npoints, zelv_engine_where* where) {
  return sample(nseries, series, lengths, maxpoints, refresh, counts, npoints, where);
}

} // extern "C"
