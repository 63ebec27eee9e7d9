// zelv_refresher.hpp: refresh points of series that arrive in chunks (a live feed, a day split
// across files), with exactly the result zelv::refresh_points gives on the whole series. C++20,
// header only; it samples with the library's own kernel (include/zelv/) and needs no link to the
// built library.
//
//   zelv::Refresher<std::int64_t> refresher(2);
//   refresher.push(0, std::vector<std::int64_t>{1, 3, 4});
//   refresher.push(1, std::vector<std::int64_t>{2, 5});
//   zelv::BasicRefreshPoints<std::int64_t> rows = refresher.take(); // times {2}: point 0 is final
//   refresher.push(0, std::vector<std::int64_t>{8, 9});
//   refresher.push(1, std::vector<std::int64_t>{6, 10});
//   rows = refresher.finish();                                     // times {5, 8, 10}
//
// Chunks may come for any series in any order; each series' ticks must stay ascending across its
// chunks (equal stamps may follow each other, also across a chunk boundary). A refresh point is
// final, and handed out by take(), once no later tick can change it: its time is known once every
// series has a stamp after the time of the point before it, and its counts once every series has a
// stamp after its own time (a later tick equal to it would still count) or has been finished.
// finish() ends every series and hands out the rest. The rows taken one after another, the rest
// included, are the rows of zelv::refresh_points on the whole series, with every count counted
// from the series' first tick ever. take(rows) appends them to one table instead, as a day is
// gathered.
//
// Why that works: sampling from a refresh point on depends only on the stamps after its time and
// on every series' count at it. So once the time of the next refresh point is known, the state is
// the stamps after that time (the ones the points after it are sampled from) and, per series, its
// count at that time and a few counters, never the whole history; the kernel is run on those
// stamps only when a tick or the end of a series can make the next point final, and a chunk that
// does so is sampled where it lies, so that only its ticks after the new next point are copied.
//
// Errors leave the state as it was before the call, and usable: a tick below the series' last
// one, or a NaN, throws std::invalid_argument naming the series and the tick's position in the
// series (from 0, over all its chunks); a series with more than INT32_MAX ticks throws
// std::length_error; a series index out of range throws std::out_of_range; finishing a series
// that never had a tick throws std::invalid_argument, as refresh_points refuses an empty series.
// Besides those, only std::bad_alloc can escape.
//
// One object per thread: a Refresher is not safe to use from several threads at once; separate
// objects are independent.
#ifndef ZELV_REFRESHER_HPP
#define ZELV_REFRESHER_HPP

#include "zelv/sampling.hpp"
#include "zelv_result.hpp"
#include "zelv_sample.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelv {

template <Stamp T>
class Refresher {
public:
  using Keys = keys_t<T>;
  using Key = typename Keys::key_type;

  // A sampler of `nseries` series, none of which has a tick yet. Throws std::invalid_argument for
  // no series.
  explicit Refresher(std::size_t nseries) : tracks_(nseries), waiting_(nseries) {
    if (nseries == 0) {
      throw std::invalid_argument("zelv::Refresher: no series");
    }
    ready_.nseries = nseries;
  }

  [[nodiscard]] std::size_t nseries() const noexcept { return tracks_.size(); }

  // The ticks series `s` has had so far, and whether it is finished. s must be below nseries().
  [[nodiscard]] std::int64_t ticks(std::size_t s) const noexcept { return tracks_[s].total; }
  [[nodiscard]] bool finished(std::size_t s) const noexcept { return tracks_[s].finished; }

