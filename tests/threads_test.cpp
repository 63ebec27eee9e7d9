// Concurrent calls: many threads call both functions at once on the same inputs, each with outputs
// of its own, and every result equals the one a single thread got.
#include "harness.hpp"
#include "random_layout.hpp"
#include "zelv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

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

TEST(Threads, ConcurrentCallsOnSharedInputsAgree) {
  // Long series, so that calls last long enough to overlap.
  std::vector<Call> calls;
  for (std::uint64_t i = 0; i < 64; ++i) {
    random_layout::Rng rng(random_layout::case_seed(400000 + i));
    harness::Layout layout =
        random_layout::layout(rng, {.max_series = 8, .max_length = 20000, .max_offset = 10});
    const std::int32_t limit = random_layout::limit(rng, layout);
    harness::Sampling expected = sample(layout);
    const std::int32_t count =
        nsmaller(layout.times.data(), layout.starts.data(), 0, layout.nseries(), limit);
    calls.push_back({std::move(layout), limit, std::move(expected), count});
  }

  constexpr int threads = 16;
  constexpr int rounds = 40;
  std::atomic<int> mismatches{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      while (!go.load()) {
        std::this_thread::yield();
      }
      for (int round = 0; round < rounds; ++round) {
        // Each thread walks the calls from its own place, so different calls overlap in time.
        for (std::size_t i = 0; i < calls.size(); ++i) {
          const Call& call = calls[(i + static_cast<std::size_t>(t) * 7) % calls.size()];
          const harness::Layout& layout = call.layout;
          if (sample(layout) != call.expected ||
              nsmaller(layout.times.data(), layout.starts.data(), 0, layout.nseries(),
                       call.limit) != call.expected_count) {
            mismatches.fetch_add(1);
          }
        }
      }
    });
  }
  go.store(true);
  for (std::thread& worker : workers) {
    worker.join();
  }
  EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
