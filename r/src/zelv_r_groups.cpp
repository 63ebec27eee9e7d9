// The .Call entries over the engine's sampling of many groups of one day in one call
// (zelv_engine_groups.h): every pair's covariance and number of refresh points, each of a list of
// groups' covariance matrix and number of refresh points, and the refresh points of each of a
// list of groups, all on worker threads. The day's stamps are read where R keeps them, as
// zelv_r_sample reads them.
#include "zelv_r.h"

#include "zelv_engine_groups.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// list(status = "ok", series = -1, position = -1, <name> = value).
SEXP success(const char* name, SEXP value) {
  std::array<const char*, 5> names = {"status", "series", "position", name, ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names.data()));
  SET_VECTOR_ELT(out, 0, Rf_mkString(zelv_r::status_name(ZELV_ENGINE_OK)));
  SET_VECTOR_ELT(out, 1, Rf_ScalarReal(-1));
  SET_VECTOR_ELT(out, 2, Rf_ScalarReal(-1));
  SET_VECTOR_ELT(out, 3, value);
  UNPROTECT(1);
  return out;
}

int threads_of(SEXP threads) {
  const int count = Rf_asInteger(threads);
  if (count == NA_INTEGER || count < 0) {
    Rf_error("threads must be a whole number, 0 or more");
  }
  return count;
}

// The prices of the day's n series, prices[[s]] one double for each stamp of series s, as the
// engine takes them: a pointer to each (allocated with R_alloc).
const double* const* prices_of(SEXP prices, const zelv_r::Input& input, R_xlen_t n) {
  if (TYPEOF(prices) != VECSXP || XLENGTH(prices) != n) {
    Rf_error("prices must be a list with one element per series");
  }
  auto* values = reinterpret_cast<const double**>(R_alloc(static_cast<size_t>(n), sizeof(double*)));
  for (R_xlen_t s = 0; s < n; ++s) {
    SEXP price = VECTOR_ELT(prices, s);
    if (TYPEOF(price) != REALSXP || XLENGTH(price) != input.lengths[s]) {
      Rf_error("series %lld needs one double price per stamp", static_cast<long long>(s) + 1);
    }
    values[s] = REAL(price);
  }
  return values;
}

// Field `name` of the R code's list of an estimator's fields, a double (NaN when it has none).
double field_of(SEXP fields, const char* name) {
  SEXP names = Rf_getAttrib(fields, R_NamesSymbol);
  for (R_xlen_t i = 0; i < XLENGTH(fields); ++i) {
    SEXP value = VECTOR_ELT(fields, i);
    if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0 && TYPEOF(value) == REALSXP &&
        XLENGTH(value) == 1) {
      return REAL(value)[0];
    }
  }
  return std::nan("");
}

// A whole number of the fields as an integer field of the engine's, -1 (which the engine refuses)
// for one that is not whole or not finite.
std::int64_t whole_of(double value) {
  constexpr double largest = 0x1p62;
  return std::isfinite(value) && std::trunc(value) == value && std::fabs(value) <= largest
             ? static_cast<std::int64_t>(value)
             : -1;
}

// The estimator the R code gives (.zelv_estimator_fields): R's NULL for realized, which the
// engine takes as a null pointer, else a list of the engine's fields as doubles, its kind the
// engine's number. The R code has checked them; the engine checks them again.
struct Estimator {
  zelv_engine_estimator fields{};
  bool given = false;

  explicit Estimator(SEXP list) {
    if (list == R_NilValue) {
      return;
    }
    if (TYPEOF(list) != VECSXP || Rf_getAttrib(list, R_NamesSymbol) == R_NilValue) {
      Rf_error("estimator must be NULL or a named list of its fields");
    }
    given = true;
    fields.kind =
        static_cast<int>(std::clamp<std::int64_t>(whole_of(field_of(list, "kind")), -1, 1 << 16));
    fields.theta = field_of(list, "theta");
    fields.window = whole_of(field_of(list, "window"));
    const std::int64_t bias = whole_of(field_of(list, "bias_correction"));
    fields.bias_correction = bias == 0 || bias == 1 ? static_cast<int>(bias) : -1;
    fields.bandwidth = whole_of(field_of(list, "bandwidth"));
    fields.jitter = whole_of(field_of(list, "jitter"));
  }

