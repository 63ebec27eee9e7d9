// The resumable sampler (zelv_refresher.hpp) held against zelv::refresh_points on the whole series:
// seeded random series of every stamp type, cut into random chunks (single ticks, empty chunks,
// boundaries inside runs of equal stamps, series silent for many chunks) and fed in a random order
// of series. After every call the rows handed out so far must be exactly the leading rows of the
// batch result that are final by then, and the stamps held exactly the ticks after the last of
// them. A chunk that goes back in time must be refused and leave everything as it was.
#include "../sample/sample_harness.hpp"

#include "zelv.hpp"
#include "zelv_refresher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using random_layout::Rng;
using sample_harness::SeriesList;

// One chunk: `count` ticks of series `series`, from tick `from` on.
struct Chunk {
  std::size_t series;
  std::size_t from;
  std::size_t count;
};

// Cuts every series into chunks and interleaves them: each series keeps its own order, and a
// series may be given a low weight, so that it stays silent while many chunks of others go by.
template <class T>
std::vector<Chunk> random_chunks(Rng& rng, const SeriesList<T>& series) {
  std::vector<std::vector<Chunk>> cut(series.size());
  std::vector<std::int64_t> weight(series.size());
  const std::int64_t most = rng.chance(30) ? 1 : rng.between(1, 40);
  for (std::size_t s = 0; s < series.size(); ++s) {
    const std::size_t length = series[s].size();
    for (std::size_t from = 0; from < length || rng.chance(20);) {
      const std::size_t count =
          rng.chance(15) ? 0
                         : std::min(length - from, static_cast<std::size_t>(rng.between(1, most)));
      cut[s].push_back({s, from, count});
      from += count;
      if (from == length && rng.chance(50)) {
        break;
      }
    }
    weight[s] = rng.chance(25) ? 1 : 20;
  }
  std::vector<Chunk> chunks;
  std::vector<std::size_t> next(series.size(), 0);
  for (;;) {
    std::int64_t total = 0;
    for (std::size_t s = 0; s < series.size(); ++s) {
      total += next[s] < cut[s].size() ? weight[s] : 0;
    }
    if (total == 0) {
      return chunks;
    }
    std::int64_t pick = rng.between(1, total);
    for (std::size_t s = 0; s < series.size(); ++s) {
      if (next[s] < cut[s].size() && (pick -= weight[s]) <= 0) {
        chunks.push_back(cut[s][next[s]++]);
        break;
      }
    }
  }
}

// What the sampler must have handed out once `fed[s]` ticks of each series are in and the series
// marked in `finished` are ended: the leading batch rows that no later tick can change.
template <class T>
std::size_t final_rows(const zelv::BasicRefreshPoints<T>& batch, const SeriesList<T>& series,
                       const std::vector<std::size_t>& fed, const std::vector<bool>& finished) {
  using Keys = zelv::keys_t<T>;
  std::size_t k = 0;
  for (; k < batch.size(); ++k) {
    for (std::size_t s = 0; s < series.size(); ++s) {
      const bool after = fed[s] > 0 && Keys::key(series[s][fed[s] - 1]) > Keys::key(batch.times[k]);
      if (!after && !finished[s]) {
        return k;
      }
    }
  }
  return k;
}

// The ticks the sampler must hold: those fed after the time of the first row not final yet, once
// that time is known (which is once every series has a tick, or the row before it is final), and
// every tick fed before; none once all rows are final.
template <class T>
std::size_t ticks_held(const zelv::BasicRefreshPoints<T>& batch, const SeriesList<T>& series,
                       std::size_t rows, const std::vector<std::size_t>& fed) {
  using Keys = zelv::keys_t<T>;
  if (rows == batch.size()) {
    return 0;
  }
  bool known = true;
  for (const std::size_t ticks : fed) {
    known = known && ticks > 0;
  }
  std::size_t ticks = 0;
  for (std::size_t s = 0; s < fed.size(); ++s) {
    for (std::size_t i = 0; i < fed[s]; ++i) {
      const bool after = !known || Keys::key(series[s][i]) > Keys::key(batch.times[rows]);
      ticks += after ? 1 : 0;
    }
  }
  return ticks;
}

