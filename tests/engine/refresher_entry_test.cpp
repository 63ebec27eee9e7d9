// The engine's C entry for sampling that resumes, as a host package calls it: seeded random
// series fed in random chunks through the handle, the rows taken in random portions, held against
// the zelv_engine_* call on the whole series; and every fault as its status code, after which the
// state goes on as if the faulty call had not been made.
#include "../sample/sample_harness.hpp"

#include "zelv_engine.h"
#include "zelv_engine_refresher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using random_layout::Rng;
using sample_harness::SeriesList;

// Lets unique_ptr release the handle through the C entry, also when a failed ASSERT leaves a test
// early.
struct Destroy {
  void operator()(zelv_engine_refresher* state) const { zelv_engine_refresher_destroy(state); }
};
using Handle = std::unique_ptr<zelv_engine_refresher, Destroy>;

// EXPECT is used because an ASSERT can only stand in a function that returns void. The pointer
// starts as null, so a failed create that writes nothing gives an empty Handle.
Handle create(int kind, std::int64_t nseries) {
  zelv_engine_refresher* state = nullptr;
  EXPECT_EQ(zelv_engine_refresher_create(kind, nseries, &state), ZELV_ENGINE_OK);
  return Handle(state);
}

// Rows taken from the handle, row after row.
template <class T>
struct Rows {
  std::vector<T> times;
  // Holds n counts per row, so the count of series s in row k is at k * n + s.
  std::vector<std::int32_t> counts;
};

// Takes every ready row, `portion` at most per call, into `rows`.
template <class T>
void take_all(zelv_engine_refresher* state, std::size_t n, std::int64_t portion, Rows<T>& rows) {
  // Ends on the first call that fills less than a portion. With 4 rows ready and a portion of 2
  // the calls give 2, 2 and 0 rows. The portion must be at least 1, since with 0 no call could
  // come out short.
  for (;;) {
    std::int64_t ready = -1;
    ASSERT_EQ(zelv_engine_refresher_ready(state, &ready), ZELV_ENGINE_OK);
    std::vector<T> refresh(static_cast<std::size_t>(portion));
    std::vector<std::int32_t> counts(static_cast<std::size_t>(portion) * n);
    std::int64_t npoints = -1;
    ASSERT_EQ(zelv_engine_refresher_take(state, portion, refresh.data(), counts.data(), &npoints),
              ZELV_ENGINE_OK);
    // The ready count was read just before the take, so the take has to give exactly that many
    // rows, cut at the portion.
    ASSERT_EQ(npoints, std::min(ready, portion));
    for (std::int64_t k = 0; k < npoints; ++k) {
      rows.times.push_back(refresh[static_cast<std::size_t>(k)]);
      for (std::size_t s = 0; s < n; ++s) {
        // The entry lays counts out series after series, with the room asked for as the stride,
        // even when fewer rows were written. With a portion of 3, row 1 of series 1 is at 1 * 3 +
        // 1 = 4.
        rows.counts.push_back(
            counts[(s * static_cast<std::size_t>(portion)) + static_cast<std::size_t>(k)]);
      }
    }
    if (npoints < portion) {
      return;
    }
  }
}

