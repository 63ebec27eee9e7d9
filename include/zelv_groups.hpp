// zelv_groups.hpp: refresh sampling of many groups of one day's series, each group on its own,
// with worker threads over the groups. C++20, header only, on the kernel of zelv_sample.hpp: each
// group is sampled exactly as zelv::sample samples its members alone.
//
// Two uses:
//   - groups_covariance / pairwise_covariance: each group's covariance matrix by an Estimator:
//     realized (the default), the sums over consecutive refresh points k >= 1 of r_i r_j, r =
//     log(price at k) - log(price at k - 1), a member's price at a refresh point being the value
//     of its last tick at or before it; or the pre-averaged or kernel estimator of
//     zelv/estimators.hpp (formulas, references and NaN rules there), whose streaming state is
//     fed the group's log prices at each refresh point. A pair is sampled and reduced in one loop
//     over its refresh points; a larger group (or a series alone) a chunk of refresh points at a
//     time into a thread's own buffers (the kernel resumes where the chunk ended), reduced chunk
//     by chunk. No group's sample is ever held whole: the pre-averaged estimator with its window
//     from theta first counts a group's refresh points in a pass that reads no price.
//   - groups_points: each group's refresh times and counts, into the caller's room for it.
//
// The logs of the prices: a series whose groups reach at least twice as many refresh points as
// it has ticks (each group counted as its shortest member's length) has its log prices taken once
// per call, one per tick, into a table that every thread reads; the others have theirs taken at
// each refresh point. The table holds at most `most_logs` doubles (log_table_ticks, 128 MiB, by
// default), and never more than one per tick of the day; without the memory for it, every series
// takes its logs as it goes. The results are the same bits with or without it.
//
// The results do not depend on the number of threads: each group is sampled and summed by one
// thread, over its refresh points in ascending order. The functions below take a day and groups
// already checked (check_series_set, find_group_fault); they allocate (a few buffers per thread,
// and the table) and may throw std::bad_alloc, or std::system_error when no thread at all can be
// started.
#ifndef ZELV_GROUPS_HPP
#define ZELV_GROUPS_HPP

#include "zelv/estimators.hpp"
#include "zelv/paths.hpp"
#include "zelv/rows.hpp"
#include "zelv_sample.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <thread>
#include <variant>
#include <vector>

// A function compiled on its own, never inlined into its caller.
#if defined(__GNUC__)
#define ZELV_GROUPS_OWN_FUNCTION [[gnu::noinline]]
#else
#define ZELV_GROUPS_OWN_FUNCTION
#endif