template <class T>
void append(zelv::BasicRefreshPoints<T>& to, const zelv::BasicRefreshPoints<T>& rows) {
  ASSERT_EQ(rows.nseries, to.nseries);
  to.times.insert(to.times.end(), rows.times.begin(), rows.times.end());
  to.counts.insert(to.counts.end(), rows.counts.begin(), rows.counts.end());
}

template <class T>
bool same(const zelv::BasicRefreshPoints<T>& a, const zelv::BasicRefreshPoints<T>& b) {
  using Keys = zelv::keys_t<T>;
  if (a.nseries != b.nseries || a.size() != b.size() || a.counts != b.counts) {
    return false;
  }
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (Keys::key(a.times[k]) != Keys::key(b.times[k])) {
      return false;
    }
  }
  return true;
}

// The leading `rows` rows of `batch`.
template <class T>
zelv::BasicRefreshPoints<T> leading(const zelv::BasicRefreshPoints<T>& batch, std::size_t rows) {
  zelv::BasicRefreshPoints<T> result;
  result.nseries = batch.nseries;
  result.times.assign(batch.times.begin(), batch.times.begin() + static_cast<std::ptrdiff_t>(rows));
  result.counts.assign(batch.counts.begin(),
                       batch.counts.begin() + static_cast<std::ptrdiff_t>(rows * batch.nseries));
  return result;
}

// A tick below `stamp` for a chunk that goes back in time, if the type has one.
template <class T>
bool below(T stamp, T& lower) {
  using Keys = zelv::keys_t<T>;
  if (Keys::key(stamp) <= Keys::lowest) {
    return false;
  }
  if constexpr (std::is_floating_point_v<T>) {
    lower = std::nextafter(stamp, -std::numeric_limits<T>::infinity());
  } else {
    lower = Keys::stamp(Keys::key(stamp) - 1);
  }
  return true;
}

// Feeds `series` in random chunks and checks every step against the batch result.
template <class T>
void feed_in_chunks(const std::string& context, Rng& rng, const SeriesList<T>& series) {
  const zelv::BasicRefreshPoints<T> batch = zelv::refresh_points(series);
  const std::size_t n = series.size();
  zelv::Refresher<T> refresher(n);
  zelv::BasicRefreshPoints<T> got;
  got.nseries = n;
  std::vector<std::size_t> fed(n, 0);
  std::vector<bool> finished(n, false);
  const auto check_state = [&](const char* after) {
    // The rows taken in tables of their own and appended, or taken straight into the table.
    if (rng.chance(50)) {
      append(got, refresher.take());
    } else {
      refresher.take(got);
    }
    const std::size_t rows = final_rows(batch, series, fed, finished);
    ASSERT_TRUE(same(got, leading(batch, rows))) << context << " after " << after;
    ASSERT_EQ(refresher.buffered(), ticks_held(batch, series, rows, fed))
        << context << " after " << after;
    ASSERT_EQ(refresher.done(), rows == batch.size()) << context << " after " << after;
  };
  for (const Chunk& chunk : random_chunks(rng, series)) {
    const std::vector<T>& stamps = series[chunk.series];
    // Now and then a chunk that goes back in time first: refused, and nothing changes.
    T lower{};
    if (fed[chunk.series] > 0 && rng.chance(10) && below(stamps[fed[chunk.series] - 1], lower)) {
      const std::vector<T> wrong = {stamps[fed[chunk.series] - 1], lower};
      EXPECT_THROW(refresher.push(chunk.series, wrong), std::invalid_argument) << context;
      check_state("a chunk that goes back in time");
    }
    refresher.push(chunk.series, std::span(stamps).subspan(chunk.from, chunk.count));
    fed[chunk.series] += chunk.count;
    check_state("a chunk");
    // Now and then a series ends as soon as its last tick is in.
    if (fed[chunk.series] == stamps.size() && !finished[chunk.series] && rng.chance(30)) {
      refresher.finish_series(chunk.series);
      finished[chunk.series] = true;
      check_state("the end of a series");
    }
  }
  append(got, refresher.finish());
  EXPECT_TRUE(same(got, batch)) << context << " at the end";
  EXPECT_EQ(refresher.buffered(), 0U) << context;
  EXPECT_TRUE(refresher.done()) << context;
}

