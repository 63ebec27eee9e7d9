// The compiled side of zelv_refresher(): the engine's resumable sampler (zelv_engine_refresher.h)
// behind an R external pointer, freed when R collects it.
//
// A call that pushes chunks for several series takes all of them or none: every chunk is checked
// here first (ascending over the series' earlier ticks, no NaN, no R NA, at most INT32_MAX ticks
// a series), so that the engine, which keeps or refuses one chunk at a time, refuses none. Faults
// go back to the R code as list(status, series, position), which names them for the user; the
// functions that may return one keep nothing with a destructor, since Rf_error does not unwind.
#include "zelv_r.h"

#include "zelv_engine_refresher.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

namespace {

// The engine's state, and what this file checks chunks against: each series' number of ticks so
// far and its last tick (in the state's storage; int64 stamps in the bits of a double).
struct Handle {
  zelv_engine_refresher* state = nullptr;
  int storage = ZELV_ENGINE_STAMPS_DOUBLE;
  std::vector<std::int64_t> ticks;
  std::vector<std::int64_t> last_integer;
  std::vector<double> last_double;

  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&&) = delete;
  Handle& operator=(Handle&&) = delete;
  Handle(int storage_code, std::size_t nseries)
      : storage(storage_code), ticks(nseries), last_integer(nseries), last_double(nseries) {}
  ~Handle() { zelv_engine_refresher_destroy(state); }
};

void free_handle(SEXP pointer) {
  delete static_cast<Handle*>(
      R_ExternalPtrAddr(pointer)); // NOLINT(cppcoreguidelines-owning-memory)
  R_ClearExternalPtr(pointer);
}

Handle* handle_of(SEXP pointer) {
  if (TYPEOF(pointer) != EXTPTRSXP || R_ExternalPtrAddr(pointer) == nullptr) {
    Rf_error("this refresher's state is gone (a refresher does not survive being saved and "
             "loaded); start a new one");
  }
  return static_cast<Handle*>(R_ExternalPtrAddr(pointer));
}

// A fault found in one chunk: its status's name (none when there is no fault) and the tick's
// position in the series (from 0).
struct Found {
  const char* status = nullptr;
  std::int64_t position = -1;
};

// Checks `length` ticks that follow `ticks` earlier ones, the last of which is `last`. `missing`
// tells R's NA of integer storages; NaN is a fault of doubles only.
template <class T, class Missing>
Found check(const T* chunk, R_xlen_t length, std::int64_t ticks, T last, Missing missing) {
  constexpr auto most = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max());
  if (length > most - ticks) {
    return {zelv_r::status_name(ZELV_ENGINE_TOO_LONG), -1};
  }
  for (R_xlen_t i = 0; i < length; ++i) {
    const T tick = chunk[i];
    const std::int64_t position = ticks + i;
    if (missing(tick)) {
      return {zelv_r::missing_status, position};
    }
    if constexpr (std::is_floating_point_v<T>) {
      if (std::isnan(tick)) {
        return {zelv_r::status_name(ZELV_ENGINE_NOT_A_NUMBER), position};
      }
    }
    if (position > 0 && tick < last) {
      return {zelv_r::status_name(ZELV_ENGINE_NOT_ASCENDING), position};
    }
    last = tick;
  }
  return {};
}

Found check_chunk(const Handle& handle, std::size_t s, SEXP chunk) {
  const std::int64_t ticks = handle.ticks[s];
  switch (handle.storage) {
  case ZELV_ENGINE_STAMPS_INT32:
    return check(INTEGER(chunk), XLENGTH(chunk), ticks, static_cast<int>(handle.last_integer[s]),
                 [](int tick) { return tick == NA_INTEGER; });
  case ZELV_ENGINE_STAMPS_INT64:
    // integer64 keeps its NA as the smallest 64-bit integer.
    return check(reinterpret_cast<const std::int64_t*>(REAL(chunk)), XLENGTH(chunk), ticks,
                 handle.last_integer[s], [](std::int64_t tick) {
                   return tick == std::numeric_limits<std::int64_t>::min();
                 });
  default:
    return check(REAL(chunk), XLENGTH(chunk), ticks, handle.last_double[s],
                 [](double) { return false; });
  }
}

void keep_last(Handle& handle, std::size_t s, SEXP chunk) {
  const R_xlen_t length = XLENGTH(chunk);
  handle.ticks[s] += length;
  switch (handle.storage) {
  case ZELV_ENGINE_STAMPS_INT32:
    handle.last_integer[s] = INTEGER(chunk)[length - 1];
    break;
  case ZELV_ENGINE_STAMPS_INT64:
    handle.last_integer[s] = reinterpret_cast<const std::int64_t*>(REAL(chunk))[length - 1];
    break;
  default:
    handle.last_double[s] = REAL(chunk)[length - 1];
  }
}

// The series index of element i of `series` (0-based), checked against the state.
std::size_t series_at(const Handle& handle, SEXP series, R_xlen_t i) {
  const int s = INTEGER(series)[i];
  if (s < 0 || static_cast<std::size_t>(s) >= handle.ticks.size()) {
    Rf_error("series index %d is out of range", s + 1);
  }
  return static_cast<std::size_t>(s);
}

} // namespace

