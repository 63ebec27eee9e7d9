// The engine's C entry for sampling that resumes: zelv::Refresher behind an opaque handle, one
// instantiation per stamp kind, with faults as status codes instead of exceptions.
#include "zelv_engine_refresher.h"

#include "zelv_refresher.hpp"

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

// The handle: the state of one stamp type, behind the calls every type answers alike.
struct zelv_engine_refresher {
  zelv_engine_refresher() = default;
  // Copying and moving are off because the caller holds a raw pointer to this object: it keeps one
  // address and one owner until zelv_engine_refresher_destroy.
  zelv_engine_refresher(const zelv_engine_refresher&) = delete;
  zelv_engine_refresher& operator=(const zelv_engine_refresher&) = delete;
  zelv_engine_refresher(zelv_engine_refresher&&) = delete;
  zelv_engine_refresher& operator=(zelv_engine_refresher&&) = delete;
  // Virtual because destroy deletes through this base pointer, and the refresher and rows held by
  // Typed<T> must be released with it.
  virtual ~zelv_engine_refresher() = default;

  [[nodiscard]] virtual std::int64_t nseries() const noexcept = 0;
  // Precondition for push and finish_series: s lies in 0 to nseries() - 1. The implementations
  // cast it to size_t without a test, so a negative s would turn into a huge index; the C entries
  // check it with in_range first.
  virtual int push(std::int64_t s, const void* ticks, std::int64_t length,
                   zelv_engine_where* where) noexcept = 0;
  virtual int finish_series(std::int64_t s) noexcept = 0;
  virtual int finish(zelv_engine_where* where) noexcept = 0;
  [[nodiscard]] virtual std::int64_t ready() const noexcept = 0;
  virtual std::int64_t take(std::int64_t maxpoints, void* refresh,
                            std::int32_t* counts) noexcept = 0;
};

namespace {

// Final rows pass through two stages: refresher_ produces them in batches, and rows_ holds the
// last batch while take() hands it out in pieces of whatever size the caller asks for.
template <class T>
class Typed final : public zelv_engine_refresher {
public:
  explicit Typed(std::size_t nseries) : refresher_(nseries) { rows_.nseries = nseries; }

  [[nodiscard]] std::int64_t nseries() const noexcept override {
    return static_cast<std::int64_t>(refresher_.nseries());
  }

  int push(std::int64_t s, const void* ticks, std::int64_t length,
           zelv_engine_where* where) noexcept override {
    // Runs before the cast to size_t below, where a negative length would become an enormous span.
    // A null pointer is accepted when length is 0.
    if (length < 0 || (length > 0 && ticks == nullptr)) {
      return ZELV_ENGINE_BAD_ARGUMENT;
    }
    const auto series = static_cast<std::size_t>(s);
    // Only a chunk that holds ticks is refused here; an empty one for a finished series goes on to
    // refresher_.push.
    if (length > 0 && refresher_.finished(series)) {
      return ZELV_ENGINE_BAD_ARGUMENT;
    }
    const std::span<const T> chunk(static_cast<const T*>(ticks), static_cast<std::size_t>(length));
    try {
      // This method is noexcept, so an exception that got past the handlers would end the process;
      // each one becomes a status code instead.
      refresher_.push(series, chunk);
    } catch (const std::bad_alloc&) {
      return ZELV_ENGINE_NO_MEMORY;
    } catch (...) {
      // push() throws nothing else for a series and chunk that pass the argument checks above: a
      // chunk at fault, refused whole, the state as before. Only now is it read a second time, by
      // the check that says where.
      const zelv::Outcome outcome = refresher_.check(series, chunk);
      // The check found nothing to locate, so there is no position to report: the generic code is
      // returned and where keeps the -1 and -1 set by the C entry.
      if (outcome.status == zelv::Status::ok) {
        return ZELV_ENGINE_BAD_ARGUMENT;
      }
      if (where != nullptr) {
        *where = {outcome.series, outcome.position};
      }
      // The cast relies on zelv::Status using the same numbers as the ZELV_ENGINE codes.
      return static_cast<int>(outcome.status);
    }
    return ZELV_ENGINE_OK;
  }