  // What push(s, ticks) would find at fault in `ticks`, without throwing: Status::not_ascending
  // or not_a_number with the tick's position in the series (from 0, over all its chunks), or
  // too_long for a series beyond INT32_MAX ticks; Status::ok otherwise. s must be below
  // nseries().
  [[nodiscard]] Outcome check(std::size_t s, std::span<const T> ticks) const noexcept {
    constexpr auto int32_max = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    const Track& track = tracks_[s];
    const auto total = static_cast<std::size_t>(track.total);
    const auto series = static_cast<std::int64_t>(s);
    if (ticks.size() > int32_max - total) {
      return {Status::too_long, 0, series};
    }
    if (ticks.empty()) {
      return {};
    }
    // The first tick against the series' last one (if it has had one), the rest among themselves
    // in one vector pass, AVX2 where the processor has it, as the batch call checks; a NaN fails
    // both.
    const Key first = Keys::key(ticks[0]);
    const bool first_in_order = !out_of_order(first, total > 0 ? track.last : first);
    const auto size = static_cast<std::int64_t>(ticks.size());
    const std::int64_t i = first_in_order ? ProcessorScans{}(ticks.data(), size) : 0;
    if (i == size) {
      return {};
    }
    const Key key = Keys::key(ticks[static_cast<std::size_t>(i)]);
    const bool number = key >= Keys::lowest && key <= Keys::highest;
    return {number ? Status::not_ascending : Status::not_a_number, 0, series,
            static_cast<std::int64_t>(total) + i};
  }

  // Appends `ticks` to series `s`. The chunk is checked whole before anything is kept.
  void push(std::size_t s, std::span<const T> ticks) {
    Track& track = at(s);
    check_chunk(s, track, ticks);
    if (ticks.empty()) {
      return;
    }
    const auto size = static_cast<std::int64_t>(ticks.size());
    if (done_) {
      track.total += size;
      track.last = Keys::key(ticks.back());
      return;
    }
    // A series the next refresh point waits for holds no tick after its time, once that is known:
    // the chunk's ticks at or before it count there, and only the rest is sampled or kept.
    const bool was_waiting = waits(track);
    const std::int64_t at_next =
        was_waiting && next_ ? extend_leading_run<Keys>(ticks.data(), 0, size, Keys::key(*next_))
                             : 0;
    const std::span<const T> after = ticks.subspan(static_cast<std::size_t>(at_next));
    if (!after.empty() && (!was_waiting || waiting_ > 1)) {
      keep(track, after); // the next point waits for other series too
    }
    const std::int64_t total = track.total;
    const Key last = track.last;
    track.total += size;
    track.last = Keys::key(ticks.back());
    track.count_at_next += at_next;
    if (after.empty() || !was_waiting) {
      return;
    }
    if (--waiting_ > 0) {
      return;
    }
    // The chunk was all the next refresh point waited for: sampled where it lies.
    try {
      sample(s, after);
    } catch (...) {
      track.total = total;
      track.last = last;
      track.count_at_next -= at_next;
      waiting_ = 1;
      throw;
    }
  }

  // Declares that series `s` has no more ticks. Finishing a series twice changes nothing.
  void finish_series(std::size_t s) {
    Track& track = at(s);
    if (track.total == 0) {
      throw std::invalid_argument("zelv::Refresher: series " + std::to_string(s) +
                                  " is finished without a tick");
    }
    if (track.finished) {
      return;
    }
    const bool was_waiting = waits(track);
    track.finished = true;
    if (!was_waiting || --waiting_ > 0) {
      return;
    }
    try {
      sample(no_chunk, {});
    } catch (...) {
      track.finished = false;
      waiting_ = 1;
      throw;
    }
  }

  // The final refresh points not taken yet, in order, with counts in the whole series, in a
  // table of their own.
  [[nodiscard]] BasicRefreshPoints<T> take() {
    BasicRefreshPoints<T> rows;
    rows.nseries = tracks_.size();
    std::swap(rows, ready_);
    return rows;
  }