// zelv_r_refresher_create(nseries, storage): an external pointer to a new state.
extern "C" SEXP zelv_r_refresher_create(SEXP nseries, SEXP storage_code) {
  const int n = Rf_asInteger(nseries);
  const int storage = Rf_asInteger(storage_code);
  if (n < 1 || n == NA_INTEGER) {
    Rf_error("a refresher needs at least one series");
  }
  Handle* handle = nullptr;
  int status = ZELV_ENGINE_NO_MEMORY;
  try {
    handle =
        new Handle(storage, static_cast<std::size_t>(n)); // NOLINT(cppcoreguidelines-owning-memory)
    status = zelv_engine_refresher_create(storage, n, &handle->state);
  } catch (const std::bad_alloc&) {
    status = ZELV_ENGINE_NO_MEMORY;
  }
  if (status != ZELV_ENGINE_OK) {
    delete handle; // NOLINT(cppcoreguidelines-owning-memory)
    Rf_error("cannot start a refresher of %d series (%s)", n, zelv_r::status_name(status));
  }
  SEXP pointer = PROTECT(R_MakeExternalPtr(handle, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(pointer, free_handle, TRUE);
  UNPROTECT(1);
  return pointer;
}

// zelv_r_refresher_push(handle, series, chunks): appends chunks[[i]] to series series[i] (from
// 0), every chunk stored as the state's storage and holding a tick. NULL, or the first fault,
// and then nothing is kept.
extern "C" SEXP zelv_r_refresher_push(SEXP pointer, SEXP series, SEXP chunks) {
  Handle* handle = handle_of(pointer);
  const R_xlen_t count = XLENGTH(chunks);
  if (TYPEOF(series) != INTSXP || XLENGTH(series) != count) {
    Rf_error("one series index per chunk is needed");
  }
  const SEXPTYPE type = zelv_r::type_of(handle->storage);
  for (R_xlen_t i = 0; i < count; ++i) {
    const std::size_t s = series_at(*handle, series, i);
    SEXP chunk = VECTOR_ELT(chunks, i);
    if (TYPEOF(chunk) != type || XLENGTH(chunk) == 0) {
      Rf_error("chunk %lld is not a non-empty %s vector", static_cast<long long>(i) + 1,
               Rf_type2char(type));
    }
    if (const Found found = check_chunk(*handle, s, chunk); found.status != nullptr) {
      return zelv_r::fault(found.status, static_cast<std::int64_t>(s), found.position);
    }
  }
  for (R_xlen_t i = 0; i < count; ++i) {
    const std::size_t s = series_at(*handle, series, i);
    SEXP chunk = VECTOR_ELT(chunks, i);
    zelv_engine_where where = {-1, -1};
    const int status = zelv_engine_refresher_push(handle->state, static_cast<std::int64_t>(s),
                                                  zelv_r::data_of(chunk), XLENGTH(chunk), &where);
    if (status != ZELV_ENGINE_OK) {
      // Only memory can fail after the checks above; the chunks before this one are kept.
      return zelv_r::fault(zelv_r::status_name(status), static_cast<std::int64_t>(s),
                           where.position);
    }
    keep_last(*handle, s, chunk);
  }
  return R_NilValue;
}

// zelv_r_refresher_finish(handle, series): declares that the series series[i] (from 0), or every
// series when `series` is NULL, have no more ticks. NULL, or the fault of a series that never had
// a tick, and then no series is finished.
extern "C" SEXP zelv_r_refresher_finish(SEXP pointer, SEXP series) {
  Handle* handle = handle_of(pointer);
  if (series == R_NilValue) {
    zelv_engine_where where = {-1, -1};
    const int status = zelv_engine_refresher_finish(handle->state, &where);
    return status == ZELV_ENGINE_OK ? R_NilValue
                                    : zelv_r::fault(zelv_r::status_name(status), where.series, -1);
  }
  if (TYPEOF(series) != INTSXP) {
    Rf_error("series must be integer indexes");
  }
  for (R_xlen_t i = 0; i < XLENGTH(series); ++i) {
    const std::size_t s = series_at(*handle, series, i);
    if (handle->ticks[s] == 0) {
      return zelv_r::fault(zelv_r::status_name(ZELV_ENGINE_EMPTY_SERIES),
                           static_cast<std::int64_t>(s), -1);
    }
  }
  for (R_xlen_t i = 0; i < XLENGTH(series); ++i) {
    const std::size_t s = series_at(*handle, series, i);
    if (const int status =
            zelv_engine_refresher_finish_series(handle->state, static_cast<std::int64_t>(s));
        status != ZELV_ENGINE_OK) {
      return zelv_r::fault(zelv_r::status_name(status), static_cast<std::int64_t>(s), -1);
    }
  }
  return R_NilValue;
}

// zelv_r_refresher_take(handle): list(refresh, counts), the final refresh points not taken yet:
// their times in the state's storage and an integer matrix of counts, one row per point and one
// column per series, each counted from the series' first tick.
extern "C" SEXP zelv_r_refresher_take(SEXP pointer) {
  Handle* handle = handle_of(pointer);
  std::int64_t ready = 0;
  zelv_engine_refresher_ready(handle->state, &ready);
  const auto n = static_cast<R_xlen_t>(handle->ticks.size());
  if (ready > std::numeric_limits<R_xlen_t>::max() / n || ready > INT32_MAX) {
    Rf_error("too many refresh points to take at once");
  }
  const auto rows = static_cast<R_xlen_t>(ready);
  SEXP refresh = PROTECT(Rf_allocVector(zelv_r::type_of(handle->storage), rows));
  SEXP counts = PROTECT(Rf_allocMatrix(INTSXP, static_cast<int>(rows), static_cast<int>(n)));
  std::int64_t taken = 0;
  zelv_engine_refresher_take(handle->state, ready, zelv_r::data_of(refresh), INTEGER(counts),
                             &taken);
  std::array<const char*, 3> names = {"refresh", "counts", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names.data()));
  SET_VECTOR_ELT(out, 0, refresh);
  SET_VECTOR_ELT(out, 1, counts);
  UNPROTECT(3);
  return out;
}
