// What the package's two glue files share: how the R code tells the compiled code the storage of
// the stamps, the status the glue adds to the helper's codes, and the .Call entries that
// zelv_r.cpp registers.
#ifndef ZELV_R_H
#define ZELV_R_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "zelv_wide.h"

#include <cstdint>

namespace zelv_r {

// How the stamps of every series of one call are stored (the R code chooses one for all).
enum Storage : int { storage_int32 = 0, storage_double = 1, storage_int64 = 2 };

// A stamp that is R's NA in integer or integer64 storage, beyond the helper's own codes.
constexpr int status_na = 100;

inline SEXPTYPE type_of(int storage) {
  return storage == storage_int32 ? INTSXP : REALSXP;
}

inline void* data_of(SEXP vector) {
  return TYPEOF(vector) == INTSXP ? static_cast<void*>(INTEGER(vector))
                                  : static_cast<void*>(REAL(vector));
}

// The status as the R code reads it: the helper's name for its code ("ok", "not_ascending",
// ...), or "missing" for R's NA.
inline const char* status_name(int status) {
  if (status == status_na) {
    return "missing";
  }
  const char* name = zelv_wide_status_name(status);
  return name != nullptr ? name : "unknown";
}

// list(status, series, position, refresh = NULL, counts = NULL): the fault the R code reports
// (.zelv_fault), with the series and the position in it from 0.
SEXP fault(int status, int64_t series, int64_t position);

} // namespace zelv_r

// The refresher's entries (zelv_r_refresher.cpp).
extern "C" SEXP zelv_r_refresher_create(SEXP nseries, SEXP storage_code);
extern "C" SEXP zelv_r_refresher_push(SEXP pointer, SEXP series, SEXP chunks);
extern "C" SEXP zelv_r_refresher_finish(SEXP pointer, SEXP series);
extern "C" SEXP zelv_r_refresher_take(SEXP pointer);

#endif // ZELV_R_H