namespace zelv::groups {

// One day's series: for series s, lengths[s] stamps at stamps[s] and, where a reduction needs
// them, as many prices at values[s].
template <Stamp T>
struct SeriesSet {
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
// INT32_MAX, ascending stamps with no NaN; by default with sample()'s order check, compiled for
// AVX2 as well and run so where the processor has it (ProcessorScans).
template <Stamp T, class OrderCheck = ProcessorScans>
Outcome check_series_set(const SeriesSet<T>& day, const OrderCheck& check = {}) {
  if (day.nseries < 1) {
    return {Status::no_series};
  }
  const PointerLayout<T> layout{day.stamps, day.lengths, day.nseries};
  if (const Outcome outcome = zelv::detail::check_lengths(layout); outcome.status != Status::ok) {
    return outcome;
  }
  return zelv::detail::check_order<keys_t<T>>(layout, check);
}

// The most log prices that groups_covariance and pairwise_covariance keep in their table of the
// day's log prices (see LogPrices below), by default: 2^24 doubles, 128 MiB.
inline constexpr std::int64_t log_table_ticks = std::int64_t{1} << 24;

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

// The stamps that sampling every group reads, each member's whole series, summed up to
// INT64_MAX (a series may be a member of any number of groups).
template <class T>
std::int64_t stamps_read(const SeriesSet<T>& day, const Groups& groups) {
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  std::int64_t work = 0;
  for (const std::int64_t member : groups.members) {
    work = std::min(work, most - day.lengths[member]) + day.lengths[member];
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
  std::vector<std::thread> others;
  try {
    for (std::int64_t t = 0; t < std::min(wanted, ntasks - 1); ++t) {
      others.emplace_back(run);
    }
  } catch (...) {
    // Fewer threads than asked for: the tasks are shared among those that started.
  }
  run();
  for (std::thread& other : others) {
    other.join();
  }
  if (error) {
    std::rethrow_exception(error);
  }
}

// The day's log prices, for the series whose groups read them often enough that one log per tick,
// taken once, costs less than one per refresh point of every group they are in (the rule at the
// top). The worker threads read the table and never write it. A table entry is the very std::log
// of the price that the reduction would otherwise take, so the results are the same bits for any
// choice of series.
//
// Why twice: a group mostly has fewer refresh points than its shortest member has ticks (two
// series of one rate about two thirds as many), so a table is only made where it surely saves
// logs. A dense series that meets a few sparse partners gets none; in every pair of many series
// nearly every series gets one. Within the bound, the series whose reach is the largest multiple
// of their ticks come first.
class LogPrices {
public:
  // The table for `day`, where reach[s] is the refresh points series s's groups can reach, at
  // most `most_ticks` log prices, filled on up to `threads` threads.
  template <class T>
  LogPrices(const SeriesSet<T>& day, std::span<const std::int64_t> reach, std::int64_t most_ticks,
            unsigned threads)
      : starts_(static_cast<std::size_t>(day.nseries), -1) {
    std::vector<std::int64_t> chosen;
    for (std::int64_t s = 0; s < day.nseries; ++s) {
      if (reach[static_cast<std::size_t>(s)] / 2 >= day.lengths[s]) {
        chosen.push_back(s);
      }
    }
    // The largest multiples first, so that a budget too small for all goes where it saves most.
    const auto multiple = [&](std::int64_t s) {
      return static_cast<double>(reach[static_cast<std::size_t>(s)]) /
             static_cast<double>(day.lengths[s]);
    };
    std::stable_sort(chosen.begin(), chosen.end(),
                     [&](std::int64_t a, std::int64_t b) { return multiple(a) > multiple(b); });
    std::int64_t ticks = 0;
    std::vector<std::int64_t> tabled;
    for (const std::int64_t s : chosen) {
      if (day.lengths[s] <= most_ticks - ticks) {
        starts_[static_cast<std::size_t>(s)] = ticks;
        ticks += day.lengths[s];
        tabled.push_back(s);
      }
    }
    try {
      logs_.resize(static_cast<std::size_t>(ticks));
    } catch (const std::bad_alloc&) {
      std::fill(starts_.begin(), starts_.end(), -1);
      return;
    }
    for_each_task(threads, static_cast<std::int64_t>(tabled.size()), [&] {
      return [&](std::int64_t task) {
        const std::int64_t s = tabled[static_cast<std::size_t>(task)];
        const double* values = day.values[s];
        double* logs = logs_.data() + starts_[static_cast<std::size_t>(s)];
        // A price equal to the one before it (ticks often repeat a price) has the same log.
        double last_value = std::numeric_limits<double>::quiet_NaN();
        double last_log = 0.0;
        for (std::int64_t i = 0; i < day.lengths[s]; ++i) {
          if (values[i] != last_value) {
            last_log = std::log(values[i]);
            last_value = values[i];
          }
          logs[i] = last_log;
        }
      };
    });
  }

  // The log prices of series s, one per tick, or null if it has none in the table.
  [[nodiscard]] const double* of(std::int64_t s) const {
    const std::int64_t start = starts_[static_cast<std::size_t>(s)];
    return start < 0 ? nullptr : logs_.data() + start;
  }

private:
  std::vector<std::int64_t> starts_; // each series' place in logs_, -1 for none
  std::vector<double> logs_;
};

// One member's log prices as a reduction reads them, tick by tick in ascending order: from the
// table, or taken as they are reached (a price equal to the one before it reuses its log).
class MemberLogs {
public:
  MemberLogs(const double* table, const double* values) : table_(table), values_(values) {}

  // The log of the price of tick i.
  double at(std::int64_t i) {
    if (table_ != nullptr) {
      return table_[i];
    }
    const double value = values_[i];
    if (value != last_value_) {
      last_log_ = std::log(value);
      last_value_ = value;
    }
    return last_log_;
  }

private:
  const double* table_;
  const double* values_;
  double last_value_ = std::numeric_limits<double>::quiet_NaN();
  double last_log_ = 0.0;
};

} // namespace detail

// The realized covariance, the sums of products of the returns (see the top): the estimator by
// default.
struct Realized {};

// The estimator of groups_covariance and pairwise_covariance: Realized, or the pre-averaged or
// kernel estimator of zelv/estimators.hpp with its parameters, already checked by their
// constructors. The alternatives are in the order of ZELV_ESTIMATORS (zelv_codes.h): index() is
// the engine's estimator kind.
using Estimator = std::variant<Realized, PreaveragedParameters, KernelParameters>;

namespace detail {

// A pair's realized sums, fed the pair's two log prices at each refresh point in turn: r0 r0,
// r0 r1 and r1 r1 with `full`, else r0 r1 alone, in ascending order of the points as in
// add_returns.
template <bool full>
struct PairRealized {
  double previous0 = 0.0;
  double previous1 = 0.0;
  double s00 = 0.0;
  double s01 = 0.0;
  double s11 = 0.0;
  bool started = false;