  int finish_series(std::int64_t s) noexcept override {
    const auto series = static_cast<std::size_t>(s);
    if (refresher_.ticks(series) == 0) {
      return ZELV_ENGINE_EMPTY_SERIES;
    }
    try {
      refresher_.finish_series(series);
    } catch (const std::bad_alloc&) {
      return ZELV_ENGINE_NO_MEMORY;
    } catch (...) { // the checks above leave nothing else to throw
      return ZELV_ENGINE_BAD_ARGUMENT;
    }
    return ZELV_ENGINE_OK;
  }

  int finish(zelv_engine_where* where) noexcept override {
    // Every series is tested before any is finished, so one empty series leaves them all open. The
    // lowest-numbered empty one is reported, with position -1 because no tick is at fault.
    for (std::size_t s = 0; s < refresher_.nseries(); ++s) {
      if (refresher_.ticks(s) == 0) {
        if (where != nullptr) {
          *where = {static_cast<std::int64_t>(s), -1};
        }
        return ZELV_ENGINE_EMPTY_SERIES;
      }
    }
    try {
      refresher_.finish_every_series();
    } catch (const std::bad_alloc&) {
      return ZELV_ENGINE_NO_MEMORY;
    } catch (...) { // the check above leaves nothing else to throw
      return ZELV_ENGINE_BAD_ARGUMENT;
    }
    return ZELV_ENGINE_OK;
  }

  [[nodiscard]] std::int64_t ready() const noexcept override {
    // Counts both stages. With 10 rows buffered, 4 of them handed out and 3 more ready in the
    // refresher, the result is 10 - 4 + 3 = 9. The subtraction cannot wrap, since handed_ stops at
    // rows_.size().
    return static_cast<std::int64_t>(rows_.size() - handed_ + refresher_.ready());
  }

  // Copies rows out of rows_, refilled from the refresher when it runs out: nothing here
  // allocates, so no row is ever lost.
  std::int64_t take(std::int64_t maxpoints, void* refresh, std::int32_t* counts) noexcept override {
    const std::size_t n = refresher_.nseries();
    auto* times = static_cast<T*>(refresh);
    std::int64_t written = 0;
    while (written < maxpoints) {
      // Refilling replaces rows_, so it must wait until each buffered row has been handed out. An
      // empty refill ends the loop with fewer than maxpoints rows.
      if (handed_ == rows_.size()) {
        rows_ = refresher_.take();
        handed_ = 0;
        if (rows_.size() == 0) {
          break;
        }
      }
      times[written] = rows_.times[handed_];
      for (std::size_t s = 0; s < n; ++s) {
        // Turns the row-by-row buffer into the caller's series-by-series layout, whose stride is
        // maxpoints, not the number of rows written. With n = 3, maxpoints = 100, handed_ = 2,
        // written = 5 and s = 1, buffer cell 7 goes to counts[105].
        counts[(static_cast<std::int64_t>(s) * maxpoints) + written] =
            rows_.counts[(handed_ * n) + s];
      }
      ++handed_;
      ++written;
    }
    return written;
  }

private:
  zelv::Refresher<T> refresher_;
  zelv::BasicRefreshPoints<T> rows_; // final rows taken from the refresher, from handed_ on
  std::size_t handed_ = 0;           // not yet handed to the caller
};

// Ownership of the new object passes to the caller as a raw pointer; what the constructor throws
// is left to zelv_engine_refresher_create to catch.
template <class T>
zelv_engine_refresher* make(std::int64_t nseries) {
  return new Typed<T>(static_cast<std::size_t>(nseries)); // NOLINT(cppcoreguidelines-owning-memory)
}

// Dereferences state, so callers test it for null first, in the same condition.
bool in_range(const zelv_engine_refresher* state, std::int64_t s) {
  return s >= 0 && s < state->nseries();
}

} // namespace

