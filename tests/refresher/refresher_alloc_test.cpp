// zelv::Refresher when memory runs out: every allocation of a call in turn is made to fail (this
// program's operator new throws std::bad_alloc on the n-th allocation after it is armed), and
// each failed call must leave the state as it was and usable, so that calling again, with memory,
// goes on to exactly the batch result. Its own program, since it replaces operator new.
#include "../sample/sample_harness.hpp"

#include "zelv.hpp"
#include "zelv_engine_refresher.h"
#include "zelv_refresher.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

namespace {

// The allocations still to succeed before one fails; negative: none fails.
thread_local std::int64_t allocations_left = -1;

} // namespace

void* operator new(std::size_t size) {
  if (allocations_left == 0) {
    throw std::bad_alloc();
  }
  if (allocations_left > 0) {
    --allocations_left;
  }
  void* block = std::malloc(size == 0 ? 1 : size); // NOLINT(cppcoreguidelines-no-malloc)
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

// Not inlined, so that the compiler does not see free() given memory of operator new.
[[gnu::noinline]] void operator delete(void* block) noexcept {
  std::free(block); // NOLINT(cppcoreguidelines-no-malloc)
}

[[gnu::noinline]] void operator delete(void* block, std::size_t /*size*/) noexcept {
  std::free(block); // NOLINT(cppcoreguidelines-no-malloc)
}

namespace {

using random_layout::Rng;
using sample_harness::SeriesList;
using Refresher = zelv::Refresher<std::int64_t>;
using Rows = zelv::BasicRefreshPoints<std::int64_t>;

// What a call may change that can be seen from outside.
struct Seen {
  std::vector<std::int64_t> ticks;
  std::vector<bool> finished;
  std::size_t buffered;
  std::size_t ready;
  bool done;

  explicit Seen(const Refresher& refresher)
      : buffered(refresher.buffered()), ready(refresher.ready()), done(refresher.done()) {
    for (std::size_t s = 0; s < refresher.nseries(); ++s) {
      ticks.push_back(refresher.ticks(s));
      finished.push_back(refresher.finished(s));
    }
  }

  bool operator==(const Seen&) const = default;
};

// Runs `call` with its first allocation failing, then its second, and so on, until it gets
// through; after each failure the refresher and the gathered rows must be as they were.
template <class Call>
void until_it_gets_through(const std::string& context, Refresher& refresher, Rows& rows,
                           Call call) {
  for (std::int64_t fail_at = 0;; ++fail_at) {
    const Seen before(refresher);
    const Rows rows_before = rows;
    allocations_left = fail_at;
    try {
      call();
      allocations_left = -1;
      return;
    } catch (const std::bad_alloc&) {
      allocations_left = -1;
    } catch (...) {
      allocations_left = -1; // so that the test can report it
      throw;
    }
    ASSERT_TRUE(Seen(refresher) == before) << context << ", allocation " << fail_at << " failed";
    ASSERT_EQ(rows.times, rows_before.times) << context << ", allocation " << fail_at;
    ASSERT_EQ(rows.counts, rows_before.counts) << context << ", allocation " << fail_at;
  }
}

TEST(RefresherOutOfMemory, EveryFailedAllocationLeavesTheStateAsItWas) {
  for (std::uint64_t index = 0; index < 150; ++index) {
    const std::uint64_t seed = random_layout::case_seed(23101 + index);
    Rng rng(seed);
    sample_harness::StampMaker maker{&rng};
    const SeriesList<std::int64_t> series = sample_harness::random_series<std::int64_t>(
        rng, 5, rng.chance(50) ? 20 : 200, [&](int kind) { return maker.int64_stamp(kind); }, 0);
    const Rows batch = zelv::refresh_points(series);
    const std::string context = "seed " + std::to_string(seed);
    Refresher refresher(series.size());
    Rows rows;
    std::vector<std::size_t> fed(series.size(), 0);
    for (;;) {
      std::vector<std::size_t> open;
      for (std::size_t s = 0; s < series.size(); ++s) {
        if (fed[s] < series[s].size()) {
          open.push_back(s);
        }
      }
      if (open.empty()) {
        break;
      }
      const std::size_t s = open[static_cast<std::size_t>(
          rng.between(0, static_cast<std::int64_t>(open.size()) - 1))];
      const auto count =
          std::min(series[s].size() - fed[s],
                   static_cast<std::size_t>(rng.between(1, rng.chance(50) ? 3 : 60)));
      const std::span<const std::int64_t> chunk = std::span(series[s]).subspan(fed[s], count);
      until_it_gets_through(context + ", a push", refresher, rows,
                            [&] { refresher.push(s, chunk); });
      fed[s] += count;
      if (fed[s] == series[s].size() && rng.chance(30)) {
        until_it_gets_through(context + ", the end of a series", refresher, rows,
                              [&] { refresher.finish_series(s); });
      }
      if (rng.chance(40)) {
        until_it_gets_through(context + ", a take", refresher, rows, [&] { refresher.take(rows); });
      }
      if (testing::Test::HasFatalFailure()) {
        return;
      }
    }
    // The end: every series finished at once, its rows handed back (finish()), or one by one.
    if (rng.chance(50)) {
      Rows rest;
      until_it_gets_through(context + ", finish()", refresher, rows,
                            [&] { rest = refresher.finish(); });
      rows.times.insert(rows.times.end(), rest.times.begin(), rest.times.end());
      rows.counts.insert(rows.counts.end(), rest.counts.begin(), rest.counts.end());
      rows.nseries = rest.nseries;
    } else {
      for (std::size_t s = 0; s < series.size(); ++s) {
        until_it_gets_through(context + ", the end", refresher, rows,
                              [&] { refresher.finish_series(s); });
      }
    }
    if (testing::Test::HasFatalFailure()) {
      return;
    }
    until_it_gets_through(context + ", the last take", refresher, rows,
                          [&] { refresher.take(rows); });
    ASSERT_EQ(rows.times, batch.times) << context;
    ASSERT_EQ(rows.counts, batch.counts) << context;
  }
}

// The engine's C entry, whose finish ends every series at once, as a host calls it: two series
// of one tick, their point taken, then finish with each of its allocations failing in turn. A
// failure must finish no series (a series left finished would turn down its next chunk), and
// the state must go on to the batch result. The shared library's allocations go through this
// program's operator new, as ELF binds them.
TEST(RefresherOutOfMemory, TheCEntryFinishesEverySeriesOrNone) {
#if defined(_WIN32)
  // The engine DLL carries its own C++ runtime: this program's operator new is not its.
  GTEST_SKIP() << "the engine's allocations do not go through this program's operator new";
#endif
  const std::int64_t one = 1;
  const std::int64_t two = 2;
  std::int64_t fail_at = 0;
  for (;; ++fail_at) {
    const std::string context = "allocation " + std::to_string(fail_at) + " failed";
    zelv_engine_refresher* state = nullptr;
    ASSERT_EQ(zelv_engine_refresher_create(ZELV_ENGINE_STAMPS_INT64, 2, &state), ZELV_ENGINE_OK);
    const std::unique_ptr<zelv_engine_refresher, decltype(&zelv_engine_refresher_destroy)> owned(
        state, &zelv_engine_refresher_destroy);
    ASSERT_EQ(zelv_engine_refresher_push(state, 0, &one, 1, nullptr), ZELV_ENGINE_OK);
    ASSERT_EQ(zelv_engine_refresher_push(state, 1, &one, 1, nullptr), ZELV_ENGINE_OK);
    std::int64_t npoints = 0;
    ASSERT_EQ(zelv_engine_refresher_ready(state, &npoints), ZELV_ENGINE_OK);
    ASSERT_EQ(npoints, 0);
    allocations_left = fail_at;
    const int status = zelv_engine_refresher_finish(state, nullptr);
    allocations_left = -1;
    if (status == ZELV_ENGINE_OK) {
      break;
    }
    ASSERT_EQ(status, ZELV_ENGINE_NO_MEMORY) << context;
    ASSERT_EQ(zelv_engine_refresher_ready(state, &npoints), ZELV_ENGINE_OK);
    EXPECT_EQ(npoints, 0) << context;
    // Neither series is finished: both take a tick more, and the result is the batch's.
    ASSERT_EQ(zelv_engine_refresher_push(state, 0, &two, 1, nullptr), ZELV_ENGINE_OK) << context;
    ASSERT_EQ(zelv_engine_refresher_push(state, 1, &two, 1, nullptr), ZELV_ENGINE_OK) << context;
    ASSERT_EQ(zelv_engine_refresher_finish(state, nullptr), ZELV_ENGINE_OK) << context;
    std::int64_t refresh[3] = {};
    std::int32_t counts[6] = {};
    ASSERT_EQ(zelv_engine_refresher_take(state, 3, refresh, counts, &npoints), ZELV_ENGINE_OK);
    ASSERT_EQ(npoints, 2) << context;
    EXPECT_EQ(refresh[0], 1) << context;
    EXPECT_EQ(refresh[1], 2) << context;
    EXPECT_EQ(counts[0], 1) << context; // series 0 at points 0 and 1
    EXPECT_EQ(counts[1], 2) << context;
    EXPECT_EQ(counts[3], 1) << context; // series 1
    EXPECT_EQ(counts[4], 2) << context;
  }
  EXPECT_GT(fail_at, 0) << "finish allocated nothing: no failure was tried";
}

} // namespace
