// What the package's glue files share: how the R code tells the compiled code the storage of
// the stamps (as the engine's stamp kind, which the R code reads by name), the fault the glue
// adds to the engine's status codes, and the .Call entries that zelv_r.cpp registers.
#ifndef ZELV_R_H
#define ZELV_R_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "zelv_engine.h"
#include "zelv_engine_refresher.h"

#include <cstdint>

namespace zelv_r {

// How the stamps of every series of one call are stored (the R code chooses one for all): an
// engine's stamp kind (zelv_engine.h), ZELV_ENGINE_STAMPS_INT32 for integer vectors, _INT64 for
// the 64-bit integers integer64 and nanotime keep in double vectors, _DOUBLE for other doubles.
inline SEXPTYPE type_of(int storage) {
  return storage == ZELV_ENGINE_STAMPS_INT32 ? INTSXP : REALSXP;
}

// The fault the glue finds itself, beyond the engine's status codes: a stamp that is R's NA in
// integer or integer64 storage.
constexpr const char* missing_status = "missing";

inline void* data_of(SEXP vector) {
  return TYPEOF(vector) == INTSXP ? static_cast<void*>(INTEGER(vector))
                                  : static_cast<void*>(REAL(vector));
}

// The status as the R code reads it: the engine's name for its code ("ok", "not_ascending",
// ...), which the R code tells apart, or "unknown" for a number that is none.
inline const char* status_name(int status) {
  const char* name = zelv_engine_status_name(status);
  return name != nullptr ? name : "unknown";
}

// The series (a list of vectors of one storage) as the engine takes them: a pointer to each
// one's stamps, and its length, allocated with R_alloc. Stops with an R error for a vector of
// another storage.
struct Input {
  const void** series;
  int64_t* lengths;
  int64_t shortest;
};
Input read_series(SEXP series, int storage);

// The first of R's NA among the stamps of integer or integer64 series, which the engine would
// take for the smallest value (NA and NaN doubles are NaN, which the engine finds); series -1
// when there is none.
struct Missing {
  R_xlen_t series = -1;
  R_xlen_t position = -1;
};
Missing find_missing(SEXP series, int storage);

// list(status, series, position, refresh = NULL, counts = NULL): the fault the R code reports
// (.zelv_fault), by its name (status_name, or missing_status), with the series and the position
// in it from 0.
SEXP fault(const char* status, int64_t series, int64_t position);

} // namespace zelv_r

// The refresher's entries (zelv_r_refresher.cpp).
extern "C" SEXP zelv_r_refresher_create(SEXP nseries, SEXP storage_code);
extern "C" SEXP zelv_r_refresher_push(SEXP pointer, SEXP series, SEXP chunks);
extern "C" SEXP zelv_r_refresher_finish(SEXP pointer, SEXP series);
extern "C" SEXP zelv_r_refresher_take(SEXP pointer);

// The engine's stamp kinds and covariance estimators by name (zelv_r.cpp).
extern "C" SEXP zelv_r_stamp_kinds();
extern "C" SEXP zelv_r_estimator_kinds();
extern "C" SEXP zelv_r_preaveraged_theta();

// The groups' entries (zelv_r_groups.cpp).
extern "C" SEXP zelv_r_pairwise(SEXP series, SEXP storage_code, SEXP prices, SEXP estimator,
                                SEXP threads);
extern "C" SEXP zelv_r_groups_covariance(SEXP series, SEXP storage_code, SEXP prices, SEXP groups,
                                         SEXP estimator, SEXP threads);
extern "C" SEXP zelv_r_groups_points(SEXP series, SEXP storage_code, SEXP groups, SEXP threads);

#endif // ZELV_R_H
