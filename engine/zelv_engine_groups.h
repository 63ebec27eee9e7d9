/*
 * zelv_engine_groups.h: refresh sampling of many groups of one day's series in one call, for host
 * packages that estimate large covariance matrices pair by pair or block by block. The day's
 * series are given once; each group (a list of series, or every pair) is sampled on its own with
 * the kernel of zelv_engine.h, exactly as a zelv_engine_* call on that group's series alone would
 * sample it, and reduced in the same pass.
 *
 * The day, zelv_engine_series_set:
 *   kind      the stamps' type, a zelv_engine_stamp_kind of zelv_engine.h: int64, uint64,
 *             double or int32.
 *   nseries   the number of series, n (at least 1).
 *   stamps    n pointers, stamps[s] to the lengths[s] stamps of series s, of that kind, each
 *             series ascending (equal stamps may follow each other), with no NaN.
 *   lengths   n lengths, each from 1 to INT32_MAX.
 *   values    n pointers, values[s] to lengths[s] doubles, the price of each tick of series s;
 *             needed by the covariance entries, may be null for zelv_engine_groups_points.
 *
 * The groups, in compressed rows: group g (0 <= g < ngroups) has the m_g = group_starts[g + 1] -
 * group_starts[g] members members[group_starts[g]] ... members[group_starts[g + 1] - 1], series
 * numbers from 0 to n - 1 (ngroups = 0 is no fault: nothing is written, and group_starts may
 * then be null). Every group needs a member; a series may be in any number of groups,
 * and groups may nest or overlap (blocks of assets ordered by their number of ticks are groups
 * like any other). A group's members are sampled in the order given.
 *
 * The price of a member at a refresh point is its value at its count there: the value of its last
 * tick at or before the refresh time. A group's realized covariance is the m x m matrix
 *     C[i][j] = sum over refresh points k >= 1 of r_i(k) r_j(k),
 *     r_i(k) = log(price of member i at point k) - log(price of member i at point k - 1),
 * the sums taken over k in ascending order, C[j][i] the same number as C[i][j]. A group with
 * fewer than 2 refresh points has no return: its covariances are NaN. A price that is 0,
 * negative, infinite or NaN makes what log makes of it (NaN or an infinity), and is no fault.
 *
 * The entries:
 *
 *   zelv_engine_groups_covariance  for each group g its covariance matrix, row-major, the groups'
 *                 blocks one after another in `covariance` (group g's starts at the sum of m_h^2
 *                 over h < g), and points[g], its number of refresh points (ngroups of them).
 *   zelv_engine_pairwise_covariance   every pair of the day's series sampled on its own:
 *                 covariance[i * n + j] = covariance[j * n + i] is the covariance of series i and
 *                 j (C[0][1] of the group {i, j}), points[i * n + j] = points[j * n + i] the pair's
 *                 number of refresh points; on the diagonal, each series as a group of one: its
 *                 realized variance over its own refresh points, and their number.
 *   zelv_engine_groups_points      for hosts that want the samples themselves: every group's
 *                 refresh points and counts, group g in its own room of room_g = room_starts[g +
 *                 1] - room_starts[g] rows (room_starts[0] = 0, rooms of 0 or more rows): its
 *                 refresh times at refresh[room_starts[g]] on (in the stamps' kind, so `refresh`
 *                 points to room_starts[ngroups] stamps of that kind), its counts in its block of
 *                 m_g * room_g cells of `counts`, starting at the sum of m_h * room_h over
 *                 h < g, in zelv_engine.h's layout within the block: the count of member i at the
 *                 group's refresh point k is block[i * room_g + k]. npoints[g] is the number of
 *                 refresh points written for g. The shortest member's length is always room
 *                 enough; with less, the group's result stops after room_g rows, as with
 *                 zelv_engine.h's maxpoints. Rows from npoints[g] on are not written.
 *
 *   threads       0: up to one worker thread per hardware thread, as many as the work keeps
 *                 busy (one per 128 Ki stamps read, each member's whole series in each group,
 *                 so a small day runs on the calling thread); 1: the calling thread alone; k: k
 *                 threads at most (the calling thread among them). The results
 *                 do not depend on it: each group is sampled and summed by one thread, always in
 *                 the same order.
 *   where         out, may be null: for a fault in the day's stamps, the series and the position
 *                 of the stamp at fault (both from 0); for a fault in the groups, the group in
 *                 where->series and the place in `members` of the member at fault in
 *                 where->position (-1 for a group with no member or offsets at fault);
 *                 otherwise -1 and -1.
 *
 * Returns ZELV_ENGINE_OK or a fault code of zelv_engine.h:
 *   ZELV_ENGINE_NO_SERIES     nseries < 1;
 *   ZELV_ENGINE_EMPTY_SERIES, ZELV_ENGINE_TOO_LONG, ZELV_ENGINE_NOT_ASCENDING,
 *   ZELV_ENGINE_NOT_A_NUMBER  a series at fault, as zelv_engine.h reports it; ZELV_ENGINE_TOO_LONG
 * also when an output's size does not fit 64 bits; ZELV_ENGINE_BAD_ARGUMENT  a null pointer where
 * an array is needed (values[s] included, where values are needed), an unknown kind, threads < 0,
 * ngroups < 0, group offsets that are negative or decrease, a group with no member, a member out of
 * range, or room offsets that do not start at 0 or decrease (where->series: the group);
 *   ZELV_ENGINE_NO_MEMORY     the working memory could not be allocated; the outputs may then be
 *                           partly written.
 * The day's arrays are checked first, then the groups and the outputs, then every stamp of every
 * series of the day, all before any output is written; on any fault but ZELV_ENGINE_NO_MEMORY, no
 * output is written (but `where`).
 *
 * Memory: the outputs are the caller's; besides them, each working thread holds one group's
 * working state at a time (for the covariance entries a few hundred refresh points of it, and
 * m^2 sums). The day's stamps and values are read where they lie: nothing is copied, and the
 * covariance entries never hold a whole group's sample. The covariance entries also keep, for the
 * call, a table of log prices that all threads read: one double per tick of each series whose
 * groups reach at least twice as many refresh points as it has ticks (a group counted as its
 * shortest member's length; in every pair of a day of more than a few series, nearly every
 * series), at most 2^24 doubles (128 MiB) in all, never more than the day's values; the other
 * series take the log of a price at each refresh point. The results are the same either way. If
 * the table cannot be allocated, the call goes on without it. All arrays belong to the caller and
 * nothing is kept after the call; there is no global state, so calls on separate outputs may run
 * at once on any number of threads. Functions of the platform's C calling convention.
 */