  // Appends the final refresh points not taken yet to `rows`, as one table gathers a whole day:
  // each row is copied once, straight from the refresher's own table, which keeps its room for
  // the next rows (a table with no rows and no more room than that one trades places with it
  // instead). `rows` grows geometrically. It must be a table of nseries() series whose counts
  // match its times, or have no rows and no series yet (a default one); otherwise
  // std::invalid_argument. On any error `rows` and the state are as they were.
  void take(BasicRefreshPoints<T>& rows) {
    const std::size_t n = tracks_.size();
    const bool fresh = rows.nseries == 0 && rows.times.empty() && rows.counts.empty();
    if (!fresh && (rows.nseries != n || rows.counts.size() != rows.times.size() * n)) {
      throw std::invalid_argument("zelv::Refresher: take() into a table of " +
                                  std::to_string(rows.nseries) + " series and " +
                                  std::to_string(rows.counts.size()) + " counts for " +
                                  std::to_string(rows.times.size()) + " rows: it takes rows of " +
                                  std::to_string(n) + " series");
    }
    if (rows.times.empty() && rows.counts.capacity() <= ready_.counts.capacity()) {
      std::swap(rows, ready_);
      ready_.nseries = n;
    } else {
      reserve_more(rows.times, ready_.times.size());
      reserve_more(rows.counts, ready_.counts.size());
      rows.times.insert(rows.times.end(), ready_.times.begin(), ready_.times.end());
      rows.counts.insert(rows.counts.end(), ready_.counts.begin(), ready_.counts.end());
      rows.nseries = n;
    }
    ready_.times.clear();
    ready_.counts.clear();
  }

  // The number of final refresh points take() would hand out now.
  [[nodiscard]] std::size_t ready() const noexcept { return ready_.size(); }

  // Declares that no series has more ticks: finish_series for every series, at once. Every
  // series must have had a tick; otherwise std::invalid_argument names the first that has not.
  // On any failure no series is finished: the state is as it was.
  void finish_every_series() {
    for (std::size_t s = 0; s < tracks_.size(); ++s) {
      if (tracks_[s].total == 0) {
        throw std::invalid_argument("zelv::Refresher: series " + std::to_string(s) +
                                    " is finished without a tick");
      }
    }
    if (!done_) {
      // With every series ending, every refresh point left is final: one sampling of the held
      // stamps finds them all and ends sampling, and nothing changes before it.
      sample(no_chunk, {}, true);
    }
    for (Track& track : tracks_) {
      track.finished = true;
    }
  }

  // Finishes every series (finish_every_series) and takes the rest of the refresh points.
  [[nodiscard]] BasicRefreshPoints<T> finish() {
    finish_every_series();
    return take();
  }

  // Whether sampling has ended: some series was finished with no tick after the last final
  // refresh point, so no later tick can add one.
  [[nodiscard]] bool done() const noexcept { return done_; }

  // The number of stamps held: the ticks after the next refresh point's time once that is known,
  // all ticks before, none once sampling has ended. Never more than the ticks after the last
  // final refresh point.
  [[nodiscard]] std::size_t buffered() const noexcept {
    std::size_t held = 0;
    for (const Track& track : tracks_) {
      held += track.stamps.size() - track.head;
    }
    return held;
  }

private:
  // One series: the stamps it holds, from stamps[head] on (the ones before head are dropped, and
  // moved out of the way when a chunk would not fit behind them otherwise), its number of ticks
  // ever, its count at the next refresh point's time once that is known, and its last tick's key.
  struct Track {
    std::vector<T> stamps;
    std::size_t head = 0;
    std::int64_t total = 0;
    std::int64_t count_at_next = 0;
    Key last = 0;
    bool finished = false;

    [[nodiscard]] std::int64_t held() const noexcept {
      return static_cast<std::int64_t>(stamps.size() - head);
    }
  };

  // The sampling without a chunk of the caller's, when the end of a series sets it off.
  static constexpr std::size_t no_chunk = std::numeric_limits<std::size_t>::max();

  Track& at(std::size_t s) {
    if (s >= tracks_.size()) {
      throw std::out_of_range("zelv::Refresher: series " + std::to_string(s) + " of " +
                              std::to_string(tracks_.size()));
    }
    return tracks_[s];
  }