  void add(std::span<const double, 2> log_prices) {
    if (started) {
      const double r0 = log_prices[0] - previous0;
      const double r1 = log_prices[1] - previous1;
      if constexpr (full) {
        s00 += r0 * r0;
      }
      s01 += r0 * r1;
      if constexpr (full) {
        s11 += r1 * r1;
      }
    }
    previous0 = log_prices[0];
    previous1 = log_prices[1];
    started = true;
  }
};

// What a pair's row loop does at each refresh point, as the rows' callback (RowsTo in
// zelv/rows.hpp): reads both members' log prices at their
// counts and hands them to `estimate` (PairRealized, or a two-series state of
// zelv/estimators.hpp: anything with add(std::span<const double, 2>)).
template <class Estimate>
class PairReturns {
public:
  PairReturns(const MemberLogs& logs0, const MemberLogs& logs1, Estimate& estimate)
      : logs0_(logs0), logs1_(logs1), estimate_(estimate) {}

  template <class Series>
  void row(const Series& series) {
    // Every count is at least 1: the first refresh time is at or after every first stamp.
    const std::array<double, 2> log_prices = {logs0_.at(series[0].count - 1),
                                              logs1_.at(series[1].count - 1)};
    estimate_.add(log_prices);
  }

private:
  MemberLogs logs0_;
  MemberLogs logs1_;
  Estimate& estimate_;
};

// A pair's row loop that reads no price: the pass that counts a pair's refresh points.
struct CountRows {
  template <class Series>
  void row(const Series& /*series*/) {}
};

// One thread's state for the covariances. A pair is sampled and reduced in one loop, row by row
// of the kernel's two-series path, with nothing written but its estimate's state; any other
// group a chunk of refresh points at a time, sampled into the thread's buffers and reduced
// before the next. The pre-averaged estimator with its window from theta first counts the
// group's refresh points in a pass that reads no price, then estimates in a second.
template <Stamp T>
class CovarianceWorker {
public:
  // Refresh points per chunk: large enough that resuming the kernel costs little, small enough
  // that a chunk of a few series stays in the first-level cache.
  static constexpr std::int64_t chunk_rows = 512;

