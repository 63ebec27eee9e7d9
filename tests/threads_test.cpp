// Concurrent calls: many threads call both functions at once on the same inputs, each with outputs
// of its own, and every result equals the one a single thread got (or, for outputs that lie next
// to each other, the reference).
#include "harness.hpp"
#include "random_layout.hpp"
#include "zelv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

// Rounds of calls per thread on the shared inputs. A plain build sees a stray write only when
// calls really overlap, so it repeats them forty times. What the checking builds add does not
// hang on timing, so two rounds give it at a twentieth of the cost: ThreadSanitizer reports any
// two accesses of one cell from different threads that nothing orders, whether or not they
// happened at the same moment; AddressSanitizer checks every access of every call; valgrind runs
// one thread at a time. Each is many times slower per call; their runs set
// ZELV_TEST_THREAD_ROUNDS=2 (the tsan and asan test presets, the memcheck tests).
int shared_input_rounds() {
  const char* text = std::getenv("ZELV_TEST_THREAD_ROUNDS");
  return text != nullptr ? std::max(1, std::stoi(text)) : 40;
}

struct Call {
  harness::Layout layout;
  std::int32_t limit;
  harness::Sampling expected;
  std::int32_t expected_count;
};

// Calls the library with plain vectors, as a host would.
harness::Sampling sample(const harness::Layout& layout) {
  const std::int32_t nseries = layout.nseries();
  const std::int32_t maxpoints = layout.shortest();
  harness::Sampling result;
  result.refresh.assign(static_cast<std::size_t>(maxpoints), harness::sentinel);
  result.positions.assign(static_cast<std::size_t>(nseries) * static_cast<std::size_t>(maxpoints),
                          harness::sentinel);
  refreshpoints(layout.times.data(), layout.starts.data(), result.refresh.data(), &nseries,
                &result.npoints, result.positions.data(), &maxpoints);
  return result;
}

// Runs work(t) on `threads` threads, all released at once so that their calls overlap.
template <typename Work>
void run_at_once(int threads, const Work& work) {
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      while (!go.load()) {
        std::this_thread::yield();
      }
      work(t);
    });
  }
  go.store(true);
  for (std::thread& worker : workers) {
    worker.join();
  }
}

TEST(Threads, ConcurrentCallsOnSharedInputsAgree) {
  // Long series, so that calls last long enough to overlap; every number of series from 1 to 12,
  // so every way of sampling runs in every thread.
  std::vector<Call> calls;
  for (std::uint64_t i = 0; i < 64; ++i) {
    random_layout::Rng rng(random_layout::case_seed(400000 + i));
    harness::Layout layout =
        random_layout::layout(rng, {.max_series = 12, .max_length = 20000, .max_offset = 10},
                              static_cast<std::int32_t>(1 + (i % 12)));
    const std::int32_t limit = random_layout::limit(rng, layout);
    harness::Sampling expected = sample(layout);
    const std::int32_t count =
        nsmaller(layout.times.data(), layout.starts.data(), 0, layout.nseries(), limit);
    calls.push_back({std::move(layout), limit, std::move(expected), count});
  }

  constexpr int threads = 16;
  const int rounds = shared_input_rounds();
  std::atomic<int> mismatches{0};
  run_at_once(threads, [&](int t) {
    for (int round = 0; round < rounds; ++round) {
      // Each thread walks the calls from its own place, so different calls overlap in time.
      for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call& call = calls[(i + static_cast<std::size_t>(t) * 7) % calls.size()];
        const harness::Layout& layout = call.layout;
        if (sample(layout) != call.expected ||
            nsmaller(layout.times.data(), layout.starts.data(), 0, layout.nseries(), call.limit) !=
                call.expected_count) {
          mismatches.fetch_add(1);
        }
      }
    }
  });
  EXPECT_EQ(mismatches.load(), 0);
}

// One thread's outputs inside the block that all threads share.
struct Slot {
  harness::Layout layout;
  std::int32_t maxpoints;
  std::size_t begin; // npoints, then maxpoints refresh times, then nseries * maxpoints counts
  harness::Sampling expected;
};

// All threads' outputs lie back to back in one shared block, one call's last cell next to the
// next call's first, and some calls get too few rows, so their results are cut short. A write
// one cell outside a call's own outputs lands in a neighbour's: the neighbour sees a wrong
// result, and ThreadSanitizer a race.
TEST(Threads, ConcurrentCallsWriteOnlyTheirOwnAdjacentOutputs) {
  constexpr int threads = 16;
  constexpr int rounds = 200;
  std::vector<Slot> slots;
  std::size_t cells = 0;
  for (std::uint64_t t = 0; t < threads; ++t) {
    random_layout::Rng rng(random_layout::case_seed(410000 + t));
    harness::Layout layout =
        random_layout::layout(rng, {.max_series = 12, .max_length = 2000, .max_offset = 10},
                              static_cast<std::int32_t>(1 + (t % 12)));
    const std::int32_t shortest = layout.shortest();
    const std::int32_t maxpoints =
        rng.chance(50) ? shortest : static_cast<std::int32_t>(rng.between(1, shortest));
    harness::Sampling expected = harness::expected_sampling(layout, maxpoints);
    const std::size_t size = 1 + expected.refresh.size() + expected.positions.size();
    slots.push_back({std::move(layout), maxpoints, cells, std::move(expected)});
    cells += size;
  }
  std::vector<std::int32_t> block(cells, harness::sentinel);

  std::atomic<int> mismatches{0};
  run_at_once(threads, [&](int t) {
    const Slot& slot = slots[static_cast<std::size_t>(t)];
    const harness::Layout& layout = slot.layout;
    const std::int32_t nseries = layout.nseries();
    const std::size_t size = 1 + slot.expected.refresh.size() + slot.expected.positions.size();
    const auto own = std::span(block).subspan(slot.begin, size);
    std::int32_t* const npoints = own.data();
    std::int32_t* const refresh = npoints + 1;
    std::int32_t* const positions = refresh + slot.expected.refresh.size();
    for (int round = 0; round < rounds; ++round) {
      std::fill(own.begin(), own.end(), harness::sentinel);
      refreshpoints(layout.times.data(), layout.starts.data(), refresh, &nseries, npoints,
                    positions, &slot.maxpoints);
      const harness::Sampling got{
          *npoints, {refresh, positions}, {positions, own.data() + own.size()}};
      const auto s = static_cast<std::int32_t>(static_cast<std::size_t>(round) %
                                               static_cast<std::size_t>(nseries));
      if (got != slot.expected ||
          nsmaller(layout.times.data(), layout.starts.data(), s, s + 1, *refresh) !=
              slot.expected.positions[static_cast<std::size_t>(s) *
                                      static_cast<std::size_t>(slot.maxpoints)]) {
        mismatches.fetch_add(1);
      }
    }
  });
  EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
