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
 * The estimator, zelv_engine_estimator (a null pointer is realized): for a group's (or a pair's)
 * log prices y_0 ... y_N at its N + 1 refresh points, returns r_k = y_k - y_(k-1),
 *   kind = ZELV_ENGINE_ESTIMATOR_REALIZED     the realized covariance above; no other field is
 *                 read.
 *   kind = ZELV_ENGINE_ESTIMATOR_PREAVERAGED  the pre-averaged ("modulated") realized covariance
 *                 of Christensen, Kinnebrock & Podolskij (2010), with n = N, g(x) = min(x, 1 - x),
 *                 psi2 = (1/K) sum_{j=1}^{K-1} g(j/K)^2, psi1 = K sum_{j=1}^{K} (g(j/K) -
 *                 g((j-1)/K))^2, Ybar_i = sum_{j=1}^{K-1} g(j/K) r_(i+j), i = 0 ... n-K+1:
 *                   n/(n-K+2) / (psi2 K) sum_i Ybar_i Ybar_i'
 *                     - [bias_correction 1] psi1 / (theta^2 psi2) / (2n) sum_k r_k r_k'.
 *                 window: K >= 2, and then theta = K / sqrt(n) (K / n^0.6 without the
 *                 correction); or 0 for K = ceil(theta sqrt(n)) with the correction, ceil(theta
 *                 n^0.6) without, from theta > 0 (0.4 is usual), which takes one more pass over
 *                 the group's refresh points, to count them, that reads no price.
 *                 bias_correction: 1 or 0. NaN for a window below 2 or n < K - 1.
 *   kind = ZELV_ENGINE_ESTIMATOR_KERNEL       the multivariate realized kernel of Barndorff-
 *                 Nielsen, Hansen, Lunde & Shephard (2011), bandwidth H = bandwidth >= 0, jitter
 *                 m = jitter >= 1 (m prices averaged at each end): n = N - 2m + 2, ybar_0 =
 *                 mean(y_0 ... y_(m-1)), ybar_k = y_(k+m-1) for 0 < k < n, ybar_n =
 *                 mean(y_(N-m+1) ... y_N), x_k = ybar_k - ybar_(k-1), Gamma_h = sum_{k=h+1}^{n}
 *                 x_k x_(k-h)':
 *                   Gamma_0 + sum_{h=1}^{H} k(h/(H+1)) (Gamma_h + Gamma_h'),
 *                 k Parzen's weight (1 - 6x^2 + 6x^3 up to 1/2, 2(1 - x)^3 up to 1). NaN for
 *                 fewer than H + 2m refresh points. H = 0, m = 1 is the realized covariance, to
 *                 the bit.
 * Fields the kind does not use are not read. Bandwidth, jitter and window are at most INT32_MAX
 * (no group has more refresh points). A group too short for its estimator gets NaN in every cell,
 * with its number of refresh points as for realized; a price whose log is not finite gives
 * non-finite cells in its member's row and column, as for realized. Each estimate is streamed
 * over the group's refresh points as they are sampled: the state is bounded by the window (the
 * last K returns, the last H returns, the last m prices), never the group's sample.
 *
 * The entries:
 *
 *   zelv_engine_groups_covariance  for each group g its covariance matrix, row-major, the groups'
 *                 blocks one after another in `covariance` (group g's starts at the sum of m_h^2
 *                 over h < g), and points[g], its number of refresh points (ngroups of them).
 *   zelv_engine_pairwise_covariance   every pair of the day's series sampled on its own:
 *                 covariance[i * n + j] = covariance[j * n + i] is the covariance of series i and
 *                 j (C[0][1] of the group {i, j}, the same bits), points[i * n + j] = points[j *
 *                 n + i] the pair's number of refresh points; on the diagonal, each series as a
 *                 group of one: its variance by the estimator over its own refresh points, and
 *                 their number.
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
 * range, or room offsets that do not start at 0 or decrease (where->series: the group), an
 * estimator field out of range (an unknown kind; for preaveraged, window 1, below 0 or above
 * INT32_MAX, theta not positive and finite with window 0, or bias_correction not 0 or 1; for
 * kernel, bandwidth below 0, jitter below 1, or either above INT32_MAX; where: -1 and -1);
 *   ZELV_ENGINE_NO_MEMORY     the working memory could not be allocated; the outputs may then be
 *                           partly written.
 * The day's arrays are checked first, then the estimator, the groups and the outputs, then every
 * stamp of every series of the day, all before any output is written; on any fault but
 * ZELV_ENGINE_NO_MEMORY, no output is written (but `where`).
 *
 * Memory: the outputs are the caller's; besides them, each working thread holds one group's
 * working state at a time (for the covariance entries a few hundred refresh points of it, m^2
 * sums, and the estimator's: up to 2K or 2H returns and 2m prices of m values, H weights). The
 * day's stamps and values are read where they lie: nothing is copied, and the covariance entries
 * never hold a whole group's sample. The covariance entries also keep, for the call, a table of log
 * prices that all threads read: one double per tick of each series whose groups reach at least
 * twice as many refresh points as it has ticks (a group counted as its shortest member's length; in
 * every pair of a day of more than a few series, nearly every series), at most 2^24 doubles (128
 * MiB) in all, never more than the day's values; the other series take the log of a price at each
 * refresh point. The results are the same either way. If the table cannot be allocated, the call
 * goes on without it. All arrays belong to the caller and nothing is kept after the call; there is
 * no global state, so calls on separate outputs may run at once on any number of threads. Functions
 * of the platform's C calling convention.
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

/* The covariance estimators, ZELV_ESTIMATORS of zelv_codes.h: ZELV_ENGINE_ESTIMATOR_REALIZED = 0,
 * ZELV_ENGINE_ESTIMATOR_PREAVERAGED and ZELV_ENGINE_ESTIMATOR_KERNEL. */
enum zelv_engine_estimator_kind {
#define ZELV_ENGINE_ESTIMATOR_CONSTANT(NAME, name, number) ZELV_ENGINE_ESTIMATOR_##NAME = (number),
  ZELV_ESTIMATORS(ZELV_ENGINE_ESTIMATOR_CONSTANT)
#undef ZELV_ENGINE_ESTIMATOR_CONSTANT
};

/* The name of an estimator kind ("realized", "preaveraged", "kernel"), null for a number that is
 * none; numbered from 0 with no gap, as zelv_engine_stamp_kind_name's kinds. */
ZELV_ENGINE_API const char* zelv_engine_estimator_name(int kind);

/* The theta of a pre-averaged estimator whose caller gives neither theta nor a window (0.4): the
 * one value of that default, which the host packages read from here. */
ZELV_ENGINE_API double zelv_engine_preaveraged_theta(void);

/* The estimator of the covariance entries (see the top); a null pointer is realized. */
typedef struct zelv_engine_estimator {
  int kind;            /* a zelv_engine_estimator_kind */
  double theta;        /* preaveraged: theta > 0, used when window is 0 */
  int64_t window;      /* preaveraged: K >= 2, or 0 for the window from theta */
  int bias_correction; /* preaveraged: 1 with the correction, 0 without */
  int64_t bandwidth;   /* kernel: H >= 0 */
  int64_t jitter;      /* kernel: m >= 1 */
} zelv_engine_estimator;

ZELV_ENGINE_API int zelv_engine_groups_covariance(const zelv_engine_series_set* day,
                                                  int64_t ngroups, const int64_t* group_starts,
                                                  const int64_t* members,
                                                  const zelv_engine_estimator* estimator,
                                                  int threads, double* covariance, int64_t* points,
                                                  zelv_engine_where* where);

ZELV_ENGINE_API int zelv_engine_pairwise_covariance(const zelv_engine_series_set* day,
                                                    const zelv_engine_estimator* estimator,
                                                    int threads, double* covariance,
                                                    int64_t* points, zelv_engine_where* where);

ZELV_ENGINE_API int zelv_engine_groups_points(const zelv_engine_series_set* day, int64_t ngroups,
                                              const int64_t* group_starts, const int64_t* members,
                                              int threads, const int64_t* room_starts,
                                              void* refresh, int32_t* counts, int64_t* npoints,
                                              zelv_engine_where* where);

#ifdef __cplusplus
}
#endif

#endif /* ZELV_ENGINE_GROUPS_H */