  void check_chunk(std::size_t s, const Track& track, std::span<const T> ticks) const {
    if (track.finished && !ticks.empty()) {
      throw std::invalid_argument("zelv::Refresher: series " + std::to_string(s) +
                                  " is finished: it takes no more ticks");
    }
    if (const Outcome outcome = check(s, ticks); outcome.status != Status::ok) {
      throw_fault(outcome, "zelv::Refresher", "tick");
    }
  }

  // Whether the next refresh point waits for `track`: for a tick in every series while its time
  // is unknown, for a tick after it in every series not finished once it is known. Either way
  // that is a series that holds no stamp.
  [[nodiscard]] bool waits(const Track& track) const noexcept {
    return !done_ && !track.finished && track.held() == 0;
  }

  // Room for `more` elements at the end of `values`, growing it geometrically: the appends after
  // it cannot fail.
  template <class V>
  static void reserve_more(V& values, std::size_t more) {
    if (values.capacity() - values.size() < more) {
      values.reserve(std::max(values.size() + more, 2 * values.capacity()));
    }
  }

  // At least `size` elements in `values`, for the kernel's outputs, which only grow: shrinking
  // them would have the next larger sampling fill their new part with zeros again, only for the
  // kernel to overwrite it.
  template <class V>
  static void grow_to(V& values, std::size_t size) {
    if (values.size() < size) {
      values.resize(size);
    }
  }

  // Appends `ticks` to the stamps `track` holds. When they do not fit, the dropped stamps before
  // head make room first if they are at least as many as the held ones (so that no stamp is moved
  // more often than stamps are dropped); otherwise the vector grows.
  static void keep(Track& track, std::span<const T> ticks) {
    std::vector<T>& stamps = track.stamps;
    if (stamps.capacity() - stamps.size() < ticks.size() && track.head > 0 &&
        track.head >= stamps.size() - track.head) {
      stamps.erase(stamps.begin(), stamps.begin() + static_cast<std::ptrdiff_t>(track.head));
      track.head = 0;
    }
    stamps.insert(stamps.end(), ticks.begin(), ticks.end());
  }

  static void drop(Track& track, std::size_t count) noexcept {
    track.head += count;
    if (track.head == track.stamps.size()) {
      track.stamps.clear();
      track.head = 0;
    }
  }

