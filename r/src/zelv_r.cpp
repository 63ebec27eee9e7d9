// The package's compiled glue: one .Call entry that samples R vectors of time stamps through the
// wide-stamp helper (zelv_wide.h), which calls the ZELV library's refreshpoints on windows of
// stamps that fit 32 bits. The R code looks refreshpoints up by name in the package's own
// libZELV.so and passes it here as a native symbol.
//
// The stamps are read where R keeps them, with no copy: INTEGER() of integer vectors, REAL() of
// double vectors (double, POSIXct, Date), and the 64-bit integers that integer64 and nanotime
// keep in the bits of a double vector. The helper checks order and NaN in its one pass over the
// stamps; R's NA of integer and integer64 storage is an ordinary value to it (the smallest), so
// this file looks for it first.
#include <cstdint>
#include <cstring>
#include <limits>

#define R_NO_REMAP
#include <R.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <Rinternals.h>

#include "zelv_wide.h"

namespace {

// How the stamps of every series of one call are stored (the R code chooses one for all).
enum Storage : int { storage_int32 = 0, storage_double = 1, storage_int64 = 2 };

// A stamp that is R's NA in integer or integer64 storage, beyond the helper's own codes.
constexpr int status_na = 100;

// list(status, series, position, refresh, counts). series and position are 0-based, -1 when
// there is no fault; counts is an integer matrix of one row per refresh point.
SEXP result(int status, double series, double position, SEXP refresh, SEXP counts) {
  const char* names[] = {"status", "series", "position", "refresh", "counts", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(status));
  SET_VECTOR_ELT(out, 1, Rf_ScalarReal(series));
  SET_VECTOR_ELT(out, 2, Rf_ScalarReal(position));
  SET_VECTOR_ELT(out, 3, refresh);
  SET_VECTOR_ELT(out, 4, counts);
  UNPROTECT(1);
  return out;
}

SEXP fault(int status, double series, double position) {
  return result(status, series, position, R_NilValue, R_NilValue);
}

// The first position of `value` in `stamps`, or -1.
template <class T>
R_xlen_t find(const T* stamps, R_xlen_t length, T value) {
  for (R_xlen_t i = 0; i < length; ++i) {
    if (stamps[i] == value) {
      return i;
    }
  }
  return -1;
}

int sample(int storage, zelv_refreshpoints_function refreshpoints, int64_t nseries,
           const void* const* series, const int64_t* lengths, int64_t maxpoints, int64_t window,
           void* refresh, int32_t* positions, int64_t* npoints, zelv_wide_where* where) {
  switch (storage) {
  case storage_int32:
    return zelv_wide_int32(refreshpoints, nseries, reinterpret_cast<const int32_t* const*>(series),
                           lengths, maxpoints, window, static_cast<int32_t*>(refresh), positions,
                           npoints, where);
  case storage_double:
    return zelv_wide_double(refreshpoints, nseries, reinterpret_cast<const double* const*>(series),
                            lengths, maxpoints, window, static_cast<double*>(refresh), positions,
                            npoints, where);
  default:
    return zelv_wide_int64(refreshpoints, nseries, reinterpret_cast<const int64_t* const*>(series),
                           lengths, maxpoints, window, static_cast<int64_t*>(refresh), positions,
                           npoints, where);
  }
}

} // namespace