extern "C" {

ZELV_ENGINE_API int zelv_engine_refresher_create(int kind, int64_t nseries,
                                                 zelv_engine_refresher** state) {
  if (state == nullptr) {
    return ZELV_ENGINE_BAD_ARGUMENT;
  }
  *state = nullptr;
  // Tested before kind, so a call with both at fault gets ZELV_ENGINE_NO_SERIES.
  if (nseries < 1) {
    return ZELV_ENGINE_NO_SERIES;
  }
  try {
    switch (kind) {
// Expands to one case per entry of ZELV_STAMP_KINDS, each choosing the Typed instantiation for
// that stamp type. If make throws, the assignment does not happen and *state stays null.
#define ZELV_ENGINE_MAKE_KIND(NAME, name, number, type)                                            \
  case ZELV_ENGINE_STAMPS_##NAME:                                                                  \
    *state = make<type>(nseries);                                                                  \
    return ZELV_ENGINE_OK;
      ZELV_STAMP_KINDS(ZELV_ENGINE_MAKE_KIND)
#undef ZELV_ENGINE_MAKE_KIND
    default:
      return ZELV_ENGINE_BAD_ARGUMENT;
    }
  } catch (const std::bad_alloc&) {
    // A standard container asked for more elements than it can ever hold throws length_error
    // instead of bad_alloc, so both are reported as lack of memory.
    return ZELV_ENGINE_NO_MEMORY;
  } catch (const std::length_error&) {
    return ZELV_ENGINE_NO_MEMORY;
  }
}

ZELV_ENGINE_API int zelv_engine_refresher_push(zelv_engine_refresher* state, int64_t series,
                                               const void* ticks, int64_t length,
                                               zelv_engine_where* where) {
  if (where != nullptr) {
    *where = {-1, -1};
  }
  if (state == nullptr || !in_range(state, series)) {
    return ZELV_ENGINE_BAD_ARGUMENT;
  }
  return state->push(series, ticks, length, where);
}

ZELV_ENGINE_API int zelv_engine_refresher_finish_series(zelv_engine_refresher* state,
                                                        int64_t series) {
  if (state == nullptr || !in_range(state, series)) {
    return ZELV_ENGINE_BAD_ARGUMENT;
  }
  return state->finish_series(series);
}

ZELV_ENGINE_API int zelv_engine_refresher_finish(zelv_engine_refresher* state,
                                                 zelv_engine_where* where) {
  if (where != nullptr) {
    *where = {-1, -1};
  }
  if (state == nullptr) {
    return ZELV_ENGINE_BAD_ARGUMENT;
  }
  return state->finish(where);
}

ZELV_ENGINE_API int zelv_engine_refresher_ready(const zelv_engine_refresher* state,
                                                int64_t* npoints) {
  if (state == nullptr || npoints == nullptr) {
    return ZELV_ENGINE_BAD_ARGUMENT;
  }
  *npoints = state->ready();
  return ZELV_ENGINE_OK;
}

ZELV_ENGINE_API int zelv_engine_refresher_take(zelv_engine_refresher* state, int64_t maxpoints,
                                               void* refresh, int32_t* counts, int64_t* npoints) {
  if (npoints != nullptr) {
    *npoints = 0;
  }
  // The order matters: the null test guards the nseries() call, and create admits no state with
  // fewer than 1 series, so the division is by at least 1. The last bound keeps the index s *
  // maxpoints + written in take() within int64; with 2 series, maxpoints may be at most
  // 4611686018427387903.
  if (state == nullptr || npoints == nullptr || maxpoints < 0 ||
      (maxpoints > 0 && (refresh == nullptr || counts == nullptr)) ||
      maxpoints > INT64_MAX / state->nseries()) {
    return ZELV_ENGINE_BAD_ARGUMENT;
  }
  *npoints = state->take(maxpoints, refresh, counts);
  return ZELV_ENGINE_OK;
}

ZELV_ENGINE_API void zelv_engine_refresher_destroy(zelv_engine_refresher* state) {
  // Deleting a null pointer does nothing, so no test is needed.
  delete state; // NOLINT(cppcoreguidelines-owning-memory)
}

} // extern "C"