  // Once nothing holds up the next refresh point: hands it out, now final, and samples the
  // stamps after its time with the kernel, those of `chunk` (the caller's, after that time) for
  // series `chunk_series`, the held ones for every other. Every point the kernel finds but the
  // last is final (each series has a stamp after it), and the last is final too if every series
  // it exhausts is finished, or if every series ends now (`ending`, for finish_every_series,
  // which sets the series finished once this has returned); either ends sampling. Otherwise the
  // last becomes the next refresh point: every series keeps only its stamps after its time, and
  // it waits for the series it exhausts.
  //
  // Everything that can fail (the allocations) comes before the first change to the state, so a
  // failure leaves it as it was.
  void sample(std::size_t chunk_series, std::span<const T> chunk, bool ending = false) {
    const std::size_t n = tracks_.size();
    pointers_.resize(n);
    lengths_.resize(n);
    std::int64_t rows = std::numeric_limits<std::int64_t>::max();
    for (std::size_t s = 0; s < n; ++s) {
      const Track& track = tracks_[s];
      const bool in_chunk = s == chunk_series;
      pointers_[s] = in_chunk ? chunk.data() : track.stamps.data() + track.head;
      lengths_[s] = in_chunk ? static_cast<std::int64_t>(chunk.size()) : track.held();
      rows = std::min(rows, lengths_[s]);
    }
    const std::size_t next_rows = next_ ? 1 : 0;
    if (rows == 0) {
      // A series that has ended has no stamp after the next point's time (which is known: until
      // it is, every series holds all of its ticks), so that point is the last.
      reserve_rows(next_rows);
      hand_out_next();
      end_sampling();
      return;
    }
    const auto urows = static_cast<std::size_t>(rows);
    grow_to(times_, urows);
    grow_to(cells_, urows * n);
    const std::int64_t points = run_kernel(
        PointerLayout<T>{pointers_.data(), lengths_.data(), static_cast<std::int64_t>(n)},
        Output<T>{times_.data(), cells_.data(), rows});
    const auto last = static_cast<std::size_t>(points - 1);
    const auto cell = [&](std::size_t k, std::size_t s) { return cells_[(s * urows) + k]; };

    bool last_final = true;
    for (std::size_t s = 0; s < n; ++s) {
      if (cell(last, s) == lengths_[s] && !ending && !tracks_[s].finished) {
        last_final = false;
      }
    }
    const std::size_t final_points = last_final ? last + 1 : last;
    reserve_rows(next_rows + final_points);
    std::size_t kept = 0; // the chunk's stamps after the new next point's time, if it has one
    if (chunk_series != no_chunk && !last_final) {
      Track& track = tracks_[chunk_series];
      kept = chunk.size() - static_cast<std::size_t>(cell(last, chunk_series));
      track.stamps.clear(); // it held nothing
      track.head = 0;
      track.stamps.reserve(kept);
    }

    // From here on nothing fails.
    hand_out_next();
    const std::size_t ready_cells = ready_.counts.size();
    ready_.times.insert(ready_.times.end(), times_.begin(),
                        times_.begin() + static_cast<std::ptrdiff_t>(final_points));
    ready_.counts.resize(ready_cells + (final_points * n));
    std::int32_t* const counts = ready_.counts.data() + ready_cells;
    for (std::size_t s = 0; s < n; ++s) {
      // The count before the sampled stamps plus the count among them, row after row.
      const std::int64_t before = tracks_[s].total - lengths_[s];
      for (std::size_t k = 0; k < final_points; ++k) {
        counts[(k * n) + s] = static_cast<std::int32_t>(before + cell(k, s));
      }
    }
    if (last_final) {
      end_sampling();
      return;
    }
    for (std::size_t s = 0; s < n; ++s) {
      Track& track = tracks_[s];
      const auto count = static_cast<std::size_t>(cell(last, s));
      track.count_at_next = track.total - lengths_[s] + cell(last, s);
      if (s == chunk_series) {
        track.stamps.insert(track.stamps.end(), chunk.end() - static_cast<std::ptrdiff_t>(kept),
                            chunk.end());
      } else {
        drop(track, count);
      }
    }
    next_ = times_[last];
    waiting_ = 0;
    for (const Track& track : tracks_) {
      waiting_ += waits(track) ? 1U : 0U;
    }
  }

  // The kernel on the held stamps, which push() has checked already, built for AVX2 where the
  // processor has it, as the batch call runs it.
  static std::int64_t run_kernel(const PointerLayout<T> layout, const Output<T> out) {
    return sample_in_build<Keys>(ProcessorScans{}, layout, out);
  }

  void reserve_rows(std::size_t rows) {
    reserve_more(ready_.times, rows);
    reserve_more(ready_.counts, rows * tracks_.size());
  }

  // Hands out the next refresh point, if its time is known, with every series' count at it.
  void hand_out_next() {
    if (!next_) {
      return;
    }
    ready_.times.push_back(*next_);
    for (const Track& track : tracks_) {
      ready_.counts.push_back(static_cast<std::int32_t>(track.count_at_next));
    }
  }

  void end_sampling() {
    done_ = true;
    waiting_ = 0;
    for (Track& track : tracks_) {
      track.stamps = {};
      track.head = 0;
    }
  }

  std::vector<Track> tracks_;
  std::size_t waiting_;   // the series the next refresh point waits for
  std::optional<T> next_; // the next refresh point's time, once known
  bool done_ = false;
  BasicRefreshPoints<T> ready_; // final rows not taken yet
  // The kernel's layout and outputs, kept from one sampling to the next.
  std::vector<const T*> pointers_;
  std::vector<std::int64_t> lengths_;
  std::vector<T> times_;
  std::vector<std::int32_t> cells_;
};

} // namespace zelv

#endif // ZELV_REFRESHER_HPP
