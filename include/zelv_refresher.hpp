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
// from the series' first tick ever.
//
// Why that works: sampling from a refresh point on depends only on the stamps after its time and
// on every series' count at it. So the state is the stamps after the last final refresh point
// (the ones the next points are sampled from) and a few counters per series, never the whole
// history; the kernel is run on those stamps again only when a tick or the end of a series can
// make the next point final.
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

#include "zelv.hpp"
#include "zelv/many_series.hpp"
#include "zelv/sampling.hpp"
#include "zelv_wide.hpp"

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

template <wide::Stamp T>
class Refresher {
public:
  using Keys = wide::keys_t<T>;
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
  [[nodiscard]] wide::Outcome check(std::size_t s, std::span<const T> ticks) const noexcept {
    constexpr auto int32_max = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    const Track& track = tracks_[s];
    const auto total = static_cast<std::size_t>(track.total);
    const auto series = static_cast<std::int64_t>(s);
    if (ticks.size() > int32_max - total) {
      return {wide::Status::too_long, 0, series};
    }
    if (ticks.empty()) {
      return {};
    }
    // The first tick against the series' last one (if it has had one), the rest among themselves
    // in one vector pass; a NaN fails both.
    const Key first = Keys::key(ticks[0]);
    const bool first_in_order = !out_of_order(first, total > 0 ? track.last : first);
    const auto size = static_cast<std::int64_t>(ticks.size());
    const std::int64_t i = first_in_order ? wide::PortableOrderCheck{}(ticks.data(), size) : 0;
    if (i == size) {
      return {};
    }
    const Key key = Keys::key(ticks[static_cast<std::size_t>(i)]);
    const bool number = key >= Keys::lowest && key <= Keys::highest;
    return {number ? wide::Status::not_ascending : wide::Status::not_a_number, 0, series,
            static_cast<std::int64_t>(total) + i};
  }

  // Appends `ticks` to series `s`. The chunk is checked whole before anything is kept.
  void push(std::size_t s, std::span<const T> ticks) {
    Track& track = at(s);
    check_chunk(s, track, ticks);
    if (ticks.empty()) {
      return;
    }
    const bool was_waiting = waits(track);
    if (!done_) {
      track.stamps.insert(track.stamps.end(), ticks.begin(), ticks.end());
    }
    track.total += static_cast<std::int64_t>(ticks.size());
    track.last = Keys::key(ticks.back());
    if (was_waiting && !waits(track)) {
      --waiting_;
    }
    resume();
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
    if (was_waiting) {
      --waiting_;
    }
    resume();
  }

  // The final refresh points not taken yet, in order, with counts in the whole series.
  [[nodiscard]] BasicRefreshPoints<T> take() {
    BasicRefreshPoints<T> rows;
    rows.nseries = tracks_.size();
    std::swap(rows, ready_);
    return rows;
  }

  // The number of final refresh points take() would hand out now.
  [[nodiscard]] std::size_t ready() const noexcept { return ready_.size(); }

  // Finishes every series and takes the rest of the refresh points. Every series must have had a
  // tick; otherwise std::invalid_argument names the first that has not, and nothing changes.
  [[nodiscard]] BasicRefreshPoints<T> finish() {
    for (std::size_t s = 0; s < tracks_.size(); ++s) {
      if (tracks_[s].total == 0) {
        throw std::invalid_argument("zelv::Refresher: series " + std::to_string(s) +
                                    " is finished without a tick");
      }
    }
    for (std::size_t s = 0; s < tracks_.size(); ++s) {
      finish_series(s);
    }
    return take();
  }

  // Whether sampling has ended: some series was finished with no tick after the last final
  // refresh point, so no later tick can add one.
  [[nodiscard]] bool done() const noexcept { return done_; }

  // The number of stamps held: the ticks after the last final refresh point (all ticks before
  // the first one), none once sampling has ended.
  [[nodiscard]] std::size_t buffered() const noexcept {
    std::size_t held = 0;
    for (const Track& track : tracks_) {
      held += track.stamps.size() - track.head;
    }
    return held;
  }

private:
  // One series: its stamps after the last final refresh point, from stamps[head] on (the ones
  // before head are dropped, and erased once they are the larger part), its number of ticks
  // ever and its last tick's key.
  struct Track {
    std::vector<T> stamps;
    std::size_t head = 0;
    std::int64_t total = 0;
    Key last = 0;
    bool finished = false;

