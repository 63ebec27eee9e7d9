// zelv_groups.hpp: refresh sampling of many groups of one day's series, each group on its own,
// with worker threads over the groups. C++20, header only, on the kernel of zelv_wide.hpp: each
// group is sampled exactly as zelv::wide::sample samples its members alone.
//
// Two uses:
//   - groups_covariance / pairs_covariance: each group's realised covariance, the sums over
//     consecutive refresh points k >= 1 of r_i r_j, r = log(price at k) - log(price at k - 1),
//     a member's price at a refresh point being the value of its last tick at or before it. The
//     group is sampled a chunk of refresh points at a time into a thread's own buffers (the
//     kernel resumes where the chunk ended) and reduced chunk by chunk, so no group's sample is
//     ever held whole.
//   - groups_points: each group's refresh times and counts, into the caller's room for it.
//
// The results do not depend on the number of threads: each group is sampled and summed by one
// thread, over its refresh points in ascending order. The functions below take a day and groups
// already checked (check_day, find_group_fault); they allocate (a few buffers per thread) and
// may throw std::bad_alloc, or std::system_error when no thread at all can be started.
#ifndef ZELV_GROUPS_HPP
#define ZELV_GROUPS_HPP

#include "zelv_wide.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace zelv::wide {

// One day's series: for series s, lengths[s] stamps at stamps[s] and, where a reduction needs
// them, as many prices at values[s].
template <Stamp T>
struct Day {
  const T* const* stamps = nullptr;
  const std::int64_t* lengths = nullptr;
  const double* const* values = nullptr;
  std::int64_t nseries = 0;
};

// Groups in compressed rows: group g's members are members[starts[g]] up to, not including,
// members[starts[g + 1]]; starts has one more element than there are groups.
struct Groups {
  std::span<const std::int64_t> starts;
  std::span<const std::int64_t> members;

  [[nodiscard]] std::int64_t size() const {
    return starts.empty() ? 0 : static_cast<std::int64_t>(starts.size()) - 1;
  }
  [[nodiscard]] std::span<const std::int64_t> group(std::int64_t g) const {
    const auto first = static_cast<std::size_t>(starts[static_cast<std::size_t>(g)]);
    const auto last = static_cast<std::size_t>(starts[static_cast<std::size_t>(g) + 1]);
    return members.subspan(first, last - first);
  }
};

// A fault in the groups: `group`, and the place in `members` of the member at fault (-1 for a
// group with no member or offsets that decrease).
struct GroupFault {
  std::int64_t group = -1;
  std::int64_t place = -1;
};

// The first fault of `groups` over a day of `nseries` series: offsets that are negative,
// decrease or go past the members, a group with no member, or a member out of range.
inline std::optional<GroupFault> find_group_fault(std::int64_t nseries, const Groups& groups) {
  const auto nmembers = static_cast<std::int64_t>(groups.members.size());
  for (std::int64_t g = 0; g < groups.size(); ++g) {
    const std::int64_t first = groups.starts[static_cast<std::size_t>(g)];
    const std::int64_t last = groups.starts[static_cast<std::size_t>(g) + 1];
    if (first < 0 || last <= first || last > nmembers) {
      return GroupFault{g, -1};
    }
    for (std::int64_t place = first; place < last; ++place) {
      const std::int64_t member = groups.members[static_cast<std::size_t>(place)];
      if (member < 0 || member >= nseries) {
        return GroupFault{g, place};
      }
    }
  }
  return std::nullopt;
}

// Checks every series of the day as sample() does: at least one series, lengths from 1 to
// INT32_MAX, ascending stamps with no NaN.
template <Stamp T, class OrderCheck = PortableOrderCheck>
Outcome check_day(const Day<T>& day, const OrderCheck& check = {}) {
  if (day.nseries < 1) {
    return {Status::no_series};
  }
  const PointerLayout<T> layout{day.stamps, day.lengths, day.nseries};
  if (const Outcome outcome = detail::check_lengths(layout); outcome.status != Status::ok) {
    return outcome;
  }
  return detail::check_order<keys_t<T>>(layout, check);
}