  CovarianceWorker(const SeriesSet<T>& day, const LogPrices& table, const Estimator& estimator)
      : day_(day), table_(table), estimator_(estimator), refresh_(chunk_rows) {}

  // The covariance of the group `members`, row-major into `covariance` (m * m), and its number
  // of refresh points.
  std::int64_t reduce(std::span<const std::int64_t> members, double* covariance) {
    if (members.size() == 2) {
      return reduce_two<true>(members[0], members[1], covariance);
    }
    return reduce_in_chunks(members, covariance);
  }

  // The covariance of the pair (a, b) alone, C[0][1], into `covariance`; its number of refresh
  // points.
  std::int64_t reduce_cross(std::int64_t a, std::int64_t b, double* covariance) {
    return reduce_two<false>(a, b, covariance);
  }

private:
  // The pair (a, b) by the estimator: with `full`, its 2 x 2 matrix into `cells`, else C[0][1]
  // alone into *cells (the same bits as the matrix's).
  template <bool full>
  std::int64_t reduce_two(std::int64_t a, std::int64_t b, double* cells) {
    // Without `full`, the states keep the cross cell's sums alone: the same bits for it.
    constexpr Kept kept = full ? Kept::matrix : Kept::cross;
    std::array<double, 4> matrix{};
    std::int64_t npoints = 0;
    if (const auto* kernel = std::get_if<KernelParameters>(&estimator_)) {
      if (too_short(std::array{a, b}, *kernel)) {
        CountRows count;
        npoints = pair_rows(a, b, count);
        matrix.fill(std::numeric_limits<double>::quiet_NaN());
      } else {
        KernelCovariance<2, kept> state(*kernel);
        npoints = pair_state_estimate(a, b, state);
        finish_pair(state, matrix);
      }
    } else if (const auto* preaveraged = std::get_if<PreaveragedParameters>(&estimator_)) {
      std::optional<std::int64_t> returns;
      if (!preaveraged->window_given()) {
        CountRows count;
        returns = pair_rows(a, b, count) - 1;
      }
      PreaveragedCovariance<2, kept> state(*preaveraged, returns);
      npoints = pair_state_estimate(a, b, state);
      finish_pair(state, matrix);
    } else {
      PairRealized<full> sums;
      npoints = pair_estimate(a, b, sums);
      matrix = {sums.s00, sums.s01, sums.s01, sums.s11};
      if (npoints < 2) {
        matrix.fill(std::numeric_limits<double>::quiet_NaN());
      }
    }
    if constexpr (full) {
      std::copy(matrix.begin(), matrix.end(), cells);
    } else {
      *cells = matrix[1];
    }
    return npoints;
  }

  // A pair's state's estimate into `matrix`: the whole 2 x 2, or C[0][1] alone for a state that
  // keeps only its sums.
  template <class State>
  static void finish_pair(const State& state, std::array<double, 4>& matrix) {
    if constexpr (requires { state.finish(matrix); }) {
      state.finish(matrix);
    } else {
      matrix[1] = state.finish_cross();
    }
  }

  // Whether a member has fewer ticks than the kernel needs refresh points (H + 2m), so that the
  // group, which has no more refresh points than its shortest member has ticks, gets NaN: then
  // no state is made, whose weights take O(H) memory for any bandwidth however large.
  template <class Members>
  [[nodiscard]] bool too_short(const Members& members, const KernelParameters& kernel) const {
    return std::any_of(members.begin(), members.end(), [&](std::int64_t member) {
      return day_.lengths[member] < kernel.fewest_points();
    });
  }

  // pair_estimate into a state of zelv/estimators.hpp, each state's loop a function of its own:
  // inlined into reduce_two beside the other estimators' loops, a state's values spill more.
  template <class State>
  ZELV_GROUPS_OWN_FUNCTION ZELV_FLATTEN std::int64_t
  pair_state_estimate(std::int64_t a, std::int64_t b, State& state) {
    return pair_estimate(a, b, state);
  }