template <class T, class Draw>
void differential(const char* name, std::uint64_t salt, int count, Draw draw) {
  for (int index = 0; index < count; ++index) {
    const std::uint64_t seed = random_layout::case_seed(salt + static_cast<std::uint64_t>(index));
    Rng rng(seed);
    sample_harness::StampMaker maker{&rng};
    const SeriesList<T> series = sample_harness::random_series<T>(
        rng, rng.chance(70) ? 4 : 12, rng.chance(60) ? 15 : 150,
        [&](int kind) { return draw(maker, kind); }, 0);
    feed_in_chunks(std::string(name) + " seed " + std::to_string(seed), rng, series);
    if (testing::Test::HasFatalFailure()) {
      return;
    }
  }
}

TEST(RefresherDifferential, EveryStampType) {
  differential<std::int64_t>("int64", 23001, 400, [](sample_harness::StampMaker& m, int kind) {
    return m.int64_stamp(kind);
  });
  differential<std::uint64_t>("uint64", 23002, 200, [](sample_harness::StampMaker& m, int kind) {
    return m.uint64_stamp(kind);
  });
  differential<double>("double", 23003, 300, [](sample_harness::StampMaker& m, int kind) {
    return m.double_stamp(kind);
  });
  differential<float>("float", 23004, 100, [](sample_harness::StampMaker& m, int kind) {
    return static_cast<float>(m.double_stamp(kind == 0 ? 3 : kind));
  });
  differential<std::int32_t>("int32", 23005, 300, [](sample_harness::StampMaker& m, int kind) {
    return static_cast<std::int32_t>(m.int64_stamp(3) * (kind + 1));
  });
  differential<std::chrono::nanoseconds>("nanoseconds", 23006, 100,
                                         [](sample_harness::StampMaker& m, int kind) {
                                           return std::chrono::nanoseconds(m.int64_stamp(kind));
                                         });
}

// ---------------------------------------------------------------------------------------------
// Hand-made cases

TEST(Refresher, WorkedExampleTickByTick) {
  // Series 0 = 1, 3, 4, 8, 9 and series 1 = 2, 5, 6, 10: refresh times 2, 5, 8, 10.
  zelv::Refresher<std::int64_t> refresher(2);
  const auto push = [&](std::size_t s, std::int64_t tick) {
    refresher.push(s, std::vector<std::int64_t>{tick});
    return refresher.take().times;
  };
  using Times = std::vector<std::int64_t>;
  EXPECT_EQ(push(0, 1), Times{});
  EXPECT_EQ(push(0, 3), Times{});
  EXPECT_EQ(push(1, 2), Times{}); // time 2 is known, but a later 2 in series 1 would count
  EXPECT_EQ(push(1, 5), Times{2});
  EXPECT_EQ(push(0, 4), Times{});
  EXPECT_EQ(push(0, 8), Times{}); // time 5 waits for series 1 to pass it
  EXPECT_EQ(push(1, 6), Times{5});
  EXPECT_EQ(push(1, 10), Times{});
  EXPECT_EQ(push(0, 9), Times{8});
  refresher.finish_series(0);             // nothing after 10 in series 0: sampling ends at 10
  EXPECT_EQ(refresher.take().size(), 0U); // but a later 10 in series 1 would still count
  EXPECT_FALSE(refresher.done());
  refresher.push(1, std::vector<std::int64_t>{11});
  const zelv::BasicRefreshPoints<std::int64_t> rest = refresher.take();
  EXPECT_EQ(rest.times, Times{10});
  EXPECT_EQ(rest.counts, (std::vector<std::int32_t>{5, 4}));
  EXPECT_TRUE(refresher.done());
  refresher.push(1, std::vector<std::int64_t>{12}); // still checked, but changes nothing
  EXPECT_THROW(refresher.push(1, std::vector<std::int64_t>{5}), std::invalid_argument);
  EXPECT_EQ(refresher.buffered(), 0U);
  EXPECT_EQ(refresher.finish().size(), 0U);
}

TEST(Refresher, TiesAcrossAChunkBoundaryCountAtTheirPoint) {
  zelv::Refresher<std::int64_t> refresher(2);
  refresher.push(0, std::vector<std::int64_t>{5});
  refresher.push(1, std::vector<std::int64_t>{3, 5});
  refresher.push(0, std::vector<std::int64_t>{5, 5});
  refresher.push(1, std::vector<std::int64_t>{5, 7});
  EXPECT_EQ(refresher.take().size(), 0U); // series 0 may still have another 5
  refresher.push(0, std::vector<std::int64_t>{6});
  const zelv::BasicRefreshPoints<std::int64_t> rows = refresher.take();
  EXPECT_EQ(rows.times, (std::vector<std::int64_t>{5}));
  EXPECT_EQ(rows.counts, (std::vector<std::int32_t>{3, 3}));
}