namespace detail {

// The members of one group as a layout of the kernel, each member's series from its own offset
// on: sampling resumes from a chunk's last counts by starting at them.
template <class T>
struct MemberLayout {
  const T* const* day_stamps;
  const std::int64_t* day_lengths;
  const std::int64_t* members;
  const std::int64_t* offsets;
  std::int64_t nseries;

  [[nodiscard]] const T* stamps(std::int64_t s) const {
    return day_stamps[members[s]] + offsets[s];
  }
  [[nodiscard]] std::int64_t length(std::int64_t s) const {
    return day_lengths[members[s]] - offsets[s];
  }
};

// The stamps a worker thread is to read before one more pays for its start (about a millisecond
// of sampling): with `threads` 0, a small day is not handed to threads that only wait.
inline constexpr std::int64_t stamps_per_thread = std::int64_t{1} << 17;

// The threads to run for `work` stamps read in all: `threads` as asked, or for 0 one per
// hardware thread, but no more than the work keeps busy.
inline unsigned threads_for(unsigned threads, std::int64_t work) {
  if (threads != 0) {
    return threads;
  }
  const std::int64_t hardware = std::max(1U, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::clamp<std::int64_t>(work / stamps_per_thread, 1, hardware));
}

// The stamps that sampling every group reads, each member's whole series.
template <class T>
std::int64_t stamps_read(const Day<T>& day, const Groups& groups) {
  std::int64_t work = 0;
  for (const std::int64_t member : groups.members) {
    work += day.lengths[member];
  }
  return work;
}

// Runs make_worker() once on each of up to `threads` threads (the calling thread among them),
// and each worker on tasks 0 .. ntasks - 1, taken in ascending order as threads come free. The
// first exception stops the remaining tasks and is rethrown here.
template <class MakeWorker>
void for_each_task(unsigned threads, std::int64_t ntasks, const MakeWorker& make_worker) {
  std::atomic<std::int64_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex error_mutex;
  auto run = [&]() noexcept {
    try {
      auto worker = make_worker();
      for (std::int64_t task = next++; task < ntasks && !failed; task = next++) {
        worker(task);
      }
    } catch (...) {
      const std::lock_guard<std::mutex> lock(error_mutex);
      if (!error) {
        error = std::current_exception();
      }
      failed = true;
    }
  };
  const auto wanted = static_cast<std::int64_t>(threads) - 1;
  std::vector<std::thread> helpers;
  try {
    for (std::int64_t t = 0; t < std::min(wanted, ntasks - 1); ++t) {
      helpers.emplace_back(run);
    }
  } catch (...) {
    // Fewer threads than asked for: the tasks are shared among those that started.
  }
  run();
  for (std::thread& helper : helpers) {
    helper.join();
  }
  if (error) {
    std::rethrow_exception(error);
  }
}

// One thread's state for realised covariances: a chunk of refresh points at a time, sampled into
// its buffers and reduced before the next.
template <Stamp T>
class CovarianceWorker {
public:
  // Refresh points per chunk: large enough that resuming the kernel costs little, small enough
  // that a chunk of a pair stays in the first-level cache.
  static constexpr std::int64_t chunk_rows = 512;

  explicit CovarianceWorker(const Day<T>& day) : day_(day), refresh_(chunk_rows) {}