  // The pair (a, b)'s log prices at each of its refresh points into `estimate`; their number.
  template <class Estimate>
  std::int64_t pair_estimate(std::int64_t a, std::int64_t b, Estimate& estimate) {
    PairReturns<Estimate> returns(MemberLogs(table_.of(a), day_.values[a]),
                                  MemberLogs(table_.of(b), day_.values[b]), estimate);
    return pair_rows(a, b, returns);
  }

  // The refresh points of the pair (a, b): the rows of sample_few_series<Keys, 2>, the kernel's
  // own loop, but with nothing written: each row's counts go from the series' state straight to
  // at_row.row(series), in ascending order of the refresh points. No sampling limit is needed:
  // the rows end at the first series exhausted. Flattened, so that the whole loop is compiled
  // here, at_row's state in registers. Returns their number.
  template <class AtRow>
  ZELV_FLATTEN std::int64_t pair_rows(std::int64_t a, std::int64_t b, AtRow& at_row) {
    const std::array<const T*, 2> stamps = {day_.stamps[a], day_.stamps[b]};
    const std::array<std::int64_t, 2> lengths = {day_.lengths[a], day_.lengths[b]};
    const RowsTo<PointerLayout<T>, AtRow> layout{{stamps.data(), lengths.data(), 2}, &at_row};
    return sample_few_series<few_series_keys_t<keys_t<T>>, 2>(
        layout, Output<T>{nullptr, nullptr, std::numeric_limits<std::int64_t>::max()});
  }

  // The group `members` (of any size) by the estimator, into `covariance` (m * m).
  std::int64_t reduce_in_chunks(std::span<const std::int64_t> members, double* covariance) {
    const auto m = static_cast<std::int64_t>(members.size());
    const std::span<double> matrix(covariance, static_cast<std::size_t>(m * m));
    if (const auto* kernel = std::get_if<KernelParameters>(&estimator_)) {
      if (too_short(members, *kernel)) {
        std::fill(matrix.begin(), matrix.end(), std::numeric_limits<double>::quiet_NaN());
        return sample_in_chunks(members, [](std::int64_t /*rows*/, bool /*first*/) {});
      }
      return state_estimate<KernelCovariance>(members, matrix, *kernel);
    }
    if (const auto* preaveraged = std::get_if<PreaveragedParameters>(&estimator_)) {
      std::optional<std::int64_t> returns;
      if (!preaveraged->window_given()) {
        returns = sample_in_chunks(members, [](std::int64_t /*rows*/, bool /*first*/) {}) - 1;
      }
      return state_estimate<PreaveragedCovariance>(members, matrix, *preaveraged, returns);
    }
    const auto cells = static_cast<std::size_t>(m);
    start_logs(members);
    previous_.assign(cells, 0.0);
    returns_.assign(cells, 0.0);
    sums_.assign(cells * cells, 0.0);
    const std::int64_t npoints = sample_in_chunks(
        members, [&](std::int64_t rows, bool first) { add_chunk(m, rows, first); });
    write(m, npoints, covariance);
    return npoints;
  }

  // The group `members` by a State of zelv/estimators.hpp made with `arguments` (and the number
  // of series), its estimate into `matrix`: for a series alone (a pairwise matrix's diagonal) a
  // state of one series fixed, whose point has no loop left, else one of members.size(); the
  // same arithmetic, the same bits. Returns the number of refresh points.
  template <template <std::size_t, Kept> class State, class... Arguments>
  std::int64_t state_estimate(std::span<const std::int64_t> members, std::span<double> matrix,
                              const Arguments&... arguments) {
    if (members.size() == 1) {
      State<1, Kept::matrix> state(arguments...);
      const std::int64_t npoints = block_estimate(members, state);
      state.finish(matrix);
      return npoints;
    }
    State<std::dynamic_extent, Kept::matrix> state(arguments..., members.size());
    const std::int64_t npoints = block_estimate(members, state);
    state.finish(matrix);
    return npoints;
  }

