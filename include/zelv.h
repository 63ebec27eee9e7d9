/*
 * zelv.h: refresh-time synchronisation of irregularly observed series.
 *
 * ZELV takes several series of time stamps, each observed on its own
 * irregular schedule, and puts them onto one common sequence of refresh
 * points. The first refresh point is the moment by which every series has
 * been observed at least once (or time 0, if that is later); each further
 * refresh point is the moment by which every series has been observed again
 * since the one before. For every refresh point the library reports the
 * refresh time and, for every series, its count: the number of its
 * observations at or before that time, which is also the 1-based position in
 * the series of the observation current at that moment.
 *
 * This header is plain C99 and C++; the library behind it is a shared library
 * (libZELV.so.1 on Linux, ZELV.dll on 64-bit Windows) exporting exactly the
 * two functions declared below, under their unmangled names, with the
 * platform's C calling convention (on 64-bit Windows, the one x64 convention,
 * so the names carry no decoration). R's .C, Python's ctypes and dlsym or
 * GetProcAddress callers rely on that.
 *
 * Common to both functions
 * ------------------------
 * Integers: every number that crosses the boundary is an int32_t, and every
 *   comparison of two time stamps is signed. Time stamps are in the caller's
 *   unit; the library only compares them, with each other and with 0, and
 *   copies them.
 *
 * Series layout: all series' time stamps one after another in one array
 *   `times`, and a table `starts` with one entry more than there are series.
 *   Series s is times[starts[s]] up to, not including, times[starts[s + 1]];
 *   its length is starts[s + 1] - starts[s]. Entries of `starts` are offsets
 *   into `times`, so they are at least 0; starts[0] need not be 0. All sizes
 *   and offsets count elements, never bytes. A series is meant to be
 *   ascending (equal stamps may follow each other), but that is not a
 *   precondition: the results for other series are defined below as well.
 *
 * Memory: the caller owns every array, for the whole call and after it. The
 *   library reads the inputs, writes the outputs it is given, and keeps no
 *   pointer to any of them once it returns. It allocates nothing, keeps no
 *   state between calls, reads and writes no files, prints nothing and runs
 *   nothing of its own when it is loaded or unloaded.
 *
 * Threads: the library starts none, holds no locks and has no global or
 *   thread-local state. Any number of threads may call either function at
 *   once, on shared inputs, as long as no call writes memory that another
 *   call running at the same time reads or writes.
 *
 * Errors: there is no error channel. Each function states its preconditions
 *   and what a call outside them gets; where this header says "undefined", the
 *   call may read or write outside the arrays and is a bug in the caller.
 *   Every pointer argument must be valid: none may be null.
 */
#ifndef ZELV_H
#define ZELV_H

#include <stdint.h> /* NOLINT(modernize-deprecated-headers): this header is C too */

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(ZELV_BUILDING_LIBRARY)
#define ZELV_API __declspec(dllexport)
#else
#define ZELV_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define ZELV_API __attribute__((visibility("default")))
#else
#define ZELV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * nsmaller: how many leading stamps of a stretch lie at or before `limit`.
 *
 * The stretch runs from times[starts[first]] up to, not including,
 * times[starts[end]]; with end = first + 1 it is exactly series `first`, and
 * with end further on it spans the series in between as one stretch.
 *
 * Returns the number of leading elements of the stretch that are less than or
 * equal to `limit` (signed comparison): for an ascending stretch, its count at
 * `limit`, 0 when even its first element is later; for any other stretch, the
 * length of its leading run at or below `limit`. A stretch whose length,
 * starts[end] - starts[first], is 0 or less gives 0 without reading `times`.
 *
 * The scan goes element by element from the first element of the stretch and
 * stops at the first element above `limit`: it reads the elements it counts
 * and the one that stopped it, and nothing after that. A caller may rely on
 * this, for example to scan a stretch whose end is not yet readable.
 *
 *   times   the stamps (series layout above); read only.
 *   starts  the offsets (series layout above).
 *   first   index into `starts` of the stretch's beginning.
 *   end     index into `starts` of the stretch's end.
 *   limit   the time limit.
 *
 * Preconditions: starts[first] and starts[end] are readable; when
 * starts[end] > starts[first], starts[first] >= 0 and the stretch's elements
 * up to the one that stops the scan are readable. Anything else is undefined.
 *
 * Example: times = {1, 3, 4, 8, 9, 2, 5, 6, 10}, starts = {0, 5, 9}:
 *   nsmaller(times, starts, 0, 1, 4)   == 3
 *   nsmaller(times, starts, 0, 2, 7)   == 3   (stops at the 8)
 *   nsmaller(times, starts, 1, 2, 100) == 4
 */