#ifndef ZELV_ENGINE_GROUPS_H
#define ZELV_ENGINE_GROUPS_H

#include "zelv_engine.h"
#include "zelv_engine_refresher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One day's series, given once for all groups. */
typedef struct zelv_engine_series_set {
  int kind;                    /* a zelv_engine_stamp_kind */
  int64_t nseries;             /* n */
  const void* const* stamps;   /* n series of stamps of that kind */
  const int64_t* lengths;      /* n lengths */
  const double* const* values; /* n series of prices, one per stamp; or null (points only) */
} zelv_engine_series_set;

ZELV_ENGINE_API int zelv_engine_groups_covariance(const zelv_engine_series_set* day,
                                                  int64_t ngroups, const int64_t* group_starts,
                                                  const int64_t* members, int threads,
                                                  double* covariance, int64_t* points,
                                                  zelv_engine_where* where);

ZELV_ENGINE_API int zelv_engine_pairwise_covariance(const zelv_engine_series_set* day, int threads,
                                                    double* covariance, int64_t* points,
                                                    zelv_engine_where* where);

ZELV_ENGINE_API int zelv_engine_groups_points(const zelv_engine_series_set* day, int64_t ngroups,
                                              const int64_t* group_starts, const int64_t* members,
                                              int threads, const int64_t* room_starts,
                                              void* refresh, int32_t* counts, int64_t* npoints,
                                              zelv_engine_where* where);

#ifdef __cplusplus
}
#endif

#endif /* ZELV_ENGINE_GROUPS_H */
