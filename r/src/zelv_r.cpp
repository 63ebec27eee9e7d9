// The package's compiled glue: one .Call entry that samples R vectors of time stamps through the
// engine (zelv_engine.h), compiled into the same shared object, which samples them where they lie
// with the ZELV library's own kernel.
//
// The stamps are read where R keeps them, with no copy: INTEGER() of integer vectors, REAL() of
// double vectors (double, POSIXct, Date), and the 64-bit integers that integer64 and nanotime
// keep in the bits of a double vector. The engine checks order and NaN in its one pass over the
// stamps; R's NA of integer and integer64 storage is an ordinary value to it (the smallest), so
// this file looks for it first.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "zelv_r.h"

#include "zelv_engine_groups.h"

#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

namespace {

using zelv_r::data_of;
using zelv_r::status_name;
using zelv_r::type_of;

// list(status, series, position, refresh, counts). status is its name (status_name), series
// and position are 0-based, -1 when there is no fault; counts is an integer matrix of one row
// per refresh point.
SEXP result(const char* status, double series, double position, SEXP refresh, SEXP counts) {
  std::array<const char*, 6> names = {"status", "series", "position", "refresh", "counts", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names.data()));
  SET_VECTOR_ELT(out, 0, Rf_mkString(status));
  SET_VECTOR_ELT(out, 1, Rf_ScalarReal(series));
  SET_VECTOR_ELT(out, 2, Rf_ScalarReal(position));
  SET_VECTOR_ELT(out, 3, refresh);
  SET_VECTOR_ELT(out, 4, counts);
  UNPROTECT(1);
  return out;
}

} // namespace

SEXP zelv_r::fault(const char* status, int64_t series, int64_t position) {
  return result(status, static_cast<double>(series), static_cast<double>(position), R_NilValue,
                R_NilValue);
}

namespace {

using zelv_r::fault;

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

// The position of R's NA among the stamps of a series, or -1.
R_xlen_t find_na(SEXP stamps, int storage) {
  if (storage == ZELV_ENGINE_STAMPS_INT32) {
    return find(INTEGER(stamps), XLENGTH(stamps), NA_INTEGER);
  }
  if (storage == ZELV_ENGINE_STAMPS_INT64) {
    // integer64 keeps its NA as the smallest 64-bit integer.
    return find(reinterpret_cast<const int64_t*>(REAL(stamps)), XLENGTH(stamps),
                std::numeric_limits<int64_t>::min());
  }
  return -1; // NA and NaN doubles are NaN, which the engine finds
}

} // namespace

zelv_r::Input zelv_r::read_series(SEXP series, int storage) {
  if (TYPEOF(series) != VECSXP) {
    Rf_error("series must be a list");
  }
  const R_xlen_t n = XLENGTH(series);
  const auto room = static_cast<size_t>(n > 0 ? n : 1);
  Input input = {reinterpret_cast<const void**>(R_alloc(room, sizeof(void*))),
                 reinterpret_cast<int64_t*>(R_alloc(room, sizeof(int64_t))),
                 n > 0 ? std::numeric_limits<int64_t>::max() : 0};
  for (R_xlen_t s = 0; s < n; ++s) {
    SEXP stamps = VECTOR_ELT(series, s);
    if (TYPEOF(stamps) != type_of(storage)) {
      Rf_error("series %lld is not stored as %s", static_cast<long long>(s) + 1,
               Rf_type2char(type_of(storage)));
    }
    input.series[s] = data_of(stamps);
    input.lengths[s] = XLENGTH(stamps);
    input.shortest = std::min<int64_t>(input.shortest, XLENGTH(stamps));
  }
  return input;
}

zelv_r::Missing zelv_r::find_missing(SEXP series, int storage) {
  for (R_xlen_t s = 0; s < XLENGTH(series); ++s) {
    if (const R_xlen_t na = find_na(VECTOR_ELT(series, s), storage); na >= 0) {
      return {s, na};
    }
  }
  return {};
}

namespace {

using zelv_r::Input;

int sample(int storage, int64_t nseries, const Input& input, void* refresh, int32_t* counts,
           int64_t* npoints, zelv_engine_where* where) {
  const int64_t maxpoints = input.shortest;
  switch (storage) {
  case ZELV_ENGINE_STAMPS_INT32:
    return zelv_engine_int32(nseries, reinterpret_cast<const int32_t* const*>(input.series),
                             input.lengths, maxpoints, static_cast<int32_t*>(refresh), counts,
                             npoints, where);
  case ZELV_ENGINE_STAMPS_DOUBLE:
    return zelv_engine_double(nseries, reinterpret_cast<const double* const*>(input.series),
                              input.lengths, maxpoints, static_cast<double*>(refresh), counts,
                              npoints, where);
  default:
    return zelv_engine_int64(nseries, reinterpret_cast<const int64_t* const*>(input.series),
                             input.lengths, maxpoints, static_cast<int64_t*>(refresh), counts,
                             npoints, where);
  }
}

// The first `rows` elements of `refresh`, and the first `rows` rows of each of the n columns of
// `counts` (maxpoints rows each) as an integer matrix. Both results are protected (2 more).
void keep_rows(SEXP& refresh, SEXP& counts, R_xlen_t rows, R_xlen_t maxpoints, R_xlen_t n) {
  SEXP kept_refresh = PROTECT(Rf_allocVector(TYPEOF(refresh), rows));
  SEXP kept_counts = PROTECT(Rf_allocVector(INTSXP, rows * n));
  if (rows > 0) {
    const size_t size = TYPEOF(refresh) == INTSXP ? sizeof(int) : sizeof(double);
    std::memcpy(data_of(kept_refresh), data_of(refresh), static_cast<size_t>(rows) * size);
    for (R_xlen_t s = 0; s < n; ++s) {
      std::memcpy(INTEGER(kept_counts) + (s * rows), INTEGER(counts) + (s * maxpoints),
                  static_cast<size_t>(rows) * sizeof(int));
    }
  }
  SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(dim)[0] = static_cast<int>(rows);
  INTEGER(dim)[1] = static_cast<int>(n);
  Rf_setAttrib(kept_counts, R_DimSymbol, dim);
  UNPROTECT(1);
  refresh = kept_refresh;
  counts = kept_counts;
}

} // namespace