    [[nodiscard]] std::int64_t held() const noexcept {
      return static_cast<std::int64_t>(stamps.size() - head);
    }
  };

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
    const wide::Outcome outcome = check(s, ticks);
    const std::string where =
        "series " + std::to_string(s) + " at tick " + std::to_string(outcome.position);
    switch (outcome.status) {
    case wide::Status::too_long:
      throw std::length_error("zelv::Refresher: series " + std::to_string(s) +
                              " has more than INT32_MAX ticks");
    case wide::Status::not_a_number:
      throw std::invalid_argument("zelv::Refresher: " + where + " is NaN");
    case wide::Status::not_ascending:
      throw std::invalid_argument("zelv::Refresher: " + where +
                                  " goes back in time: below the tick before it");
    default:
      break;
    }
  }

  // Whether the next refresh point waits for `track`: while its time is unknown, for a tick in
  // every series; once it is known, for a tick after it in every series not finished.
  [[nodiscard]] bool waits(const Track& track) const noexcept {
    if (done_ || track.finished) {
      return false;
    }
    return pending_ ? track.total == 0 || track.last <= *pending_ : track.held() == 0;
  }

  // Samples the held stamps once nothing holds up the next refresh point.
  void resume() {
    while (!done_ && waiting_ == 0) {
      sample_held();
    }
  }

  // Samples the held stamps with the kernel: every point but the last is final (each series has a
  // stamp after it), and the last is final too if every series it exhausts is finished, which
  // ends sampling. The stamps up to the last final point are dropped, and the next point waits
  // for the series it exhausts.
  void sample_held() {
    const std::size_t n = tracks_.size();
    std::int64_t rows = std::numeric_limits<std::int64_t>::max();
    for (const Track& track : tracks_) {
      rows = std::min(rows, track.held());
    }
    if (rows == 0) {
      // A finished series has no stamp after the last final point, which was then the end.
      end_sampling();
      return;
    }
    pointers_.resize(n);
    lengths_.resize(n);
    for (std::size_t s = 0; s < n; ++s) {
      pointers_[s] = tracks_[s].stamps.data() + tracks_[s].head;
      lengths_[s] = tracks_[s].held();
    }
    const auto urows = static_cast<std::size_t>(rows);
    times_.resize(urows);
    cells_.resize(urows * n);
    const std::int64_t points = sample_series<Keys>(
        PointerLayout<T>{pointers_.data(), lengths_.data(), static_cast<std::int64_t>(n)},
        Output<T>{times_.data(), cells_.data(), rows});
    const auto last = static_cast<std::size_t>(points - 1);
    const auto cell = [&](std::size_t k, std::size_t s) { return cells_[(s * urows) + k]; };

    bool last_final = true;
    for (std::size_t s = 0; s < n; ++s) {
      if (cell(last, s) == lengths_[s] && !tracks_[s].finished) {
        last_final = false;
      }
    }
    const std::size_t final_points = last_final ? last + 1 : last;
    ready_.times.insert(ready_.times.end(), times_.begin(),
                        times_.begin() + static_cast<std::ptrdiff_t>(final_points));
    const std::size_t ready_cells = ready_.counts.size();
    ready_.counts.resize(ready_cells + (final_points * n));
    std::int32_t* const counts = ready_.counts.data() + ready_cells;
    for (std::size_t s = 0; s < n; ++s) {
      // The count before the held stamps plus the count among them, row after row.
      const std::int64_t before = tracks_[s].total - lengths_[s];
      for (std::size_t k = 0; k < final_points; ++k) {
        counts[(k * n) + s] = static_cast<std::int32_t>(before + cell(k, s));
      }
    }
    if (last_final) {
      end_sampling();
      return;
    }
    if (final_points > 0) {
      for (std::size_t s = 0; s < n; ++s) {
        drop(tracks_[s], static_cast<std::size_t>(cell(final_points - 1, s)));
      }
    }
    pending_ = Keys::key(times_[last]);
    waiting_ = 0;
    for (const Track& track : tracks_) {
      waiting_ += waits(track) ? 1U : 0U;
    }
  }

  static void drop(Track& track, std::size_t count) {
    track.head += count;
    if (track.head > track.stamps.size() / 2) {
      track.stamps.erase(track.stamps.begin(),
                         track.stamps.begin() + static_cast<std::ptrdiff_t>(track.head));
      track.head = 0;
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
  std::size_t waiting_;        // the series the next refresh point waits for
  std::optional<Key> pending_; // the next refresh point's time, once known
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
