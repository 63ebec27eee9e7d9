// What the tests of the resumable sampler (zelv_refresher.hpp) share: random chunks of seeded
// series, and feeding them to a Refresher with a check of every step against the batch result.
#ifndef ZELV_TESTS_WIDE_REFRESHER_HARNESS_HPP
#define ZELV_TESTS_WIDE_REFRESHER_HARNESS_HPP

#include "wide_harness.hpp"

#include "zelv.hpp"
#include "zelv_refresher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace refresher_harness {

using random_layout::Rng;
using wide_harness::SeriesList;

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
  using Keys = zelv::wide::keys_t<T>;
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

// The ticks fed after the last final row (all of them before the first), none once all rows are.
template <class T>
std::size_t ticks_after(const zelv::BasicRefreshPoints<T>& batch, std::size_t rows,
                        const std::vector<std::size_t>& fed) {
  if (rows == batch.size()) {
    return 0;
  }
  std::size_t ticks = 0;
  for (std::size_t s = 0; s < fed.size(); ++s) {
    ticks += fed[s] - (rows == 0 ? 0 : static_cast<std::size_t>(batch.count(rows - 1, s)));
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
  using Keys = zelv::wide::keys_t<T>;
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
  using Keys = zelv::wide::keys_t<T>;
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
    append(got, refresher.take());
    const std::size_t rows = final_rows(batch, series, fed, finished);
    ASSERT_TRUE(same(got, leading(batch, rows))) << context << " after " << after;
    ASSERT_EQ(refresher.buffered(), ticks_after(batch, rows, fed)) << context << " after " << after;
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

// Feeding the chunks is most of the tests' compile time: it is compiled once for each stamp type,
// in refresher_chunks_*.cpp, a few types to a file so that they build side by side.
extern template void feed_in_chunks(const std::string&, Rng&, const SeriesList<std::int64_t>&);
extern template void feed_in_chunks(const std::string&, Rng&, const SeriesList<std::uint64_t>&);
extern template void feed_in_chunks(const std::string&, Rng&, const SeriesList<std::int32_t>&);
extern template void feed_in_chunks(const std::string&, Rng&, const SeriesList<double>&);
extern template void feed_in_chunks(const std::string&, Rng&, const SeriesList<float>&);
extern template void feed_in_chunks(const std::string&, Rng&,
                                    const SeriesList<std::chrono::nanoseconds>&);

} // namespace refresher_harness

#endif