// Samples each random input twice, in one call and through the handle, and compares the rows.
// Every push is asserted to succeed, so the series drawn here must be free of faults.
template <class T>
void differential(int kind, std::uint64_t salt, int count,
                  T (*draw)(sample_harness::StampMaker&, int)) {
  for (int index = 0; index < count; ++index) {
    const std::uint64_t seed = random_layout::case_seed(salt + static_cast<std::uint64_t>(index));
    Rng rng(seed);
    sample_harness::StampMaker maker{&rng};
    const SeriesList<T> series = sample_harness::random_series<T>(
        rng, 6, rng.chance(60) ? 15 : 120, [&](int k) { return draw(maker, k); }, 0);
    const std::size_t n = series.size();
    // Each refresh point uses up at least one new stamp of every series, so the shortest length is
    // room enough for all rows.
    std::int64_t shortest = std::numeric_limits<std::int64_t>::max();
    for (const std::vector<T>& stamps : series) {
      shortest = std::min(shortest, static_cast<std::int64_t>(stamps.size()));
    }
    const sample_harness::Sampled<T> whole =
        sample_harness::entry_sampling(series, shortest, guarded::Flush::back);
    Rows<T> expected;
    for (std::int64_t k = 0; k < whole.npoints; ++k) {
      expected.times.push_back(whole.refresh[static_cast<std::size_t>(k)]);
      for (std::size_t s = 0; s < n; ++s) {
        expected.counts.push_back(
            whole.counts[(s * static_cast<std::size_t>(shortest)) + static_cast<std::size_t>(k)]);
      }
    }

    const Handle state = create(kind, static_cast<std::int64_t>(n));
    Rows<T> got;
    // Stamps of each series pushed so far, which is also where its next chunk begins.
    std::vector<std::size_t> fed(n, 0);
    const std::int64_t portion = rng.between(1, 5);
    // Goes round until every series is fed in full. A chunk may be empty, and is for a series
    // already used up, so an empty push has to succeed as well.
    for (bool more = true; more;) {
      more = false;
      for (std::size_t s = 0; s < n; ++s) {
        const std::size_t left = series[s].size() - fed[s];
        const auto length =
            std::min(left, static_cast<std::size_t>(rng.between(0, rng.chance(50) ? 2 : 30)));
        zelv_engine_where where{};
        ASSERT_EQ(zelv_engine_refresher_push(state.get(), static_cast<std::int64_t>(s),
                                             series[s].data() + fed[s],
                                             static_cast<std::int64_t>(length), &where),
                  ZELV_ENGINE_OK)
            << "seed " << seed;
        EXPECT_EQ(where.series, -1);
        fed[s] += length;
        more = more || fed[s] < series[s].size();
      }
      // Taking between rounds mixes takes with pushes. Counts must still run from the start of the
      // series, since they are compared with those of the whole call.
      take_all(state.get(), n, portion, got);
    }
    // Some rows can be settled only once the series are known to have ended, because a later stamp
    // at or before the refresh time would raise a count. Hence the second take after finishing.
    ASSERT_EQ(zelv_engine_refresher_finish(state.get(), nullptr), ZELV_ENGINE_OK);
    take_all(state.get(), n, portion, got);
    EXPECT_EQ(got.times, expected.times) << "seed " << seed;
    EXPECT_EQ(got.counts, expected.counts) << "seed " << seed;
  }
}

TEST(RefresherEntry, ChunkedEqualsTheWholeSeries) {
  differential<std::int64_t>(ZELV_ENGINE_STAMPS_INT64, 23101, 150,
                             [](sample_harness::StampMaker& m, int k) { return m.int64_stamp(k); });
  differential<std::uint64_t>(
      ZELV_ENGINE_STAMPS_UINT64, 23102, 100,
      [](sample_harness::StampMaker& m, int k) { return m.uint64_stamp(k); });
  differential<double>(ZELV_ENGINE_STAMPS_DOUBLE, 23103, 150,
                       [](sample_harness::StampMaker& m, int k) { return m.double_stamp(k); });
  differential<std::int32_t>(ZELV_ENGINE_STAMPS_INT32, 23104, 100,
                             [](sample_harness::StampMaker& m, int k) {
                               return static_cast<std::int32_t>(m.int64_stamp(3) * (k + 1));
                             });
}

