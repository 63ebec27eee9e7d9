/*
 * zelv_engine_refresher.h: refresh points of series whose ticks arrive in chunks, for host packages
 * that call the engine through pointers they looked up by name. It is zelv::Refresher
 * (include/zelv_refresher.hpp) behind an opaque handle: the rows taken one after another, the
 * rest after zelv_engine_refresher_finish included, are those of the zelv_engine_* call of
 * zelv_engine.h on the whole series.
 *
 *   zelv_engine_refresher_create   a state for nseries series of stamps of one kind, none with a
 *                                tick yet; *state is null on a fault.
 *   zelv_engine_refresher_push     appends `length` ticks (of the state's kind) to one series. Each
 *                                series must stay ascending over all its chunks, with no NaN;
 *                                a chunk that goes back in time is ZELV_ENGINE_NOT_ASCENDING, a
 *                                NaN ZELV_ENGINE_NOT_A_NUMBER, with where->position the tick's
 *                                place in the series (from 0, over all its chunks). A chunk at
 *                                fault is not kept: the state is as before, and usable.
 *   zelv_engine_refresher_finish_series  declares that one series has no more ticks;
 *                                ZELV_ENGINE_EMPTY_SERIES if it never had one.
 *   zelv_engine_refresher_finish   the same for every series at once (ZELV_ENGINE_EMPTY_SERIES,
 *                                with where->series, and no change, if one never had a tick):
 *                                all refresh points left become final.
 *   zelv_engine_refresher_ready    *npoints: the number of final refresh points not taken yet.
 *   zelv_engine_refresher_take     moves up to maxpoints of them, oldest first, into refresh and
 *                                counts (zelv_engine.h's layout: the count of series s at
 *                                refresh[k] is counts[s * maxpoints + k], counted from the
 *                                series' first tick ever); *npoints is how many.
 *   zelv_engine_refresher_destroy  frees the state; null is allowed.
 *
 * Every function but destroy returns ZELV_ENGINE_OK or a fault code of zelv_engine.h:
 * ZELV_ENGINE_BAD_ARGUMENT for a null pointer where one is needed, an unknown kind, a series out of
 * range, ticks for a finished series or maxpoints < 0; ZELV_ENGINE_NO_MEMORY when the state's
 * memory could not be allocated, the state then as before the call (finish finishes no series);
 * ZELV_ENGINE_TOO_LONG for a series beyond INT32_MAX ticks.
 * `where` may be null. The state keeps the ticks after the last final refresh point, never the
 * whole history; it copies what it keeps, so the caller's arrays are free after each call. One
 * state must not be used from several threads at once; separate states are independent.
 */
#ifndef ZELV_ENGINE_REFRESHER_H
#define ZELV_ENGINE_REFRESHER_H

#include "zelv_engine.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zelv_engine_refresher zelv_engine_refresher;

ZELV_ENGINE_API int zelv_engine_refresher_create(int kind, int64_t nseries,
                                                 zelv_engine_refresher** state);
ZELV_ENGINE_API int zelv_engine_refresher_push(zelv_engine_refresher* state, int64_t series,
                                               const void* ticks, int64_t length,
                                               zelv_engine_where* where);
ZELV_ENGINE_API int zelv_engine_refresher_finish_series(zelv_engine_refresher* state,
                                                        int64_t series);
ZELV_ENGINE_API int zelv_engine_refresher_finish(zelv_engine_refresher* state,
                                                 zelv_engine_where* where);
ZELV_ENGINE_API int zelv_engine_refresher_ready(const zelv_engine_refresher* state,
                                                int64_t* npoints);
ZELV_ENGINE_API int zelv_engine_refresher_take(zelv_engine_refresher* state, int64_t maxpoints,
                                               void* refresh, int32_t* counts, int64_t* npoints);
ZELV_ENGINE_API void zelv_engine_refresher_destroy(zelv_engine_refresher* state);

#ifdef __cplusplus
}
#endif

#endif /* ZELV_ENGINE_REFRESHER_H */