// zelv_r_sample(series, storage): the refresh points of `series`, a list of integer or double
// vectors all of the given storage.
extern "C" SEXP zelv_r_sample(SEXP series, SEXP storage_code) {
  const int storage = Rf_asInteger(storage_code);
  const R_xlen_t n = XLENGTH(series);
  const Input input = zelv_r::read_series(series, storage);
  if (const zelv_r::Missing missing = zelv_r::find_missing(series, storage); missing.series >= 0) {
    return fault(zelv_r::missing_status, missing.series, missing.position);
  }

  // The shortest series' length bounds the refresh points, and n times it never exceeds the
  // stamps given, so the counts take no more room than the input.
  const auto maxpoints = static_cast<R_xlen_t>(input.shortest);
  SEXP refresh = PROTECT(Rf_allocVector(type_of(storage), maxpoints));
  SEXP counts = PROTECT(Rf_allocVector(INTSXP, maxpoints * n));
  int64_t npoints = 0;
  zelv_engine_where where = {-1, -1};
  const int status = sample(storage, n, input, data_of(refresh), INTEGER(counts), &npoints, &where);
  if (status != ZELV_ENGINE_OK) {
    UNPROTECT(2);
    return fault(status_name(status), where.series, where.position);
  }
  keep_rows(refresh, counts, static_cast<R_xlen_t>(npoints), maxpoints, n);
  SEXP out = result(status_name(ZELV_ENGINE_OK), -1, -1, refresh, counts);
  UNPROTECT(4);
  return out;
}

namespace {

// Every number from 0 that `name_of` names (the first null ends them, zelv_engine.h), as an
// integer vector named by their names.
SEXP numbers_by_name(const char* (*name_of)(int)) {
  int count = 0;
  while (name_of(count) != nullptr) {
    ++count;
  }
  SEXP numbers = PROTECT(Rf_allocVector(INTSXP, count));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, count));
  for (int number = 0; number < count; ++number) {
    INTEGER(numbers)[number] = number;
    SET_STRING_ELT(names, number, Rf_mkChar(name_of(number)));
  }
  Rf_setAttrib(numbers, R_NamesSymbol, names);
  UNPROTECT(2);
  return numbers;
}

} // namespace

// zelv_r_status_names(): the engine's status codes, named by the engine's names, in their order.
extern "C" SEXP zelv_r_status_names() {
  return numbers_by_name(&zelv_engine_status_name);
}

// zelv_r_stamp_kinds(): the engine's stamp kinds ("int64", "double", ...), the storage codes the
// R code hands the glue, named by the engine's names.
extern "C" SEXP zelv_r_stamp_kinds() {
  return numbers_by_name(&zelv_engine_stamp_kind_name);
}

// zelv_r_estimator_kinds(): the engine's covariance estimators ("realized", "preaveraged",
// "kernel"), the kinds the R code hands the glue, named by the engine's names.
extern "C" SEXP zelv_r_estimator_kinds() {
  return numbers_by_name(&zelv_engine_estimator_name);
}

// zelv_r_preaveraged_theta(): the engine's theta of a pre-averaged estimator given neither theta
// nor a window.
extern "C" SEXP zelv_r_preaveraged_theta() {
  return Rf_ScalarReal(zelv_engine_preaveraged_theta());
}

namespace {

const std::array<R_CallMethodDef, 13> call_methods = {{
    {"zelv_r_sample", reinterpret_cast<DL_FUNC>(&zelv_r_sample), 2},
    {"zelv_r_status_names", reinterpret_cast<DL_FUNC>(&zelv_r_status_names), 0},
    {"zelv_r_stamp_kinds", reinterpret_cast<DL_FUNC>(&zelv_r_stamp_kinds), 0},
    {"zelv_r_refresher_create", reinterpret_cast<DL_FUNC>(&zelv_r_refresher_create), 2},
    {"zelv_r_refresher_push", reinterpret_cast<DL_FUNC>(&zelv_r_refresher_push), 3},
    {"zelv_r_refresher_finish", reinterpret_cast<DL_FUNC>(&zelv_r_refresher_finish), 2},
    {"zelv_r_refresher_take", reinterpret_cast<DL_FUNC>(&zelv_r_refresher_take), 1},
    {"zelv_r_estimator_kinds", reinterpret_cast<DL_FUNC>(&zelv_r_estimator_kinds), 0},
    {"zelv_r_preaveraged_theta", reinterpret_cast<DL_FUNC>(&zelv_r_preaveraged_theta), 0},
    {"zelv_r_pairwise", reinterpret_cast<DL_FUNC>(&zelv_r_pairwise), 5},
    {"zelv_r_groups_covariance", reinterpret_cast<DL_FUNC>(&zelv_r_groups_covariance), 6},
    {"zelv_r_groups_points", reinterpret_cast<DL_FUNC>(&zelv_r_groups_points), 4},
    {nullptr, nullptr, 0},
}};

} // namespace

extern "C" attribute_visible void R_init_zelv(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, call_methods.data(), nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}