// zelv_r_sample(refreshpoints, series, storage, window): the refresh points of `series`, a list
// of integer or double vectors all of the given storage. `window` bounds the stamps of one series
// in one call of the library (0: the helper's default); it never changes the result.
extern "C" SEXP zelv_r_sample(SEXP function, SEXP series, SEXP storage_code, SEXP window_size) {
  if (TYPEOF(function) != EXTPTRSXP || R_ExternalPtrAddrFn(function) == nullptr) {
    Rf_error("the ZELV library's refreshpoints is not loaded");
  }
  // A native symbol's address is the function as the loader found it in libZELV.so.
  const auto refreshpoints =
      reinterpret_cast<zelv_refreshpoints_function>(R_ExternalPtrAddrFn(function));
  if (TYPEOF(series) != VECSXP) {
    Rf_error("series must be a list");
  }
  const int storage = Rf_asInteger(storage_code);
  const int64_t window = static_cast<int64_t>(Rf_asReal(window_size));
  const SEXPTYPE type = storage == storage_int32 ? INTSXP : REALSXP;
  const R_xlen_t n = XLENGTH(series);

  auto** pointers = reinterpret_cast<const void**>(R_alloc(n > 0 ? n : 1, sizeof(void*)));
  auto* lengths = reinterpret_cast<int64_t*>(R_alloc(n > 0 ? n : 1, sizeof(int64_t)));
  int64_t maxpoints = n > 0 ? std::numeric_limits<int64_t>::max() : 0;
  for (R_xlen_t s = 0; s < n; ++s) {
    SEXP stamps = VECTOR_ELT(series, s);
    if (TYPEOF(stamps) != type) {
      Rf_error("series %lld is not stored as %s", static_cast<long long>(s) + 1,
               Rf_type2char(type));
    }
    const R_xlen_t length = XLENGTH(stamps);
    lengths[s] = length;
    maxpoints = length < maxpoints ? length : maxpoints;
    R_xlen_t na = -1;
    if (storage == storage_int32) {
      pointers[s] = INTEGER(stamps);
      na = find(INTEGER(stamps), length, NA_INTEGER);
    } else if (storage == storage_int64) {
      pointers[s] = REAL(stamps);
      na = find(reinterpret_cast<const int64_t*>(REAL(stamps)), length,
                std::numeric_limits<int64_t>::min());
    } else {
      pointers[s] = REAL(stamps);
    }
    if (na >= 0) {
      return fault(status_na, static_cast<double>(s), static_cast<double>(na));
    }
  }

  // The shortest series' length bounds the refresh points, and n times it never exceeds the
  // stamps given, so the counts take no more room than the input.
  SEXP refresh = PROTECT(Rf_allocVector(type, static_cast<R_xlen_t>(maxpoints)));
  SEXP positions = PROTECT(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(maxpoints) * n));
  void* refresh_data = storage == storage_int32 ? static_cast<void*>(INTEGER(refresh))
                                                : static_cast<void*>(REAL(refresh));
  int64_t npoints = 0;
  zelv_wide_where where = {-1, -1};
  const int status = sample(storage, refreshpoints, n, pointers, lengths, maxpoints, window,
                            refresh_data, INTEGER(positions), &npoints, &where);
  if (status != ZELV_WIDE_OK) {
    UNPROTECT(2);
    return fault(status, static_cast<double>(where.series), static_cast<double>(where.position));
  }

  // Keep the rows written: the first npoints of each column of maxpoints rows.
  const auto rows = static_cast<R_xlen_t>(npoints);
  if (npoints < maxpoints) {
    SEXP kept_refresh = PROTECT(Rf_allocVector(type, rows));
    SEXP kept_positions = PROTECT(Rf_allocVector(INTSXP, rows * n));
    const size_t stamp_size = storage == storage_int32 ? sizeof(int) : sizeof(double);
    if (rows > 0) {
      std::memcpy(storage == storage_int32 ? static_cast<void*>(INTEGER(kept_refresh))
                                           : static_cast<void*>(REAL(kept_refresh)),
                  refresh_data, static_cast<size_t>(rows) * stamp_size);
      for (R_xlen_t s = 0; s < n; ++s) {
        std::memcpy(INTEGER(kept_positions) + s * rows,
                    INTEGER(positions) + s * static_cast<R_xlen_t>(maxpoints),
                    static_cast<size_t>(rows) * sizeof(int));
      }
    }
    UNPROTECT(4);
    refresh = PROTECT(kept_refresh);
    positions = PROTECT(kept_positions);
  }
  SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(dim)[0] = static_cast<int>(rows);
  INTEGER(dim)[1] = static_cast<int>(n);
  Rf_setAttrib(positions, R_DimSymbol, dim);
  SEXP out = result(ZELV_WIDE_OK, -1, -1, refresh, positions);
  UNPROTECT(3);
  return out;
}

namespace {

const R_CallMethodDef call_methods[] = {
    {"zelv_r_sample", reinterpret_cast<DL_FUNC>(&zelv_r_sample), 4},
    {nullptr, nullptr, 0},
};

} // namespace

extern "C" attribute_visible void R_init_zelv(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, call_methods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}
