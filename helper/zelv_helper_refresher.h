/*
 * zelv_wide_refresher.h: refresh points of series whose ticks arrive in chunks, for host packages
 * that call the helper library through pointers they looked up by name. It is zelv::Refresher
 * (include/zelv_refresher.hpp) behind an opaque handle: the rows taken one after another, the
 * rest after zelv_wide_refresher_finish included, are those of the zelv_wide_* call of
 * zelv_wide.h on the whole series.
 *
 *   zelv_wide_refresher_create   a state for nseries series of stamps of one kind, none with a
 *                                tick yet; *state is null on a fault.
 *   zelv_wide_refresher_push     appends `length` ticks (of the state's kind) to one series. Each
 *                                series must stay ascending over all its chunks, with no NaN;
 *                                a chunk that goes back in time is ZELV_WIDE_NOT_ASCENDING, a
 *                                NaN ZELV_WIDE_NOT_A_NUMBER, with where->position the tick's
 *                                place in the series (from 0, over all its chunks). A chunk at
 *                                fault is not kept: the state is as before, and usable.
 *   zelv_wide_refresher_finish_series  declares that one series has no more ticks;
 *                                ZELV_WIDE_EMPTY_SERIES if it never had one.
 *   zelv_wide_refresher_finish   the same for every series (ZELV_WIDE_EMPTY_SERIES, with
 *                                where->series, and no change, if one never had a tick): all
 *                                refresh points left become final.
 *   zelv_wide_refresher_ready    *npoints: the number of final refresh points not taken yet.
 *   zelv_wide_refresher_take     moves up to maxpoints of them, oldest first, into refresh and
 *                                positions (zelv_wide.h's layout: the count of series s at
 *                                refresh[k] is positions[s * maxpoints + k], counted from the
 *                                series' first tick ever); *npoints is how many.
 *   zelv_wide_refresher_destroy  frees the state; null is allowed.
 *
 * Every function but destroy returns ZELV_WIDE_OK or a fault code of zelv_wide.h:
 * ZELV_WIDE_BAD_ARGUMENT for a null pointer where one is needed, an unknown kind, a series out of
 * range, ticks for a finished series or maxpoints < 0; ZELV_WIDE_NO_MEMORY when the state's
 * memory could not be allocated; ZELV_WIDE_TOO_LONG for a series beyond INT32_MAX ticks.
 * `where` may be null. The state keeps the ticks after the last final refresh point, never the
 * whole history; it copies what it keeps, so the caller's arrays are free after each call. One
 * state must not be used from several threads at once; separate states are independent.
 */
#ifndef ZELV_WIDE_REFRESHER_H
#define ZELV_WIDE_REFRESHER_H

#include "zelv_wide.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The kind of stamps a state takes. */
enum zelv_wide_stamp_kind {
  ZELV_WIDE_STAMPS_INT64 = 0,
  ZELV_WIDE_STAMPS_UINT64 = 1,
  ZELV_WIDE_STAMPS_DOUBLE = 2,
  ZELV_WIDE_STAMPS_INT32 = 3
};

typedef struct zelv_wide_refresher zelv_wide_refresher;

ZELV_WIDE_API int zelv_wide_refresher_create(int kind, int64_t nseries,
                                             zelv_wide_refresher** state);
ZELV_WIDE_API int zelv_wide_refresher_push(zelv_wide_refresher* state, int64_t series,
                                           const void* ticks, int64_t length,
                                           zelv_wide_where* where);
ZELV_WIDE_API int zelv_wide_refresher_finish_series(zelv_wide_refresher* state, int64_t series);
ZELV_WIDE_API int zelv_wide_refresher_finish(zelv_wide_refresher* state, zelv_wide_where* where);
ZELV_WIDE_API int zelv_wide_refresher_ready(const zelv_wide_refresher* state, int64_t* npoints);
ZELV_WIDE_API int zelv_wide_refresher_take(zelv_wide_refresher* state, int64_t maxpoints,
                                           void* refresh, int32_t* positions, int64_t* npoints);
ZELV_WIDE_API void zelv_wide_refresher_destroy(zelv_wide_refresher* state);

#ifdef __cplusplus
}
#endif

#endif /* ZELV_WIDE_REFRESHER_H */
