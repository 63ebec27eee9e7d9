/*
 * zelv_engine.h: refresh points of series of time stamps of any width (int32, 64-bit integers,
 * doubles), for the host packages (Python, R), which call these functions for all their sampling.
 *
 * The engine behind this header is not the ZELV library: it is built with the host packages,
 * links the C++ runtime and exports only the functions below and those of
 * zelv_engine_refresher.h (sampling that resumes, for ticks in chunks) and zelv_engine_groups.h
 * (many groups of one day in one call). It does not call the ZELV library: it compiles in the
 * library's templated kernel (include/zelv/, which include/zelv_sample.hpp instantiates for each
 * stamp type) and samples the series where they lie, in their own type: no copy of the stamps,
 * no conversion, and no working memory. The results are those of refreshpoints' definition on
 * the stamps as they are: the first refresh time is the latest first stamp of all series, or 0
 * if that is later, and every count is the number of a series' stamps at or before a refresh
 * time.
 *
 * One function per stamp type, all alike:
 *
 *   nseries        the number of series, n.
 *   series         n pointers, series[s] to the lengths[s] stamps of series s, each series
 *                  ascending (equal stamps may follow each other), with no NaN.
 *   lengths        n lengths, each from 1 to INT32_MAX.
 *   maxpoints      the room of the outputs, in refresh points: the shortest series' length is
 *                  always enough; with less the result stops after maxpoints rows, as
 *                  refreshpoints' does.
 *   refresh        out: room for maxpoints refresh times, in the stamps' type.
 *   counts         out: room for n * maxpoints counts, refreshpoints' layout: the count of
 *                  series s at refresh[k] is counts[s * maxpoints + k].
 *   npoints        out: the number of refresh points written, K.
 *   where          out, may be null: for a fault in the input, the series and the position of
 *                  the stamp at fault (both from 0); otherwise -1 and -1.
 *
 * Returns ZELV_ENGINE_OK, or one of the faults below, with *npoints = 0. All arrays belong to the
 * caller and nothing is kept after the call; outputs from K on are not written, and on a fault
 * none is. Nothing is allocated. Calls on separate outputs may run at once on any number of
 * threads. Only the stamps of each series (and no byte past them) are read; all stamps are read,
 * since all are checked, before any output is written.
 */
#ifndef ZELV_ENGINE_H
#define ZELV_ENGINE_H

#include "zelv_codes.h"

#include <stdint.h> /* NOLINT(modernize-deprecated-headers): this header is C too */

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(ZELV_ENGINE_BUILDING)
#define ZELV_ENGINE_API __declspec(dllexport)
#else
#define ZELV_ENGINE_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define ZELV_ENGINE_API __attribute__((visibility("default")))
#else
#define ZELV_ENGINE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The status codes of every entry, ZELV_STATUSES of zelv_codes.h (which says what each means):
 * ZELV_ENGINE_OK = 0, ZELV_ENGINE_NO_SERIES, ZELV_ENGINE_EMPTY_SERIES, ZELV_ENGINE_TOO_LONG,
 * ZELV_ENGINE_NOT_ASCENDING, ZELV_ENGINE_NOT_A_NUMBER, ZELV_ENGINE_NO_MEMORY (never returned by
 * the calls of this header, which allocate nothing) and ZELV_ENGINE_BAD_ARGUMENT. */
enum zelv_engine_status {
#define ZELV_ENGINE_STATUS_CONSTANT(NAME, name, number) ZELV_ENGINE_##NAME = (number),
  ZELV_STATUSES(ZELV_ENGINE_STATUS_CONSTANT)
#undef ZELV_ENGINE_STATUS_CONSTANT
};

/* The kinds of stamps, ZELV_STAMP_KINDS of zelv_codes.h, for the entries that take any kind
 * (zelv_engine_refresher.h, zelv_engine_groups.h): ZELV_ENGINE_STAMPS_INT64 = 0,
 * ZELV_ENGINE_STAMPS_UINT64, ZELV_ENGINE_STAMPS_DOUBLE and ZELV_ENGINE_STAMPS_INT32. */
enum zelv_engine_stamp_kind {
#define ZELV_ENGINE_STAMP_KIND_CONSTANT(NAME, name, number, type)                                  \
  ZELV_ENGINE_STAMPS_##NAME = (number),
  ZELV_STAMP_KINDS(ZELV_ENGINE_STAMP_KIND_CONSTANT)
#undef ZELV_ENGINE_STAMP_KIND_CONSTANT
};

/* The name of a status code ("ok", "no_series", ... "bad_argument", as zelv_codes.h lists them),
 * and of a stamp kind ("int64", "uint64", "double", "int32"); null for a number that is none.
 * The codes and kinds are numbered from 0 with no gap, so the first null ends either list. The
 * host packages read the numbers by these names from the loaded engine. */
ZELV_ENGINE_API const char* zelv_engine_status_name(int status);
ZELV_ENGINE_API const char* zelv_engine_stamp_kind_name(int kind);

/* Where a fault in the input lies. */
typedef struct zelv_engine_where {
  int64_t series;
  int64_t position;
} zelv_engine_where;

ZELV_ENGINE_API int zelv_engine_int64(int64_t nseries, const int64_t* const* series,
                                      const int64_t* lengths, int64_t maxpoints, int64_t* refresh,
                                      int32_t* counts, int64_t* npoints, zelv_engine_where* where);

ZELV_ENGINE_API int zelv_engine_uint64(int64_t nseries, const uint64_t* const* series,
                                       const int64_t* lengths, int64_t maxpoints, uint64_t* refresh,
                                       int32_t* counts, int64_t* npoints, zelv_engine_where* where);

/* Doubles: -0.0 compares equal to 0.0 and infinities are ordinary stamps; a refresh time of 0 is
 * written as 0.0. */
ZELV_ENGINE_API int zelv_engine_double(int64_t nseries, const double* const* series,
                                       const int64_t* lengths, int64_t maxpoints, double* refresh,
                                       int32_t* counts, int64_t* npoints, zelv_engine_where* where);

/* int32 stamps, for hosts that hold them as separate series. */
ZELV_ENGINE_API int zelv_engine_int32(int64_t nseries, const int32_t* const* series,
                                      const int64_t* lengths, int64_t maxpoints, int32_t* refresh,
                                      int32_t* counts, int64_t* npoints, zelv_engine_where* where);

#ifdef __cplusplus
}
#endif

#endif /* ZELV_ENGINE_H */