  [[nodiscard]] const zelv_engine_estimator* pointer() const { return given ? &fields : nullptr; }
};

// The groups, a list of non-empty integer vectors of series numbers from 0 to n - 1, in the
// engine's compressed rows (allocated with R_alloc).
struct Groups {
  R_xlen_t count = 0;
  std::int64_t* starts = nullptr;
  std::int64_t* members = nullptr;
};

Groups groups_of(SEXP groups, R_xlen_t n) {
  if (TYPEOF(groups) != VECSXP) {
    Rf_error("groups must be a list");
  }
  Groups out;
  out.count = XLENGTH(groups);
  out.starts = reinterpret_cast<std::int64_t*>(
      R_alloc(static_cast<size_t>(out.count) + 1, sizeof(std::int64_t)));
  out.starts[0] = 0;
  for (R_xlen_t g = 0; g < out.count; ++g) {
    SEXP members = VECTOR_ELT(groups, g);
    if (TYPEOF(members) != INTSXP || XLENGTH(members) == 0) {
      Rf_error("group %lld must be a non-empty integer vector", static_cast<long long>(g) + 1);
    }
    for (R_xlen_t i = 0; i < XLENGTH(members); ++i) {
      if (INTEGER(members)[i] < 0 || INTEGER(members)[i] >= n) {
        Rf_error("group %lld holds a series out of range", static_cast<long long>(g) + 1);
      }
    }
    out.starts[g + 1] = out.starts[g] + XLENGTH(members);
  }
  out.members = reinterpret_cast<std::int64_t*>(
      R_alloc(static_cast<size_t>(out.starts[out.count]) + 1, sizeof(std::int64_t)));
  for (R_xlen_t g = 0; g < out.count; ++g) {
    SEXP members = VECTOR_ELT(groups, g);
    for (R_xlen_t i = 0; i < XLENGTH(members); ++i) {
      out.members[out.starts[g] + i] = INTEGER(members)[i];
    }
  }
  return out;
}

} // namespace

// zelv_r_pairwise(series, storage, prices, estimator, threads): every pair's covariance by the
// estimator (an N x N double matrix) and number of refresh points (N x N integer), as
// list(status, series, position, pairs = list(covariance, points)); prices[[s]] holds a double
// for each stamp of series s.
extern "C" SEXP zelv_r_pairwise(SEXP series, SEXP storage_code, SEXP prices, SEXP estimator,
                                SEXP threads) {
  const int storage = Rf_asInteger(storage_code);
  const int workers = threads_of(threads);
  const Estimator chosen(estimator);
  const zelv_r::Input input = zelv_r::read_series(series, storage);
  const R_xlen_t n = XLENGTH(series);
  const double* const* values = prices_of(prices, input, n);
  if (const zelv_r::Missing missing = zelv_r::find_missing(series, storage); missing.series >= 0) {
    return zelv_r::fault(zelv_r::missing_status, missing.series, missing.position);
  }
  if (n > std::numeric_limits<int>::max() || n * n > R_XLEN_T_MAX) {
    Rf_error("too many series for an N x N matrix");
  }
  const zelv_engine_series_set day = {storage, n, input.series, input.lengths, values};
  const auto side = static_cast<int>(n);
  SEXP covariance = PROTECT(Rf_allocMatrix(REALSXP, side, side));
  auto* points = reinterpret_cast<std::int64_t*>(
      R_alloc(static_cast<size_t>(n) * static_cast<size_t>(n), sizeof(std::int64_t)));
  zelv_engine_where where = {-1, -1};
  const int status = zelv_engine_pairwise_covariance(&day, chosen.pointer(), workers,
                                                     REAL(covariance), points, &where);
  if (status != ZELV_ENGINE_OK) {
    UNPROTECT(1);
    return zelv_r::fault(zelv_r::status_name(status), where.series, where.position);
  }
  // Both matrices are symmetric, so the engine's rows are R's columns.
  SEXP counts = PROTECT(Rf_allocMatrix(INTSXP, side, side));
  for (R_xlen_t cell = 0; cell < n * n; ++cell) {
    INTEGER(counts)[cell] = static_cast<int>(points[cell]);
  }
  std::array<const char*, 3> names = {"covariance", "points", ""};
  SEXP pairs = PROTECT(Rf_mkNamed(VECSXP, names.data()));
  SET_VECTOR_ELT(pairs, 0, covariance);
  SET_VECTOR_ELT(pairs, 1, counts);
  SEXP out = success("pairs", pairs);
  UNPROTECT(3);
  return out;
}