// One state goes through all the faulty calls, and its final rows show whether any of them left a
// trace.
TEST(RefresherEntry, FaultsAreCodesAndChangeNothing) {
  zelv_engine_refresher* none = nullptr;
  EXPECT_EQ(zelv_engine_refresher_create(ZELV_ENGINE_STAMPS_INT64, 0, &none),
            ZELV_ENGINE_NO_SERIES);
  EXPECT_EQ(none, nullptr);
  // The stamp kinds run from 0 to 3, so 17 names none.
  EXPECT_EQ(zelv_engine_refresher_create(17, 2, &none), ZELV_ENGINE_BAD_ARGUMENT);
  EXPECT_EQ(zelv_engine_refresher_create(ZELV_ENGINE_STAMPS_INT64, 2, nullptr),
            ZELV_ENGINE_BAD_ARGUMENT);
  zelv_engine_refresher_destroy(nullptr);

  const Handle state = create(ZELV_ENGINE_STAMPS_DOUBLE, 2);
  const std::vector<double> first = {1.0, 3.0};
  ASSERT_EQ(zelv_engine_refresher_push(state.get(), 0, first.data(), 2, nullptr), ZELV_ENGINE_OK);

  struct Fault {
    const char* name;
    std::int64_t series;
    std::vector<double> chunk;
    int status;
    zelv_engine_where where;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Positions count from the start of the series, not of the chunk. Series 0 already holds two
  // stamps, so 4.5, at index 2 of its chunk, is reported at 2 + 2 = 4.
  const std::vector<Fault> faults = {
      {"goes back in time", 0, {2.0}, ZELV_ENGINE_NOT_ASCENDING, {0, 2}},
      {"goes back inside the chunk", 0, {4.0, 5.0, 4.5}, ZELV_ENGINE_NOT_ASCENDING, {0, 4}},
      {"a NaN", 1, {0.0, nan}, ZELV_ENGINE_NOT_A_NUMBER, {1, 1}},
      {"series out of range", 2, {1.0}, ZELV_ENGINE_BAD_ARGUMENT, {-1, -1}},
      {"series below 0", -1, {1.0}, ZELV_ENGINE_BAD_ARGUMENT, {-1, -1}},
  };
  for (const Fault& fault : faults) {
    // Starts from values no row expects, so a -1 shows that the entry wrote it.
    zelv_engine_where where{7, 7};
    EXPECT_EQ(zelv_engine_refresher_push(state.get(), fault.series, fault.chunk.data(),
                                         static_cast<std::int64_t>(fault.chunk.size()), &where),
              fault.status)
        << fault.name;
    EXPECT_EQ(where.series, fault.where.series) << fault.name;
    EXPECT_EQ(where.position, fault.where.position) << fault.name;
  }
  EXPECT_EQ(zelv_engine_refresher_push(state.get(), 0, nullptr, 1, nullptr),
            ZELV_ENGINE_BAD_ARGUMENT);
  EXPECT_EQ(zelv_engine_refresher_push(state.get(), 0, first.data(), -1, nullptr),
            ZELV_ENGINE_BAD_ARGUMENT);
  // Series 1 is still empty: the chunk with the NaN was refused whole, including the valid 0.0
  // before it.
  EXPECT_EQ(zelv_engine_refresher_finish_series(state.get(), 1), ZELV_ENGINE_EMPTY_SERIES);
  zelv_engine_where where{};
  EXPECT_EQ(zelv_engine_refresher_finish(state.get(), &where), ZELV_ENGINE_EMPTY_SERIES);
  EXPECT_EQ(where.series, 1);
  std::int64_t npoints = -1;
  EXPECT_EQ(zelv_engine_refresher_take(state.get(), -1, nullptr, nullptr, &npoints),
            ZELV_ENGINE_BAD_ARGUMENT);
  EXPECT_EQ(zelv_engine_refresher_ready(state.get(), nullptr), ZELV_ENGINE_BAD_ARGUMENT);

  // None of those changed anything: the right ticks give the whole series' rows.
  const std::vector<double> second = {2.0, 4.0};
  // Succeeds only if the failed finish left series 1 open.
  ASSERT_EQ(zelv_engine_refresher_push(state.get(), 1, second.data(), 2, nullptr), ZELV_ENGINE_OK);
  ASSERT_EQ(zelv_engine_refresher_finish(state.get(), nullptr), ZELV_ENGINE_OK);
  // The stamp 2.0 also goes back behind 4.0, yet the status must be the one for a finished series.
  EXPECT_EQ(zelv_engine_refresher_push(state.get(), 1, second.data(), 1, nullptr),
            ZELV_ENGINE_BAD_ARGUMENT); // finished
  Rows<double> got;
  take_all(state.get(), 2, 8, got);
  // Series 0 = 1, 3 and series 1 = 2, 4: refresh times 2 and 4.
  EXPECT_EQ(got.times, (std::vector<double>{2.0, 4.0}));
  // Had 4.0 and 5.0 stayed from the refused chunk, series 0 would count 3 stamps at time 4, not 2.
  EXPECT_EQ(got.counts, (std::vector<std::int32_t>{1, 1, 2, 2}));
}

} // namespace
