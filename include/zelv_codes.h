/*
 * zelv_codes.h: the status codes, the stamp kinds and the covariance estimators, the one list of
 * each, for the engine's C entries (engine/zelv_engine.h and zelv_engine_groups.h make their
 * enums ZELV_ENGINE_* from them) and for the C++ headers (zelv_sample.hpp makes zelv::Status
 * from them). Everything else is derived from these lists: the names the engine gives the codes,
 * kinds and estimators (zelv_engine_status_name, zelv_engine_stamp_kind_name,
 * zelv_engine_estimator_name), which the Python and R packages read from the loaded engine, and
 * the C++ exceptions (zelv::throw_fault). Plain C, no declarations: only the lists.
 *
 * Each list is a macro that applies X to every item, in the order of their numbers:
 *
 *   ZELV_STATUSES(X)     X(NAME, name, number): NAME for C's ZELV_ENGINE_NAME, name for C++'s
 *                        Status::name and for the name the engine gives the code.
 *   ZELV_STAMP_KINDS(X)  X(NAME, name, number, type): NAME for C's ZELV_ENGINE_STAMPS_NAME, name
 *                        for the name the engine gives the kind (numpy's name of the type too),
 *                        type the C type of the stamps.
 *   ZELV_ESTIMATORS(X)   X(NAME, name, number): NAME for C's ZELV_ENGINE_ESTIMATOR_NAME, name for
 *                        the name the engine gives the estimator.
 */
#ifndef ZELV_CODES_H
#define ZELV_CODES_H

/* The status codes:
 *   ok             no fault
 *   no_series      no series at all (nseries < 1)
 *   empty_series   series `where.series` has no stamps
 *   too_long       a series of more than INT32_MAX stamps (counts are 32-bit), or more cells
 *                  (series times rows) than 64-bit offsets can address
 *   not_ascending  stamp `where.position` of series `where.series` is below the one before it
 *   not_a_number   stamp `where.position` of series `where.series` is NaN
 *   no_memory      the working memory could not be allocated (only the engine's entries that
 *                  allocate return it)
 *   bad_argument   an argument outside what the entry takes: a null pointer where an array is
 *                  needed, a negative room, an unknown kind, a series out of range, ... (only the
 *                  engine's C entries return it; each says which) */
#define ZELV_STATUSES(X)                                                                           \
  X(OK, ok, 0)                                                                                     \
  X(NO_SERIES, no_series, 1)                                                                       \
  X(EMPTY_SERIES, empty_series, 2)                                                                 \
  X(TOO_LONG, too_long, 3)                                                                         \
  X(NOT_ASCENDING, not_ascending, 4)                                                               \
  X(NOT_A_NUMBER, not_a_number, 5)                                                                 \
  X(NO_MEMORY, no_memory, 6)                                                                       \
  X(BAD_ARGUMENT, bad_argument, 7)

/* The kinds of stamps the engine's entries that take any kind (the Refresher's and the groups')
 * are told, by the C type of the stamps. */
#define ZELV_STAMP_KINDS(X)                                                                        \
  X(INT64, int64, 0, int64_t)                                                                      \
  X(UINT64, uint64, 1, uint64_t)                                                                   \
  X(DOUBLE, double, 2, double)                                                                     \
  X(INT32, int32, 3, int32_t)

/* The covariance estimators of the groups entries (zelv_engine_groups.h says what each computes):
 *   realized      the sums of products of the returns
 *   preaveraged   the pre-averaged ("modulated") realized covariance
 *   kernel        the multivariate realized kernel with Parzen's weights */
#define ZELV_ESTIMATORS(X)                                                                         \
  X(REALIZED, realized, 0)                                                                         \
  X(PREAVERAGED, preaveraged, 1)                                                                   \
  X(KERNEL, kernel, 2)

#endif /* ZELV_CODES_H */