  // The group's log prices at each of its refresh points into a state of zelv/estimators.hpp
  // (of members.size() series); their number.
  template <class State>
  std::int64_t block_estimate(std::span<const std::int64_t> members, State& state) {
    const auto m = static_cast<std::int64_t>(members.size());
    start_logs(members);
    point_.resize(members.size());
    return sample_in_chunks(members, [&](std::int64_t rows, bool /*first*/) {
      take_logs(m, rows);
      for (std::int64_t k = 0; k < rows; ++k) {
        for (std::int64_t s = 0; s < m; ++s) {
          point_[static_cast<std::size_t>(s)] = logs_[static_cast<std::size_t>(s * chunk_rows + k)];
        }
        state.add(std::span<const double, State::fixed_series>(point_.data(), point_.size()));
      }
    });
  }

  // Samples the group a chunk of refresh points at a time into counts_ (member s's count at the
  // chunk's row k at [s * chunk_rows + k], from offsets_), calling on_chunk(rows, first) after
  // each chunk, `first` for the day's first; returns the number of refresh points.
  template <class OnChunk>
  std::int64_t sample_in_chunks(std::span<const std::int64_t> members, const OnChunk& on_chunk) {
    const auto m = static_cast<std::int64_t>(members.size());
    const auto cells = static_cast<std::size_t>(m);
    offsets_.assign(cells, 0);
    counts_.resize(cells * chunk_rows);
    const MemberLayout<T> layout{day_.stamps, day_.lengths, members.data(), offsets_.data(), m};
    std::int64_t npoints = 0;
    for (;;) {
      const std::int64_t rows =
          sample_series<keys_t<T>>(layout, Output<T>{refresh_.data(), counts_.data(), chunk_rows});
      on_chunk(rows, npoints == 0);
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
        return npoints;
      }
    }
  }

  // Ready to take the log prices of the group `members`, from their first tick on.
  void start_logs(std::span<const std::int64_t> members) {
    member_logs_.clear();
    for (const std::int64_t member : members) {
      member_logs_.emplace_back(table_.of(member), day_.values[member]);
    }
    logs_.resize(members.size() * chunk_rows);
  }

  // The log prices at a chunk's `rows` refresh points into logs_ (as counts_), column by column:
  // independent calls, which the processor overlaps.
  void take_logs(std::int64_t m, std::int64_t rows) {
    for (std::int64_t s = 0; s < m; ++s) {
      const auto member = static_cast<std::size_t>(s);
      const std::int64_t offset = offsets_[member] - 1;
      const std::int32_t* counts = counts_.data() + s * chunk_rows;
      double* logs = logs_.data() + s * chunk_rows;
      for (std::int64_t k = 0; k < rows; ++k) {
        logs[k] = member_logs_[member].at(offset + counts[k]);
      }
    }
  }