  // The covariance of the group `members`, row-major into `covariance` (m * m), and its number
  // of refresh points.
  std::int64_t reduce(std::span<const std::int64_t> members, double* covariance) {
    const auto m = static_cast<std::int64_t>(members.size());
    const auto cells = static_cast<std::size_t>(m);
    offsets_.assign(cells, 0);
    previous_.assign(cells, 0.0);
    last_values_.assign(cells, std::numeric_limits<double>::quiet_NaN());
    returns_.assign(cells, 0.0);
    sums_.assign(cells * cells, 0.0);
    counts_.resize(cells * chunk_rows);
    logs_.resize(cells * chunk_rows);
    const MemberLayout<T> layout{day_.stamps, day_.lengths, members.data(), offsets_.data(), m};
    std::int64_t npoints = 0;
    for (;;) {
      const std::int64_t rows =
          sample_series<keys_t<T>>(layout, Output<T>{refresh_.data(), counts_.data(), chunk_rows});
      add_chunk(members, rows, npoints == 0);
      npoints += rows;
      // Each series resumes at its count at the chunk's last refresh point: the kernel's next
      // refresh time is the latest of the stamps after those counts, which is where a layout
      // starting there starts.
      bool exhausted = rows < chunk_rows;
      for (std::int64_t s = 0; s < m; ++s) {
        offsets_[static_cast<std::size_t>(s)] +=
            counts_[static_cast<std::size_t>(s * chunk_rows + rows - 1)];
        exhausted = exhausted || offsets_[static_cast<std::size_t>(s)] ==
                                     day_.lengths[members[static_cast<std::size_t>(s)]];
      }
      if (exhausted) {
        break;
      }
    }
    write(m, npoints, covariance);
    return npoints;
  }

private:
  // Adds the returns of a chunk's `rows` refresh points to the sums; the first refresh point of
  // the day (`first`) only sets the previous log prices.
  void add_chunk(std::span<const std::int64_t> members, std::int64_t rows, bool first) {
    const auto m = static_cast<std::int64_t>(members.size());
    // The logs column by column: independent calls, which the processor overlaps. A price equal
    // to the one before it (ticks often repeat a price) has the same log.
    for (std::int64_t s = 0; s < m; ++s) {
      const auto member = static_cast<std::size_t>(s);
      const double* values = day_.values[members[member]];
      const std::int64_t offset = offsets_[member] - 1;
      const std::int32_t* counts = counts_.data() + s * chunk_rows;
      double* logs = logs_.data() + s * chunk_rows;
      double last_value = last_values_[member];
      double last_log = first ? 0.0 : previous_[member];
      for (std::int64_t k = 0; k < rows; ++k) {
        const double value = values[offset + counts[k]];
        if (value != last_value) {
          last_log = std::log(value);
          last_value = value;
        }
        logs[k] = last_log;
      }
      last_values_[member] = last_value;
    }
    const std::int64_t from = first ? 1 : 0;
    if (first) {
      for (std::int64_t s = 0; s < m; ++s) {
        previous_[static_cast<std::size_t>(s)] = logs_[static_cast<std::size_t>(s * chunk_rows)];
      }
    }
    if (m == 2) {
      add_pair(from, rows);
      return;
    }
    for (std::int64_t k = from; k < rows; ++k) {
      for (std::int64_t s = 0; s < m; ++s) {
        const double log_price = logs_[static_cast<std::size_t>(s * chunk_rows + k)];
        returns_[static_cast<std::size_t>(s)] = log_price - previous_[static_cast<std::size_t>(s)];
        previous_[static_cast<std::size_t>(s)] = log_price;
      }
      add_returns(m);
    }
  }

  // The same for a pair, with its state in registers: the sums are those of add_returns, in the
  // same order.
  void add_pair(std::int64_t from, std::int64_t rows) {
    const double* logs0 = logs_.data();
    const double* logs1 = logs_.data() + chunk_rows;
    double previous0 = previous_[0];
    double previous1 = previous_[1];
    double sum00 = sums_[0];
    double sum01 = sums_[1];
    double sum11 = sums_[3];
    for (std::int64_t k = from; k < rows; ++k) {
      const double r0 = logs0[k] - previous0;
      const double r1 = logs1[k] - previous1;
      previous0 = logs0[k];
      previous1 = logs1[k];
      sum00 += r0 * r0;
      sum01 += r0 * r1;
      sum11 += r1 * r1;
    }
    previous_[0] = previous0;
    previous_[1] = previous1;
    sums_[0] = sum00;
    sums_[1] = sum01;
    sums_[3] = sum11;
  }