// zelv_r_groups_covariance(series, storage, prices, groups, estimator, threads): each group's
// covariance by the estimator and number of refresh points, groups a list of integer vectors of
// members (from 0), as list(status, series, position, groups), groups holding list(covariance,
// points) for each: an m x m double matrix, its rows and columns the group's members in their
// order, and an integer.
extern "C" SEXP zelv_r_groups_covariance(SEXP series, SEXP storage_code, SEXP prices, SEXP groups,
                                         SEXP estimator, SEXP threads) {
  const int storage = Rf_asInteger(storage_code);
  const int workers = threads_of(threads);
  const Estimator chosen(estimator);
  const zelv_r::Input input = zelv_r::read_series(series, storage);
  const R_xlen_t n = XLENGTH(series);
  const double* const* values = prices_of(prices, input, n);
  const Groups read = groups_of(groups, n);
  // Group g's matrix starts at cell_starts[g], after the m^2 cells of each group before it.
  auto* cell_starts = reinterpret_cast<std::int64_t*>(
      R_alloc(static_cast<size_t>(read.count) + 1, sizeof(std::int64_t)));
  cell_starts[0] = 0;
  for (R_xlen_t g = 0; g < read.count; ++g) {
    const std::int64_t width = read.starts[g + 1] - read.starts[g];
    if (width > std::numeric_limits<int>::max() ||
        width * width >
            (R_XLEN_T_MAX / static_cast<std::int64_t>(sizeof(double))) - cell_starts[g]) {
      Rf_error("the groups' covariance matrices are more than memory can hold");
    }
    cell_starts[g + 1] = cell_starts[g] + (width * width);
  }
  if (const zelv_r::Missing missing = zelv_r::find_missing(series, storage); missing.series >= 0) {
    return zelv_r::fault(zelv_r::missing_status, missing.series, missing.position);
  }

  const zelv_engine_series_set day = {storage, n, input.series, input.lengths, values};
  auto* covariance = reinterpret_cast<double*>(
      R_alloc(static_cast<size_t>(cell_starts[read.count]) + 1, sizeof(double)));
  auto* points = reinterpret_cast<std::int64_t*>(
      R_alloc(static_cast<size_t>(read.count) + 1, sizeof(std::int64_t)));
  zelv_engine_where where = {-1, -1};
  const int status =
      zelv_engine_groups_covariance(&day, read.count, read.starts, read.members, chosen.pointer(),
                                    workers, covariance, points, &where);
  if (status != ZELV_ENGINE_OK) {
    return zelv_r::fault(zelv_r::status_name(status), where.series, where.position);
  }

  SEXP estimates = PROTECT(Rf_allocVector(VECSXP, read.count));
  for (R_xlen_t g = 0; g < read.count; ++g) {
    const auto width = static_cast<R_xlen_t>(read.starts[g + 1] - read.starts[g]);
    SEXP matrix =
        PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(width), static_cast<int>(width)));
    // The engine's block is row-major, R's matrix column-major.
    const double* block = covariance + cell_starts[g];
    for (R_xlen_t i = 0; i < width; ++i) {
      for (R_xlen_t j = 0; j < width; ++j) {
        REAL(matrix)[(j * width) + i] = block[(i * width) + j];
      }
    }
    std::array<const char*, 3> names = {"covariance", "points", ""};
    SEXP one = PROTECT(Rf_mkNamed(VECSXP, names.data()));
    SET_VECTOR_ELT(one, 0, matrix);
    SET_VECTOR_ELT(one, 1, Rf_ScalarInteger(static_cast<int>(points[g])));
    SET_VECTOR_ELT(estimates, g, one);
    UNPROTECT(2);
  }
  SEXP out = success("groups", estimates);
  UNPROTECT(1);
  return out;
}