TEST(Refresher, FaultsAreRefusedAndChangeNothing) {
  zelv::Refresher<double> refresher(2);
  refresher.push(0, std::vector<double>{1.0, 2.0});
  const auto message = [&](std::size_t s, const std::vector<double>& chunk) -> std::string {
    try {
      refresher.push(s, chunk);
    } catch (const std::invalid_argument& fault) {
      return fault.what();
    }
    return "no fault";
  };
  EXPECT_EQ(
      message(0, {3.0, 2.5}),
      "zelv::Refresher: series 0 at tick 3 is below the tick before it: series must be ascending");
  EXPECT_EQ(
      message(0, {1.5}),
      "zelv::Refresher: series 0 at tick 2 is below the tick before it: series must be ascending");
  EXPECT_EQ(message(1, {0.0, std::numeric_limits<double>::quiet_NaN()}),
            "zelv::Refresher: series 1 at tick 1 is NaN");
  EXPECT_THROW(refresher.push(2, std::vector<double>{1.0}), std::out_of_range);
  EXPECT_THROW((void)refresher.finish(), std::invalid_argument); // series 1 has no tick
  EXPECT_THROW(refresher.finish_series(1), std::invalid_argument);
  EXPECT_EQ(refresher.buffered(), 2U);
  // The state is as it was: the right ticks give the batch result.
  refresher.push(0, std::vector<double>{2.0, 4.0});
  refresher.push(1, std::vector<double>{-0.0, 3.0});
  const std::vector<std::vector<double>> whole = {{1.0, 2.0, 2.0, 4.0}, {-0.0, 3.0}};
  zelv::BasicRefreshPoints<double> got = refresher.take();
  append(got, refresher.finish());
  EXPECT_TRUE(same(got, zelv::refresh_points(whole)));
  EXPECT_THROW(refresher.push(1, std::vector<double>{5.0}), std::invalid_argument); // finished
}

// Taking into a table of the wrong shape is refused and changes neither; a default table takes
// the refresher's number of series.
TEST(Refresher, TakesIntoATableOfItsSeriesOnly) {
  zelv::Refresher<std::int64_t> refresher(2);
  refresher.push(0, std::vector<std::int64_t>{1, 3});
  refresher.push(1, std::vector<std::int64_t>{2, 4});
  const auto refused = [&](zelv::BasicRefreshPoints<std::int64_t> rows) {
    const zelv::BasicRefreshPoints<std::int64_t> before = rows;
    EXPECT_THROW(refresher.take(rows), std::invalid_argument);
    EXPECT_TRUE(same(rows, before));
  };
  zelv::BasicRefreshPoints<std::int64_t> other;
  other.nseries = 3;
  refused(other);
  zelv::BasicRefreshPoints<std::int64_t> ragged;
  ragged.nseries = 2;
  ragged.times = {0};
  ragged.counts = {0};
  refused(ragged);
  EXPECT_EQ(refresher.ready(), 1U); // time 2 is still there to take
  zelv::BasicRefreshPoints<std::int64_t> rows;
  refresher.take(rows);
  EXPECT_EQ(rows.nseries, 2U);
  EXPECT_EQ(rows.times, (std::vector<std::int64_t>{2}));
  EXPECT_EQ(refresher.ready(), 0U);
  refresher.push(1, std::vector<std::int64_t>{5});
  refresher.take(rows); // nothing more: time 4 waits for series 0 to pass it
  EXPECT_EQ(rows.times, (std::vector<std::int64_t>{2}));
  refresher.push(0, std::vector<std::int64_t>{6});
  refresher.take(rows);
  EXPECT_EQ(rows.times, (std::vector<std::int64_t>{2, 4}));
  refresher.finish_series(1);
  refresher.finish_series(0);
  refresher.take(rows);
  EXPECT_TRUE(same(
      rows, zelv::refresh_points(std::vector<std::vector<std::int64_t>>{{1, 3, 6}, {2, 4, 5}})));
}

