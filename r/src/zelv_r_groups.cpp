// The .Call entries over the engine's sampling of many groups of one day in one call
// (zelv_engine_groups.h): every pair's realized covariance and number of refresh points, and the
// refresh points of each of a list of groups, both on worker threads. The day's stamps are read
// where R keeps them, as zelv_r_sample reads them.
#include "zelv_r.h"

#include "zelv_engine_groups.h"

#include <array>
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

} // namespace

// zelv_r_pairwise(series, storage, prices, threads): every pair's realized covariance (an N x N
// double matrix) and number of refresh points (N x N integer), as list(status, series, position,
// pairs = list(covariance, points)); prices[[s]] holds a double for each stamp of series s.
extern "C" SEXP zelv_r_pairwise(SEXP series, SEXP storage_code, SEXP prices, SEXP threads) {
  const int storage = Rf_asInteger(storage_code);
  const int workers = threads_of(threads);
  const zelv_r::Input input = zelv_r::read_series(series, storage);
  const R_xlen_t n = XLENGTH(series);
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
  const int status =
      zelv_engine_pairwise_covariance(&day, nullptr, workers, REAL(covariance), points, &where);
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

// zelv_r_groups_points(series, storage, groups, threads): the refresh points of each group, a
// list of integer vectors of members (from 0), as list(status, series, position, groups), groups
// holding list(refresh, counts) for each, as zelv_r_sample gives them for the group alone.
extern "C" SEXP zelv_r_groups_points(SEXP series, SEXP storage_code, SEXP groups, SEXP threads) {
  const int storage = Rf_asInteger(storage_code);
  const int workers = threads_of(threads);
  const zelv_r::Input input = zelv_r::read_series(series, storage);
  const R_xlen_t n = XLENGTH(series);
  if (TYPEOF(groups) != VECSXP) {
    Rf_error("groups must be a list");
  }
  const R_xlen_t ngroups = XLENGTH(groups);
  const auto room = static_cast<size_t>(ngroups + 1);
  auto* group_starts = reinterpret_cast<std::int64_t*>(R_alloc(room, sizeof(std::int64_t)));
  auto* room_starts = reinterpret_cast<std::int64_t*>(R_alloc(room, sizeof(std::int64_t)));
  auto* cell_starts = reinterpret_cast<std::int64_t*>(R_alloc(room, sizeof(std::int64_t)));
  group_starts[0] = room_starts[0] = cell_starts[0] = 0;
  // Each group's room is its shortest member's length, which always suffices.
  for (R_xlen_t g = 0; g < ngroups; ++g) {
    SEXP members = VECTOR_ELT(groups, g);
    if (TYPEOF(members) != INTSXP || XLENGTH(members) == 0) {
      Rf_error("group %lld must be a non-empty integer vector", static_cast<long long>(g) + 1);
    }
    std::int64_t shortest = std::numeric_limits<std::int64_t>::max();
    for (R_xlen_t i = 0; i < XLENGTH(members); ++i) {
      const int s = INTEGER(members)[i];
      if (s < 0 || s >= n) {
        Rf_error("group %lld holds a series out of range", static_cast<long long>(g) + 1);
      }
      shortest = std::min<std::int64_t>(shortest, input.lengths[s]);
    }
    group_starts[g + 1] = group_starts[g] + XLENGTH(members);
    room_starts[g + 1] = room_starts[g] + shortest;
    cell_starts[g + 1] = cell_starts[g] + (XLENGTH(members) * shortest);
    if (cell_starts[g + 1] > R_XLEN_T_MAX / static_cast<std::int64_t>(sizeof(double))) {
      Rf_error("the groups' refresh points are more than memory can hold");
    }
  }
  auto* members = reinterpret_cast<std::int64_t*>(
      R_alloc(static_cast<size_t>(group_starts[ngroups]) + 1, sizeof(std::int64_t)));
  for (R_xlen_t g = 0; g < ngroups; ++g) {
    SEXP group = VECTOR_ELT(groups, g);
    for (R_xlen_t i = 0; i < XLENGTH(group); ++i) {
      members[group_starts[g] + i] = INTEGER(group)[i];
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
      zelv_engine_groups_points(&day, ngroups, group_starts, members, workers, room_starts,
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