// zelv_r_groups_points(series, storage, groups, threads): the refresh points of each group, a
// list of integer vectors of members (from 0), as list(status, series, position, groups), groups
// holding list(refresh, counts) for each, as zelv_r_sample gives them for the group alone.
extern "C" SEXP zelv_r_groups_points(SEXP series, SEXP storage_code, SEXP groups, SEXP threads) {
  const int storage = Rf_asInteger(storage_code);
  const int workers = threads_of(threads);
  const zelv_r::Input input = zelv_r::read_series(series, storage);
  const R_xlen_t n = XLENGTH(series);
  const Groups read = groups_of(groups, n);
  const R_xlen_t ngroups = read.count;
  const std::int64_t* group_starts = read.starts;
  const auto room = static_cast<size_t>(ngroups + 1);
  auto* room_starts = reinterpret_cast<std::int64_t*>(R_alloc(room, sizeof(std::int64_t)));
  auto* cell_starts = reinterpret_cast<std::int64_t*>(R_alloc(room, sizeof(std::int64_t)));
  room_starts[0] = cell_starts[0] = 0;
  // Each group's room is its shortest member's length, which always suffices.
  for (R_xlen_t g = 0; g < ngroups; ++g) {
    std::int64_t shortest = std::numeric_limits<std::int64_t>::max();
    for (std::int64_t i = group_starts[g]; i < group_starts[g + 1]; ++i) {
      shortest = std::min<std::int64_t>(shortest, input.lengths[read.members[i]]);
    }
    const std::int64_t width = group_starts[g + 1] - group_starts[g];
    room_starts[g + 1] = room_starts[g] + shortest;
    cell_starts[g + 1] = cell_starts[g] + (width * shortest);
    if (cell_starts[g + 1] > R_XLEN_T_MAX / static_cast<std::int64_t>(sizeof(double))) {
      Rf_error("the groups' refresh points are more than memory can hold");
    }
  }
  if (const zelv_r::Missing missing = zelv_r::find_missing(series, storage); missing.series >= 0) {
    return zelv_r::fault(zelv_r::missing_status, missing.series, missing.position);
  }

  const SEXPTYPE type = zelv_r::type_of(storage);
  SEXP refresh = PROTECT(Rf_allocVector(type, static_cast<R_xlen_t>(room_starts[ngroups])));
  auto* all_counts = reinterpret_cast<std::int32_t*>(
      R_alloc(static_cast<size_t>(cell_starts[ngroups]) + 1, sizeof(std::int32_t)));
  auto* npoints = reinterpret_cast<std::int64_t*>(R_alloc(room, sizeof(std::int64_t)));
  const zelv_engine_series_set day = {storage, n, input.series, input.lengths, nullptr};
  zelv_engine_where where = {-1, -1};
  const int status =
      zelv_engine_groups_points(&day, ngroups, group_starts, read.members, workers, room_starts,
                                zelv_r::data_of(refresh), all_counts, npoints, &where);
  if (status != ZELV_ENGINE_OK) {
    UNPROTECT(1);
    return zelv_r::fault(zelv_r::status_name(status), where.series, where.position);
  }

  const size_t size = type == INTSXP ? sizeof(int) : sizeof(double);
  SEXP sampled = PROTECT(Rf_allocVector(VECSXP, ngroups));
  for (R_xlen_t g = 0; g < ngroups; ++g) {
    const auto rows = static_cast<R_xlen_t>(npoints[g]);
    const auto width = static_cast<R_xlen_t>(group_starts[g + 1] - group_starts[g]);
    const std::int64_t group_room = room_starts[g + 1] - room_starts[g];
    SEXP times = PROTECT(Rf_allocVector(type, rows));
    SEXP counts = PROTECT(Rf_allocMatrix(INTSXP, static_cast<int>(rows), static_cast<int>(width)));
    if (rows > 0) {
      std::memcpy(zelv_r::data_of(times),
                  static_cast<char*>(zelv_r::data_of(refresh)) + (room_starts[g] * size),
                  static_cast<size_t>(rows) * size);
      for (R_xlen_t i = 0; i < width; ++i) {
        std::memcpy(INTEGER(counts) + (i * rows), all_counts + cell_starts[g] + (i * group_room),
                    static_cast<size_t>(rows) * sizeof(int));
      }
    }
    std::array<const char*, 3> names = {"refresh", "counts", ""};
    SEXP one = PROTECT(Rf_mkNamed(VECSXP, names.data()));
    SET_VECTOR_ELT(one, 0, times);
    SET_VECTOR_ELT(one, 1, counts);
    SET_VECTOR_ELT(sampled, g, one);
    UNPROTECT(3);
  }
  SEXP out = success("groups", sampled);
  UNPROTECT(2);
  return out;
}