  // Adds the returns of a chunk's `rows` refresh points to the sums; the first refresh point of
  // the day (`first`) only sets the previous log prices.
  void add_chunk(std::int64_t m, std::int64_t rows, bool first) {
    take_logs(m, rows);
    const std::int64_t from = first ? 1 : 0;
    if (first) {
      for (std::int64_t s = 0; s < m; ++s) {
        previous_[static_cast<std::size_t>(s)] = logs_[static_cast<std::size_t>(s * chunk_rows)];
      }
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

  const SeriesSet<T>& day_;
  const LogPrices& table_;
  Estimator estimator_;
  std::vector<T> refresh_;
  std::vector<std::int32_t> counts_;
  std::vector<double> logs_;
  std::vector<std::int64_t> offsets_;
  std::vector<double> previous_; // each member's log price at the last refresh point
  std::vector<MemberLogs> member_logs_;
  std::vector<double> returns_;
  std::vector<double> sums_;
  std::vector<double> point_; // a block estimate's log prices at one refresh point
};

// The refresh points that each series' groups can reach: over the groups it is in (as often as
// it is in each), the length of the group's shortest member, summed up to INT64_MAX.
template <class T>
std::vector<std::int64_t> groups_reach(const SeriesSet<T>& day, const Groups& groups) {
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  std::vector<std::int64_t> reach(static_cast<std::size_t>(day.nseries), 0);
  for (std::int64_t g = 0; g < groups.size(); ++g) {
    std::int64_t shortest = most;
    for (const std::int64_t member : groups.group(g)) {
      shortest = std::min(shortest, day.lengths[member]);
    }
    for (const std::int64_t member : groups.group(g)) {
      std::int64_t& sum = reach[static_cast<std::size_t>(member)];
      sum = std::min(sum, most - shortest) + shortest;
    }
  }
  return reach;
}

// The same for every pair of the day and each series alone, each sum only as far as it must go
// to settle the rule of LogPrices (twice the series' length).
template <class T>
std::vector<std::int64_t> pairwise_reach(const SeriesSet<T>& day) {
  std::vector<std::int64_t> reach(static_cast<std::size_t>(day.nseries), 0);
  for (std::int64_t i = 0; i < day.nseries; ++i) {
    std::int64_t sum = day.lengths[i];
    for (std::int64_t j = 0; j < day.nseries && sum < 2 * day.lengths[i]; ++j) {
      sum += j == i ? 0 : std::min(day.lengths[i], day.lengths[j]);
    }
    reach[static_cast<std::size_t>(i)] = sum;
  }
  return reach;
}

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

// Group g's room in `room_starts`, room_starts[g + 1] - room_starts[g], or -1 if that is negative
// or does not fit 64 bits.
inline std::int64_t room_of(std::span<const std::int64_t> room_starts, std::int64_t g) {
  const std::int64_t first = room_starts[static_cast<std::size_t>(g)];
  const std::int64_t last = room_starts[static_cast<std::size_t>(g) + 1];
  if (last < first || (first < 0 && last > std::numeric_limits<std::int64_t>::max() + first)) {
    return -1;
  }
  return last - first;
}

} // namespace detail

// Offsets of the groups' covariance blocks in groups_covariance's output (one more than there
// are groups, the last the total); empty if the total does not fit 64 bits.
inline std::vector<std::int64_t> covariance_starts(const Groups& groups) {
  return detail::block_starts(groups.size(), [&](std::int64_t g) {
    return detail::square_cells(static_cast<std::int64_t>(groups.group(g).size()));
  });
}

// For each group g, its covariance matrix by `estimator` (row-major, m x m) at
// covariance + starts[g], with starts = covariance_starts(groups), and points[g] its number of
// refresh points. A group too short for the estimator gets NaN covariances: for realized, fewer
// than two points; for the others, zelv/estimators.hpp's rules. `threads` 0 is as many threads
// as the work keeps busy, up to one per hardware thread (threads_for); `most_logs` bounds the
// table of log prices (see the top).
template <Stamp T>
void groups_covariance(const SeriesSet<T>& day, const Groups& groups, const Estimator& estimator,
                       unsigned threads, double* covariance, std::int64_t* points,
                       std::int64_t most_logs = log_table_ticks) {
  const std::vector<std::int64_t> starts = covariance_starts(groups);
  const unsigned workers = detail::threads_for(threads, detail::stamps_read(day, groups));
  const detail::LogPrices table(day, detail::groups_reach(day, groups), most_logs, workers);
  detail::for_each_task(workers, groups.size(), [&] {
    return [&,
            worker = detail::CovarianceWorker<T>(day, table, estimator)](std::int64_t g) mutable {
      points[g] = worker.reduce(groups.group(g), covariance + starts[static_cast<std::size_t>(g)]);
    };
  });
}

// The realized covariance of each group (as above, with Realized).
template <Stamp T>
void groups_covariance(const SeriesSet<T>& day, const Groups& groups, unsigned threads,
                       double* covariance, std::int64_t* points,
                       std::int64_t most_logs = log_table_ticks) {
  groups_covariance(day, groups, Estimator{}, threads, covariance, points, most_logs);
}

// Every pair of the day's series sampled on its own: covariance[i * n + j] and [j * n + i] the
// pair's covariance by `estimator` (C[0][1] of the group {i, j}, the same bits), points likewise
// its number of refresh points; on the diagonal, each series alone (its variance by the
// estimator over its own refresh points). The rows are the tasks: row i is the pairs (i, j >= i),
// the longest first. Only what C[0][1] needs is summed for a pair.
template <Stamp T>
void pairwise_covariance(const SeriesSet<T>& day, const Estimator& estimator, unsigned threads,
                         double* covariance, std::int64_t* points,
                         std::int64_t most_logs = log_table_ticks) {
  const std::int64_t n = day.nseries;
  // Every series is read once alone and once in each of its n - 1 pairs.
  std::int64_t stamps = 0;
  for (std::int64_t s = 0; s < n; ++s) {
    stamps += day.lengths[s];
  }
  const std::int64_t most = std::numeric_limits<std::int64_t>::max();
  const std::int64_t work = n > 0 && stamps > most / n ? most : stamps * n;
  const unsigned workers = detail::threads_for(threads, work);
  const detail::LogPrices table(day, detail::pairwise_reach(day), most_logs, workers);
  detail::for_each_task(workers, n, [&] {
    return
        [&, worker = detail::CovarianceWorker<T>(day, table, estimator)](std::int64_t i) mutable {
          const std::array<std::int64_t, 1> alone{i};
          points[i * n + i] = worker.reduce(alone, covariance + i * n + i);
          for (std::int64_t j = i + 1; j < n; ++j) {
            const std::int64_t npoints = worker.reduce_cross(i, j, covariance + i * n + j);
            covariance[j * n + i] = covariance[i * n + j];
            points[i * n + j] = points[j * n + i] = npoints;
          }
        };
  });
}

// Every pair's realized covariance (as above, with Realized).
template <Stamp T>
void pairwise_covariance(const SeriesSet<T>& day, unsigned threads, double* covariance,
                         std::int64_t* points, std::int64_t most_logs = log_table_ticks) {
  pairwise_covariance(day, Estimator{}, threads, covariance, points, most_logs);
}

// Offsets of the groups' count blocks in groups_points' output, m_g * room_g cells for group g,
// with room_g = room_starts[g + 1] - room_starts[g]; empty if a room is negative or the total
// does not fit 64 bits.
inline std::vector<std::int64_t> points_starts(const Groups& groups,
                                               std::span<const std::int64_t> room_starts) {
  return detail::block_starts(groups.size(), [&](std::int64_t g) {
    const auto m = static_cast<std::int64_t>(groups.group(g).size());
    const std::int64_t room = detail::room_of(room_starts, g);
    return room < 0 || (m > 0 && room > std::numeric_limits<std::int64_t>::max() / m) ? -1
                                                                                      : m * room;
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
void groups_points(const SeriesSet<T>& day, const Groups& groups,
                   std::span<const std::int64_t> room_starts, unsigned threads, T* refresh,
                   std::int32_t* counts, std::int64_t* npoints) {
  // NOLINTEND(readability-non-const-parameter)
  const std::vector<std::int64_t> starts = points_starts(groups, room_starts);
  const unsigned workers = detail::threads_for(threads, detail::stamps_read(day, groups));
  detail::for_each_task(workers, groups.size(), [&] {
    return [&, zeros = std::vector<std::int64_t>()](std::int64_t g) mutable {
      const std::span<const std::int64_t> members = groups.group(g);
      const auto m = static_cast<std::int64_t>(members.size());
      const std::int64_t room = detail::room_of(room_starts, g);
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

} // namespace zelv::groups

#undef ZELV_GROUPS_OWN_FUNCTION

#endif // ZELV_GROUPS_HPP