ZELV_API int32_t nsmaller(const int32_t* times, const int32_t* starts, int32_t first, int32_t end,
                          int32_t limit);

/*
 * refreshpoints: sample every series at the series' common refresh points.
 *
 * Every argument is a pointer to the caller's int32_t storage, scalars
 * included, and the function returns nothing: this is the by-reference
 * convention of hosts such as R's .C. Let n = *nseries and L = *maxpoints.
 *
 *   times      in   the stamps of all series (series layout above).
 *   starts     in   n + 1 offsets (series layout above).
 *   refresh    out  room for L refresh times: refresh[k] is the time of
 *                   refresh point k, in order.
 *   nseries    in   the number of series, n.
 *   npoints    out  the number of refresh points written, K.
 *   positions  out  room for n * L counts, stored series after series
 *                   (column-major, L rows by n columns): element
 *                   positions[s * L + k] is the count of series s at
 *                   refresh[k], between 1 and the series' length, so that
 *                   times[starts[s] + positions[s * L + k] - 1] is the
 *                   observation of series s current at refresh point k.
 *   maxpoints  in   the number of rows of `positions`, L.
 *
 * The result: refresh[0] is the latest first observation of all series, or 0
 * if that is later. While no series has all of its observations counted, the
 * next refresh time is the latest of the series' first observations after the
 * current one. Refresh times rise strictly, every count rises strictly from
 * row to row, and sampling ends with the first row in which some series'
 * count equals its length. Elements of `refresh` and rows of `positions` from
 * K on are left as the caller had them.
 *
 * Sizing: K never exceeds the length of the shortest series, so sizing
 * `refresh` and L to that length always gives the whole result.
 *
 * A result cut short: if there are more refresh points than L, the call stops
 * after L rows and sets K = L. A host that sized L below the shortest series'
 * length tells a complete result by its last row: in a complete result, some
 * series' count in row K - 1 equals that series' length; in a result cut
 * short, none does.
 *
 * Cost: linear in the number of stamps plus K times n; each series' count
 * resumes from its count at the previous refresh point.
 *
 * Preconditions: `starts` holds n + 1 entries, each at least 0; the stamps
 * times[starts[0]] up to, not including, times[starts[n]] are readable;
 * `refresh` has room for L elements and `positions` for n * L (cell offsets
 * are computed in 64 bits, so n * L need not fit 32 bits); outputs overlap
 * neither the inputs nor each other. Series that are not ascending are
 * accepted: a count is then the length of the series' leading run at or
 * below the refresh time.
 *
 * Calls that describe no common refresh point get K = 0, write nothing else
 * and read no stamp:
 *   - n < 1;
 *   - L < 1;
 *   - a series of length 0 or less (an empty series, a decreasing `starts`).
 * Any other call outside the preconditions is undefined.
 *
 * Example: times = {1, 3, 4, 8, 9, 2, 5, 6, 10}, starts = {0, 5, 9}, n = 2,
 * L = 4 gives K = 4, refresh = {2, 5, 8, 10} and
 * positions = {1, 3, 4, 5,  1, 2, 3, 4}.
 */
ZELV_API void refreshpoints(const int32_t* times, const int32_t* starts, int32_t* refresh,
                            const int32_t* nseries, int32_t* npoints, int32_t* positions,
                            const int32_t* maxpoints);

#ifdef __cplusplus
}
#endif

#endif /* ZELV_H */