  // The upper triangle only; write() mirrors it.
  void add_returns(std::int64_t m) {
    for (std::int64_t i = 0; i < m; ++i) {
      const double ri = returns_[static_cast<std::size_t>(i)];
      double* row = sums_.data() + i * m;
      for (std::int64_t j = i; j < m; ++j) {
        row[j] += ri * returns_[static_cast<std::size_t>(j)];
      }
    }
  }

  void write(std::int64_t m, std::int64_t npoints, double* covariance) const {
    for (std::int64_t i = 0; i < m; ++i) {
      for (std::int64_t j = 0; j < m; ++j) {
        const double sum = sums_[static_cast<std::size_t>(i <= j ? i * m + j : j * m + i)];
        covariance[i * m + j] = npoints < 2 ? std::numeric_limits<double>::quiet_NaN() : sum;
      }
    }
  }

  const Day<T>& day_;
  std::vector<T> refresh_;
  std::vector<std::int32_t> counts_;
  std::vector<double> logs_;
  std::vector<std::int64_t> offsets_;
  std::vector<double> previous_;    // each member's log price at the last refresh point
  std::vector<double> last_values_; // and its price there (NaN before the first)
  std::vector<double> returns_;
  std::vector<double> sums_;
};

// Offsets of the groups' output blocks, cells(g) cells for group g, one after another; empty if
// their total does not fit 64 bits.
template <class Cells>
std::vector<std::int64_t> block_starts(std::int64_t ngroups, const Cells& cells) {
  std::vector<std::int64_t> starts(static_cast<std::size_t>(ngroups) + 1, 0);
  for (std::int64_t g = 0; g < ngroups; ++g) {
    const std::int64_t size = cells(g);
    if (size < 0 ||
        starts[static_cast<std::size_t>(g)] > std::numeric_limits<std::int64_t>::max() - size) {
      return {};
    }
    starts[static_cast<std::size_t>(g) + 1] = starts[static_cast<std::size_t>(g)] + size;
  }
  return starts;
}

// m * m, or -1 if that does not fit 64 bits.
inline std::int64_t square_cells(std::int64_t m) {
  return m > 0 && m > std::numeric_limits<std::int64_t>::max() / m ? -1 : m * m;
}

} // namespace detail

// Offsets of the groups' covariance blocks in groups_covariance's output (one more than there
// are groups, the last the total); empty if the total does not fit 64 bits.
inline std::vector<std::int64_t> covariance_starts(const Groups& groups) {
  return detail::block_starts(groups.size(), [&](std::int64_t g) {
    return detail::square_cells(static_cast<std::int64_t>(groups.group(g).size()));
  });
}

// For each group g, its realised covariance matrix (row-major, m x m) at
// covariance + starts[g], with starts = covariance_starts(groups), and points[g] its number of
// refresh points. Fewer than two points give NaN covariances. `threads` 0 is as many threads as
// the work keeps busy, up to one per hardware thread (threads_for).
template <Stamp T>
void groups_covariance(const Day<T>& day, const Groups& groups, unsigned threads,
                       double* covariance, std::int64_t* points) {
  const std::vector<std::int64_t> starts = covariance_starts(groups);
  const unsigned workers = detail::threads_for(threads, detail::stamps_read(day, groups));
  detail::for_each_task(workers, groups.size(), [&] {
    return [&, worker = detail::CovarianceWorker<T>(day)](std::int64_t g) mutable {
      points[g] = worker.reduce(groups.group(g), covariance + starts[static_cast<std::size_t>(g)]);
    };
  });
}

