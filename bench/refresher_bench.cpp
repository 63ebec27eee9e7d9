// A trading day of nanosecond ticks in a few series, sampled in one call of zelv::refresh_points
// and fed to zelv::Refresher in chunks of 1,000 and of 100,000 ticks per series, in the order a
// feed delivers them (by their last tick), with the rows taken after every chunk. Prints each
// chunked run's time as a ratio to the batch call's, both timed in paired rounds of this one run,
// for two ways of keeping the rows: gathered into one table as the batch call returns them (taken
// straight into it), and kept as they were taken, one table per take. --check-only compares the
// rows only.
#include "paired.hpp"
#include "splitmix.hpp"

#include "zelv.hpp"
#include "zelv_refresher.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using splitmix::next;

using Series = std::vector<std::vector<std::int64_t>>;

// `nseries` series of `ticks` sorted stamps each within 6.5 hours, many of them equal.
Series trading_day(std::size_t nseries, std::size_t ticks) {
  constexpr std::int64_t open = 1766309400000000000;
  constexpr std::uint64_t session = 23400000000000;
  std::uint64_t state = 23;
  Series day(nseries);
  for (std::vector<std::int64_t>& stamps : day) {
    stamps.resize(ticks);
    for (std::int64_t& stamp : stamps) {
      stamp = open + static_cast<std::int64_t>((next(state) % session) / 1000 * 1000);
    }
    std::sort(stamps.begin(), stamps.end());
  }
  return day;
}

struct Chunk {
  std::size_t series;
  std::size_t from;
  std::size_t count;
};

// Every series cut into chunks of `size` ticks, in the order of their last tick.
std::vector<Chunk> feed_order(const Series& day, std::size_t size) {
  std::vector<Chunk> chunks;
  for (std::size_t s = 0; s < day.size(); ++s) {
    for (std::size_t from = 0; from < day[s].size(); from += size) {
      chunks.push_back({s, from, std::min(size, day[s].size() - from)});
    }
  }
  std::stable_sort(chunks.begin(), chunks.end(), [&](const Chunk& a, const Chunk& b) {
    return day[a.series][a.from + a.count - 1] < day[b.series][b.from + b.count - 1];
  });
  return chunks;
}

// The rows gathered into one table, taken straight into it.
zelv::BasicRefreshPoints<std::int64_t> gathered(const Series& day,
                                                const std::vector<Chunk>& chunks) {
  zelv::Refresher<std::int64_t> refresher(day.size());
  zelv::BasicRefreshPoints<std::int64_t> rows;
  for (const Chunk& chunk : chunks) {
    refresher.push(chunk.series, std::span(day[chunk.series]).subspan(chunk.from, chunk.count));
    refresher.take(rows);
  }
  for (std::size_t s = 0; s < day.size(); ++s) {
    refresher.finish_series(s);
  }
  refresher.take(rows);
  return rows;
}

// The rows as they were taken.
std::vector<zelv::BasicRefreshPoints<std::int64_t>> as_taken(const Series& day,
                                                             const std::vector<Chunk>& chunks) {
  zelv::Refresher<std::int64_t> refresher(day.size());
  std::vector<zelv::BasicRefreshPoints<std::int64_t>> taken;
  for (const Chunk& chunk : chunks) {
    refresher.push(chunk.series, std::span(day[chunk.series]).subspan(chunk.from, chunk.count));
    taken.push_back(refresher.take());
  }
  taken.push_back(refresher.finish());
  return taken;
}

bool same_rows(const std::vector<zelv::BasicRefreshPoints<std::int64_t>>& taken,
               const zelv::BasicRefreshPoints<std::int64_t>& batch) {
  zelv::BasicRefreshPoints<std::int64_t> rows;
  for (const zelv::BasicRefreshPoints<std::int64_t>& more : taken) {
    rows.times.insert(rows.times.end(), more.times.begin(), more.times.end());
    rows.counts.insert(rows.counts.end(), more.counts.begin(), more.counts.end());
  }
  return rows.times == batch.times && rows.counts == batch.counts;
}

} // namespace

int main(int argc, char** argv) {
  const bool check_only = argc > 1 && std::strcmp(argv[1], "--check-only") == 0;
  const Series day = trading_day(4, check_only ? 20000 : 1000000);
  const zelv::BasicRefreshPoints<std::int64_t> batch = zelv::refresh_points(day);
  int status = 0;
  if (!check_only) {
    std::printf("| series | ticks per series | chunk | time per day, ratio to the batch call "
                "(median of paired rounds): rows gathered | rows as taken |\n"
                "|---|---|---|---|---|\n");
  }
  for (const std::size_t size : {std::size_t{1000}, std::size_t{100000}}) {
    const std::vector<Chunk> chunks = feed_order(day, size);
    const zelv::BasicRefreshPoints<std::int64_t> rows = gathered(day, chunks);
    if (rows.times != batch.times || rows.counts != batch.counts ||
        !same_rows(as_taken(day, chunks), batch)) {
      std::fprintf(stderr, "zelv-refresher-bench: chunks of %zu differ from the batch call\n",
                   size);
      status = 1;
      continue;
    }
    if (!check_only) {
      const auto batch_call = [&] {
        return paired::seconds_of([&] { (void)zelv::refresh_points(day); });
      };
      const double gathered_ratio = paired::median_ratio(
          21, [&] { return paired::seconds_of([&] { (void)gathered(day, chunks); }); }, batch_call);
      const double taken_ratio = paired::median_ratio(
          21, [&] { return paired::seconds_of([&] { (void)as_taken(day, chunks); }); }, batch_call);
      std::printf("| %zu | %zu | %zu | %.2f | %.2f |\n", day.size(), day[0].size(), size,
                  gathered_ratio, taken_ratio);
    }
  }
  return status;
}