TEST(Refresher, NoSeriesIsRefused) {
  EXPECT_THROW(zelv::Refresher<std::int64_t>(0), std::invalid_argument);
}

// A series silent while many chunks of another go by: the other's ticks are held, and released
// as soon as the silent one moves past them. Only the ticks after the next refresh point's time
// are held once that time is known.
TEST(Refresher, HoldsOnlyTheTicksAfterTheNextRefreshTime) {
  zelv::Refresher<std::int64_t> refresher(2);
  refresher.push(0, std::vector<std::int64_t>{0});
  EXPECT_EQ(refresher.buffered(), 1U); // no time is known yet
  for (std::int64_t tick = 1; tick <= 1000; ++tick) {
    refresher.push(1, std::vector<std::int64_t>{tick});
  }
  EXPECT_EQ(refresher.take().size(), 0U); // point 0 at time 1 waits for series 0
  EXPECT_EQ(refresher.buffered(), 999U);  // 2 .. 1000
  refresher.push(0, std::vector<std::int64_t>{999});
  EXPECT_EQ(refresher.take().times, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(refresher.buffered(), 1U); // 1000, after the next time, 999
  refresher.push(0, std::vector<std::int64_t>{1001});
  const zelv::BasicRefreshPoints<std::int64_t> rows = refresher.take();
  EXPECT_EQ(rows.times, (std::vector<std::int64_t>{999}));
  EXPECT_EQ(rows.counts, (std::vector<std::int32_t>{2, 999}));
  EXPECT_EQ(refresher.buffered(), 0U); // the next time is 1001: nothing after it
  refresher.push(1, std::vector<std::int64_t>{1001, 1001, 1002});
  EXPECT_EQ(refresher.take().size(), 0U); // series 0 may still have another 1001
  EXPECT_EQ(refresher.buffered(), 1U);    // 1002; the two 1001 are counted, not held
  refresher.finish_series(0);
  const zelv::BasicRefreshPoints<std::int64_t> last = refresher.take();
  EXPECT_EQ(last.times, (std::vector<std::int64_t>{1001}));
  EXPECT_EQ(last.counts, (std::vector<std::int32_t>{3, 1002}));
  EXPECT_TRUE(refresher.done());
}

// The chunk that the next refresh point waited for last is sampled where it lies: what of it is
// final at once is handed out, and only its ticks after the new next time are kept. A chunk of a
// series the next point does not wait for is kept whole.
TEST(Refresher, KeepsOnlyWhatOfAChunkIsNotFinal) {
  const std::vector<std::vector<std::int64_t>> whole = {{1, 2, 3, 4, 5, 6, 7, 7, 12, 13},
                                                        {2, 4, 7, 8, 9, 10, 11}};
  zelv::Refresher<std::int64_t> refresher(2);
  zelv::BasicRefreshPoints<std::int64_t> rows;
  rows.nseries = 2;
  refresher.push(0, std::span(whole[0]).first(6));
  EXPECT_EQ(refresher.buffered(), 6U); // kept whole: series 1 has no tick yet
  refresher.push(1, std::span(whole[1]).first(5));
  // Times 2, 4 and 7; 7 exhausts series 0, so it waits for series 0's next tick.
  append(rows, refresher.take());
  EXPECT_EQ(rows.times, (std::vector<std::int64_t>{2, 4}));
  EXPECT_EQ(refresher.buffered(), 2U); // 8 and 9 of series 1
  refresher.push(1, std::span(whole[1]).subspan(5));
  EXPECT_EQ(refresher.buffered(), 4U); // kept whole: the next point waits for series 0 only
  refresher.push(0, std::span(whole[0]).subspan(6));
  // 7 with counts 8 and 3, then 12, which exhausts series 1.
  append(rows, refresher.take());
  EXPECT_EQ(rows.times, (std::vector<std::int64_t>{2, 4, 7}));
  EXPECT_EQ(refresher.buffered(), 1U); // 13
  refresher.finish_series(1);
  EXPECT_TRUE(refresher.done());
  append(rows, refresher.take());
  EXPECT_TRUE(same(rows, zelv::refresh_points(whole)));
  EXPECT_EQ(rows.counts, (std::vector<std::int32_t>{2, 1, 4, 2, 8, 3, 9, 7}));
}

} // namespace