// Every pair of the day's series sampled on its own: covariance[i * n + j] and [j * n + i] the
// pair's realised covariance, points likewise its number of refresh points; on the diagonal,
// each series alone (its realised variance over its own refresh points). The rows are the tasks:
// row i is the pairs (i, j >= i), the longest first.
template <Stamp T>
void pairs_covariance(const Day<T>& day, unsigned threads, double* covariance,
                      std::int64_t* points) {
  const std::int64_t n = day.nseries;
  // Every series is read once alone and once in each of its n - 1 pairs.
  std::int64_t stamps = 0;
  for (std::int64_t s = 0; s < n; ++s) {
    stamps += day.lengths[s];
  }
  const std::int64_t most = std::numeric_limits<std::int64_t>::max();
  const std::int64_t work = n > 0 && stamps > most / n ? most : stamps * n;
  detail::for_each_task(detail::threads_for(threads, work), n, [&] {
    return [&, worker = detail::CovarianceWorker<T>(day)](std::int64_t i) mutable {
      std::array<double, 4> pair{};
      const std::array<std::int64_t, 1> alone{i};
      points[i * n + i] = worker.reduce(alone, covariance + i * n + i);
      for (std::int64_t j = i + 1; j < n; ++j) {
        const std::array<std::int64_t, 2> members{i, j};
        const std::int64_t npoints = worker.reduce(members, pair.data());
        covariance[i * n + j] = covariance[j * n + i] = pair[1];
        points[i * n + j] = points[j * n + i] = npoints;
      }
    };
  });
}

// Offsets of the groups' count blocks in groups_points' output, m_g * room_g cells for group g,
// with room_g = room_starts[g + 1] - room_starts[g]; empty if the total does not fit 64 bits.
inline std::vector<std::int64_t> points_starts(const Groups& groups,
                                               std::span<const std::int64_t> room_starts) {
  return detail::block_starts(groups.size(), [&](std::int64_t g) {
    const auto m = static_cast<std::int64_t>(groups.group(g).size());
    const std::int64_t room =
        room_starts[static_cast<std::size_t>(g) + 1] - room_starts[static_cast<std::size_t>(g)];
    return m > 0 && room > std::numeric_limits<std::int64_t>::max() / m ? -1 : m * room;
  });
}

// Each group's refresh points: group g's refresh times at refresh + room_starts[g], its counts
// at counts + points_starts(groups, room_starts)[g] (member i's count at point k at
// [i * room_g + k]), npoints[g] their number, at most room_g.
//
// `counts` is written through the kernel's Output, which the const-parameter check does not
// follow.
// NOLINTBEGIN(readability-non-const-parameter)
template <Stamp T>
void groups_points(const Day<T>& day, const Groups& groups,
                   std::span<const std::int64_t> room_starts, unsigned threads, T* refresh,
                   std::int32_t* counts, std::int64_t* npoints) {
  // NOLINTEND(readability-non-const-parameter)
  const std::vector<std::int64_t> starts = points_starts(groups, room_starts);
  const unsigned workers = detail::threads_for(threads, detail::stamps_read(day, groups));
  detail::for_each_task(workers, groups.size(), [&] {
    return [&, zeros = std::vector<std::int64_t>()](std::int64_t g) mutable {
      const std::span<const std::int64_t> members = groups.group(g);
      const auto m = static_cast<std::int64_t>(members.size());
      const std::int64_t room =
          room_starts[static_cast<std::size_t>(g) + 1] - room_starts[static_cast<std::size_t>(g)];
      npoints[g] = 0;
      if (room < 1) {
        return;
      }
      zeros.assign(members.size(), 0);
      const detail::MemberLayout<T> layout{day.stamps, day.lengths, members.data(), zeros.data(),
                                           m};
      npoints[g] = sample_series<keys_t<T>>(
          layout, Output<T>{refresh + room_starts[static_cast<std::size_t>(g)],
                            counts + starts[static_cast<std::size_t>(g)], room});
    };
  });
}

} // namespace zelv::wide

#endif // ZELV_GROUPS_HPP
