// zelv/estimators.hpp: noise-robust covariance estimators of a refresh-time sample, as streaming
// states that take one refresh point's log prices at a time. C++20, header only, the standard
// library only. The groups engine feeds them a pair's or a block's refresh points as it samples
// them; nothing here samples.
//
// The estimators, for the log prices y_0 ... y_N of d series at N + 1 refresh points, with
// returns r_k = y_k - y_(k-1), k = 1 ... N:
//
//   realized     sum_k r_k r_k', in ascending k: KernelCovariance with bandwidth 0 and jitter 1
//                gives the same bits as the groups engine's sums.
//
//   preaveraged  (Christensen, Kinnebrock & Podolskij 2010, the "modulated realized covariance").
//                n = N, g(x) = min(x, 1 - x), window K (below), psi2 = (1/K) sum_{j=1}^{K-1}
//                g(j/K)^2, psi1 = K sum_{j=1}^{K} (g(j/K) - g((j-1)/K))^2, pre-averaged returns
//                Ybar_i = sum_{j=1}^{K-1} g(j/K) r_(i+j), i = 0 ... n-K+1 (n-K+2 of them);
//                  MRC = n/(n-K+2) / (psi2 K) sum_i Ybar_i Ybar_i'
//                        - [with the bias correction] psi1 / (theta^2 psi2) / (2n) sum_k r_k r_k'.
//                The window is given (K, and then theta = K / sqrt(n), or K / n^0.6 without the
//                correction), or follows from theta: K = ceil(theta sqrt(n)) with the correction,
//                ceil(theta n^0.6) without (default theta 0.4).
//
//   kernel       (Barndorff-Nielsen, Hansen, Lunde & Shephard 2011, the multivariate realized
//                kernel). Bandwidth H >= 0, jitter m >= 1 (m prices averaged at each end):
//                n = N - 2m + 2, ybar_0 = mean(y_0 ... y_(m-1)), ybar_k = y_(k+m-1) for
//                0 < k < n, ybar_n = mean(y_(N-m+1) ... y_N); x_k = ybar_k - ybar_(k-1);
//                Gamma_h = sum_{k=h+1}^{n} x_k x_(k-h)';
//                  K = Gamma_0 + sum_{h=1}^{H} k(h/(H+1)) (Gamma_h + Gamma_h'),
//                with Parzen's weight k(x) = 1 - 6x^2 + 6x^3 for x <= 1/2, 2(1 - x)^3 up to 1.
//
// How they stream (the state is bounded by the window, never the sample):
//   - kernel: with A = sum_h k(h/(H+1)) Gamma_h = sum_k x_k z_k', z_k = sum_{h=1}^{H} k(h/(H+1))
//     x_(k-h), the matrix is Gamma_0 + A + A'. Each x_k costs O(H d) for z_k and O(d^2) for the
//     sums: O(H d + d^2) a point, not O(H d^2). z_k is summed in four partial sums (lag h into
//     partial (h - 1) mod 4), so that its additions form four short chains, not one long one. The
//     last H x's are held (up to H + max(H, 64), the oldest max(H, 64) dropped at a time), and the
//     last m prices, since a price is interior, y_(k+m-1) with k < n, only once m more have come:
//     with m = 1 nothing is held, ybar_n being the last price itself. Gamma_0 is summed like the
//     engine's realized sums (its upper triangle, ascending k, mirrored).
//   - preaveraged: with integer weights w_j = min(j, K - j), S_i = K Ybar_i = sum_j w_j r_(i+j).
//     The tent's slopes are -1 and +1, so S_(i+1) = S_i + (L_i - E_i + r_(i+K)), a difference of
//     two box sums, E_i = r_(i+1) + ... + r_(i+p) (p = floor(K/2)) and L_i = r_(i+K-p+1) + ... +
//     r_(i+K-1), each moved by one return in and one out: O(d) a point, O(d^2) for S S'. The last
//     K returns are held (up to 2K, dropped K at a time); whenever they are dropped, S, E and L are
//     recomputed from the K kept, by the direct sums.
//   The window K of a preaveraged state is fixed when it starts: a window given, or one from theta,
//   which needs the sample's number of returns beforehand (a counting pass of the sampler).
//
// Rounding: the running sums are recomputed every K points, so that their error never grows past
// that of about 4K additions of the window's returns (K - 1 for the direct sum, up to 3K running
// steps on top): it does not grow with the sample. (Most of their additions are exact anyway: the
// returns of log prices that stay within one binade are multiples of its ulp, and so are their
// sums.) The sums over the points are in ascending order, as a direct evaluation's. The tests
// hold both states against direct transcriptions in long double to 1e-12 of the scale (the
// largest |entry| of the realized matrix or of the estimate), on paths of up to 10^6 points.
//
// A pair's state may keep the sums of its cross cell C[0][1] alone (Kept::cross, read by
// finish_cross()): what a pairwise matrix needs of a pair, whose diagonal comes from each series
// alone. That cell has the same bits as in the whole matrix's state.
//
// NaN, never an error, for a sample too short for its parameters (the whole matrix):
//   - kernel: fewer than H + 2m refresh points (n < H + 1: some Gamma_h would have no term); at
//     H = 0, m = 1 that is the engine's fewer than two points;
//   - preaveraged: a window below 2 (from theta 0.4: n <= 6 with the correction, n <= 4 without),
//     or n < K - 1 (no pre-averaged return).
// A non-finite log price (a price of 0 or below gives one) is no error either: the cells of its
// series' row and column come out not finite (NaN or an infinity, as the arithmetic gives them),
// and every other cell is what the other series alone give.
//
// Threads: a state is used by one thread at a time; states share nothing, and a result depends
// only on the sequence of log prices fed. Parameters are checked when constructed
// (std::invalid_argument, saying which); states allocate at construction and as their held
// returns grow to the window (std::bad_alloc), never per point once they hold 2K (or H + max(H,
// 64)) returns.
#ifndef ZELV_ESTIMATORS_HPP
#define ZELV_ESTIMATORS_HPP

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// A point's add() inlined into the caller's loop, and its rare steps (dropping held values,
// recomputing the running sums) out of line: a pair's point is then a few dozen instructions in
// the engine's loop, with no call. The point's short loops (over the partial sums, and over the
// series of a fixed state) are unrolled whatever the optimisation level, -O2 (R's packages, the
// checking builds) as -O3, so that a fixed state's sums are registers, not an array in memory.
#if defined(__GNUC__)
#define ZELV_ESTIMATORS_RARE [[gnu::noinline, gnu::cold]]
#define ZELV_ESTIMATORS_POINT [[gnu::always_inline]] inline
#define ZELV_ESTIMATORS_UNROLL _Pragma("GCC unroll 8")
#else
#define ZELV_ESTIMATORS_RARE
#define ZELV_ESTIMATORS_POINT inline
#define ZELV_ESTIMATORS_UNROLL
#endif

namespace zelv::groups {

// The largest bandwidth, jitter or window accepted: the engine's counts are 32-bit, so no sample
// has more returns, and any larger one could only give NaN.
inline constexpr std::int64_t most_lags = std::numeric_limits<std::int32_t>::max();

// Parzen's weight function: 1 - 6x^2 + 6x^3 for x <= 1/2, 2(1 - x)^3 for 1/2 < x <= 1, 0 beyond
// (x >= 0).
inline double parzen(double x) {
  if (x <= 0.5) {
    return 1.0 - (6.0 * x * x) + (6.0 * x * x * x);
  }
  if (x <= 1.0) {
    const double y = 1.0 - x;
    return 2.0 * y * y * y;
  }
  return 0.0;
}

// Checked parameters of the realized kernel: bandwidth H from 0 and jitter m from 1, each up to
// most_lags; std::invalid_argument otherwise.
class KernelParameters {
public:
  explicit KernelParameters(std::int64_t bandwidth, std::int64_t jitter = 1)
      : bandwidth_(bandwidth), jitter_(jitter) {
    if (bandwidth < 0 || bandwidth > most_lags) {
      throw std::invalid_argument("kernel: the bandwidth must be from 0 to " +
                                  std::to_string(most_lags) + ", not " + std::to_string(bandwidth));
    }
    if (jitter < 1 || jitter > most_lags) {
      throw std::invalid_argument("kernel: the jitter must be from 1 to " +
                                  std::to_string(most_lags) + ", not " + std::to_string(jitter));
    }
  }

  [[nodiscard]] std::int64_t bandwidth() const { return bandwidth_; }
  [[nodiscard]] std::int64_t jitter() const { return jitter_; }

  // The weight of lag h, k(h / (H + 1)).
  [[nodiscard]] double weight(std::int64_t h) const {
    return parzen(static_cast<double>(h) / static_cast<double>(bandwidth_ + 1));
  }

  // The fewest refresh points that give a matrix rather than NaN: H + 2m (n >= H + 1).
  [[nodiscard]] std::int64_t fewest_points() const { return bandwidth_ + (2 * jitter_); }

private:
  std::int64_t bandwidth_;
  std::int64_t jitter_;
};

// Checked parameters of the pre-averaged estimator: theta (positive and finite) or a window (from
// 2 to most_lags), not both; neither is theta 0.4. std::invalid_argument otherwise.
class PreaveragedParameters {
public:
  static constexpr double default_theta = 0.4;

  PreaveragedParameters() = default;
  PreaveragedParameters(std::optional<double> theta, std::optional<std::int64_t> window,
                        bool bias_correction = true)
      : theta_(theta.value_or(default_theta)), window_(window.value_or(0)),
        bias_correction_(bias_correction) {
    if (theta && window) {
      throw std::invalid_argument("preaveraged: give theta or the window, not both");
    }
    if (theta && !(std::isfinite(*theta) && *theta > 0.0)) {
      throw std::invalid_argument("preaveraged: theta must be positive and finite, not " +
                                  std::to_string(*theta));
    }
    if (window && (*window < 2 || *window > most_lags)) {
      throw std::invalid_argument("preaveraged: the window must be from 2 to " +
                                  std::to_string(most_lags) + ", not " + std::to_string(*window));
    }
  }

  [[nodiscard]] bool bias_correction() const { return bias_correction_; }

  // Whether the window is given, so that a state needs no count of the sample's returns.
  [[nodiscard]] bool window_given() const { return window_ != 0; }

  // The window K for a sample of `returns` returns (n): the given one, or ceil(theta sqrt(n))
  // with the bias correction and ceil(theta n^0.6) without, at most n + 2 (any window past n + 1
  // gives NaN).
  [[nodiscard]] std::int64_t window(std::int64_t returns) const {
    if (window_given()) {
      return window_;
    }
    const auto n = static_cast<double>(returns);
    const double raw = std::ceil(theta_ * (bias_correction_ ? std::sqrt(n) : std::pow(n, 0.6)));
    return raw < n + 2.0 ? static_cast<std::int64_t>(raw) : returns + 2;
  }

  // theta for a sample of `returns` returns (n >= 1): the given one, or the window's
  // K / sqrt(n) (K / n^0.6 without the correction).
  [[nodiscard]] double theta(std::int64_t returns) const {
    if (!window_given()) {
      return theta_;
    }
    const auto n = static_cast<double>(returns);
    return static_cast<double>(window_) / (bias_correction_ ? std::sqrt(n) : std::pow(n, 0.6));
  }

private:
  double theta_ = default_theta;
  std::int64_t window_ = 0; // 0: from theta
  bool bias_correction_ = true;
};

// Which sums a state keeps: those of its whole d x d matrix, or, for two series, those of the
// cross cell C[0][1] alone (a pairwise matrix's off-diagonal cell, whose diagonal comes from each
// series alone), which then has the same bits as the whole matrix's with the diagonal's sums
// skipped.
enum class Kept { matrix, cross };

namespace detail {

// A state's d values and d x d cells: fixed arrays for a fixed number of series (kept in
// registers in a pair's loop), vectors sized at construction for any other.
//
// Room: d values within one point. For a fixed number of series a local array, which stays in
// registers (the state's own values could alias any double that the point reads); else the
// state's own vector of d.
template <std::size_t Series>
struct Storage {
  using Values = std::array<double, Series>;
  using Cells = std::array<double, Series * Series>;
  using Room = Values;
  using Partials = std::array<double, 4 * Series>; // the kernel's partial sums of z_k
  using PartialsRoom = Partials;
  static Values values(std::size_t /*series*/) { return {}; }
  static Partials partials(std::size_t /*series*/) { return {}; }
  static PartialsRoom partials_room(Partials& /*own*/) { return {}; }
  static Cells cells(std::size_t /*series*/) { return {}; }
  static Room room(Values& /*own*/) { return {}; }
};

template <>
struct Storage<std::dynamic_extent> {
  using Values = std::vector<double>;
  using Cells = std::vector<double>;
  // Not Values{series, 0.0}: that would be the two numbers.
  static Values values(std::size_t series) {
    Values zeros;
    zeros.assign(series, 0.0);
    return zeros;
  }
  static Cells cells(std::size_t series) { return values(series * series); }
  using Partials = std::vector<double>;
  static Partials partials(std::size_t series) { return values(4 * series); }
  using PartialsRoom = Partials&;
  static PartialsRoom partials_room(Partials& own) { return own; }
  using Room = Values&;
  static Room room(Values& own) { return own; }
};

// The number of series of a state: Series, or for std::dynamic_extent the one given, at least 1.
template <std::size_t Series>
std::size_t checked_series(std::size_t series) {
  if (series < 1 || (Series != std::dynamic_extent && series != Series)) {
    throw std::invalid_argument("the number of series must be at least 1 and, for a state of a "
                                "fixed number, that number; not " +
                                std::to_string(series));
  }
  return series;
}

// The d x d matrix of NaN.
inline void write_nan(std::span<double> covariance) {
  for (double& cell : covariance) {
    cell = std::numeric_limits<double>::quiet_NaN();
  }
}

inline void check_output(std::span<double> covariance, std::size_t series) {
  if (covariance.size() != series * series) {
    throw std::invalid_argument("the covariance needs " + std::to_string(series * series) +
                                " cells, not " + std::to_string(covariance.size()));
  }
}

// Adds r r' to the upper triangle of `sums` (d x d), as the engine sums its realized covariance;
// with `cross_only` (d = 2), to the cross cell alone.
template <bool cross_only, class Cells>
ZELV_ESTIMATORS_POINT void add_outer_upper(Cells& sums, const double* r, std::size_t d) {
  if constexpr (cross_only) {
    sums[1] += r[0] * r[1];
  } else {
    for (std::size_t a = 0; a < d; ++a) {
      for (std::size_t b = a; b < d; ++b) {
        sums[(a * d) + b] += r[a] * r[b];
      }
    }
  }
}

// The latest vectors of d values, oldest first, contiguous: `keep` to `keep` + `between` of them
// once `keep` have come (`between` is `keep` unless given). Appending is a copy into room already
// there (the room grows to `keep` + `between` vectors, doubling, and is then kept); when it is
// full, the oldest are dropped, all but the last `keep`, in one move: O(d) a vector in amortised
// time, a move every `between` vectors.
class Held {
public:
  // Forgets every vector; from now on `keep` (at least 1) are kept of vectors of `d` values, and
  // the oldest dropped every `between` (at least 1; 0: `keep`).
  void reset(std::size_t d, std::size_t keep, std::size_t between = 0) {
    used_ = 0;
    keep_ = keep * d;
    most_ = (keep + (between == 0 ? keep : between)) * d;
    full_ = std::min(room_.size(), most_);
  }

  // Appends the d values at `values`; returns whether the oldest were dropped first.
  ZELV_ESTIMATORS_POINT bool push(const double* values, std::size_t d) {
    bool dropped = false;
    if (used_ == full_) {
      dropped = make_room(d);
    }
    for (std::size_t a = 0; a < d; ++a) {
      room_[used_ + a] = values[a];
    }
    used_ += d;
    return dropped;
  }

  // The number of values held, and the place just past the newest.
  [[nodiscard]] std::size_t size() const { return used_; }
  [[nodiscard]] const double* end() const { return room_.data() + used_; }

private:
  // With the room full: drops all but the last `keep` if `keep` + `between` are held, else grows
  // the room (which an earlier sample may have left larger).
  ZELV_ESTIMATORS_RARE bool make_room(std::size_t d) {
    if (used_ == most_) {
      std::copy(room_.begin() + static_cast<std::ptrdiff_t>(used_ - keep_),
                room_.begin() + static_cast<std::ptrdiff_t>(used_), room_.begin());
      used_ = keep_;
      return true;
    }
    room_.resize(std::min(most_, std::max(2 * room_.size(), 64 * d)));
    full_ = room_.size();
    return false;
  }

  std::vector<double> room_;
  std::size_t used_ = 0;
  std::size_t full_ = 0; // the room's end, or `keep` + `between` if that comes first
  std::size_t keep_ = 0;
  std::size_t most_ = 0;
};

} // namespace detail

// The realized kernel of one sample of d series, fed its refresh points in order. With bandwidth
// 0 and jitter 1 it is the realized covariance, the same bits as the groups engine's.
//
// Series: the number of series, fixed (1 and 2 are the cheap cases, with no loop left after
// inlining) or std::dynamic_extent for any number given at construction. Sums: Kept::cross for a
// pair's cross cell alone (finish_cross()).
template <std::size_t Series = std::dynamic_extent, Kept Sums = Kept::matrix>
class KernelCovariance {
  using Storage = detail::Storage<Series>;
  static constexpr bool cross_only = Sums == Kept::cross;
  static_assert(!cross_only || Series == 2,
                "only a state of two series keeps the cross cell alone");

public:
  // The number of series fixed at compile time, or std::dynamic_extent.
  static constexpr std::size_t fixed_series = Series;

  // A state for `series` series (for a fixed Series, that number; std::invalid_argument
  // otherwise), ready for its first sample.
  explicit KernelCovariance(const KernelParameters& parameters, std::size_t series = Series)
      : parameters_(parameters), series_(detail::checked_series<Series>(series)),
        first_(Storage::values(series_)), previous_(Storage::values(series_)),
        gamma0_(Storage::cells(series_)), cross_(Storage::cells(series_)),
        partials_(Storage::partials(series_)) {
    for (std::int64_t h = 1; h <= parameters_.bandwidth(); ++h) {
      weights_.push_back(parameters_.weight(h));
    }
    restart();
  }

  [[nodiscard]] std::size_t series() const {
    return Series == std::dynamic_extent ? series_ : Series;
  }

  // The refresh points added since the sample started.
  [[nodiscard]] std::int64_t points() const { return points_; }

  // Starts another sample, keeping the memory of this one.
  void restart() {
    points_ = 0;
    held_.reset(series(), static_cast<std::size_t>(parameters_.jitter()));
    // The lags are dropped every 64 x's at least: a drop is a call and a move, costly beside a
    // point of a small bandwidth.
    const std::size_t lags = std::max<std::size_t>(weights_.size(), 1);
    lags_.reset(series(), lags, std::max<std::size_t>(lags, 64));
    zero(gamma0_);
    zero(cross_);
  }

  // Adds the next refresh point: the d series' log prices at it (for std::dynamic_extent, d of
  // them; std::invalid_argument otherwise).
  ZELV_ESTIMATORS_POINT void add(std::span<const double, Series> log_prices) {
    const std::size_t d = series();
    if (log_prices.size() != d) {
      throw std::invalid_argument("kernel: a refresh point needs one log price per series");
    }
    const double* y = log_prices.data();
    const std::int64_t t = points_++;
    const auto m = parameters_.jitter();
    if (m == 1) {
      // ybar_n is the last price itself: every return can be taken as it comes.
      if (t > 0) {
        add_return_from(y);
      }
      assign(y, previous_);
      return;
    }
    add_jittered(y, t, m);
  }

  // The kernel estimate of the points added so far, row-major into `covariance` (d x d cells;
  // std::invalid_argument otherwise): all NaN for fewer than H + 2m points. The state is not
  // changed.
  void finish(std::span<double> covariance) const requires(!cross_only) {
    finish_cells(covariance);
  }

  // C[0][1] of the estimate, as finish() gives it (NaN alike).
  [[nodiscard]] double finish_cross() const requires(Series == 2) {
    std::array<double, 4> matrix{};
    finish_cells(matrix);
    return matrix[1];
  }

private:
  // finish(); a cross-only state writes NaN on the diagonal, whose sums it does not keep.
  void finish_cells(std::span<double> covariance) const {
    const std::size_t d = series();
    detail::check_output(covariance, d);
    if (points_ < parameters_.fewest_points()) {
      detail::write_nan(covariance);
      return;
    }
    if (parameters_.jitter() == 1) {
      write(gamma0_, cross_, covariance);
      return;
    }
    // The last return, ybar_n - ybar_(n-1), from the mean of the m prices held last.
    typename Storage::Values x = Storage::values(d);
    const auto m = static_cast<std::size_t>(parameters_.jitter());
    mean_of_last(m, x);
    for (std::size_t a = 0; a < d; ++a) {
      x[a] -= previous_[a];
    }
    typename Storage::Cells gamma0 = gamma0_;
    typename Storage::Cells cross = cross_;
    typename Storage::Partials partials = Storage::partials(d);
    add_return(x.data(), gamma0, cross, partials);
    write(gamma0, cross, covariance);
  }

  // One copy of the d values, not d stores of one: a pair's next point reads its previous prices
  // as one 16-byte load, which two 8-byte stores could not forward to.
  template <class Values>
  void assign(const double* y, Values& to) const {
    std::copy_n(y, series(), to.begin());
  }

  template <class Values>
  static void zero(Values& values) {
    for (double& value : values) {
      value = 0.0;
    }
  }

  // x = y - previous, added to the sums and held as a lag; previous = y.
  ZELV_ESTIMATORS_POINT void add_return_from(const double* y) {
    typename Storage::Room x = Storage::room(x_);
    for (std::size_t a = 0; a < series(); ++a) {
      x[a] = y[a] - previous_[a];
    }
    typename Storage::PartialsRoom partials = Storage::partials_room(partials_);
    add_return(x.data(), gamma0_, cross_, partials);
    hold_lag(x.data());
  }

  // A point with jitter m >= 2: the first m prices are summed for ybar_0; the price y_(t-m) is
  // interior once y_t has come (t >= 2m) and gives its return then; the last m are held.
  ZELV_ESTIMATORS_POINT void add_jittered(const double* y, std::int64_t t, std::int64_t m) {
    const std::size_t d = series();
    if (t < m) {
      for (std::size_t a = 0; a < d; ++a) {
        first_[a] = t == 0 ? y[a] : first_[a] + y[a];
      }
      if (t == m - 1) {
        for (std::size_t a = 0; a < d; ++a) {
          previous_[a] = first_[a] / static_cast<double>(m);
        }
      }
    }
    const auto held_m = static_cast<std::size_t>(m);
    if (t >= 2 * m) {
      // held_ ends with y_(t-m+1) ... y_(t-1) after y_(t-m).
      const double* interior = held_.end() - (held_m * d);
      add_return_from(interior);
      assign(interior, previous_);
    }
    held_.push(y, d);
  }

  // The mean of the last m prices held, in the order they came.
  template <class Values>
  void mean_of_last(std::size_t m, Values& mean) const {
    const std::size_t d = series();
    const double* last = held_.end() - (m * d);
    for (std::size_t a = 0; a < d; ++a) {
      double sum = last[a];
      for (std::size_t j = 1; j < m; ++j) {
        sum += last[(j * d) + a];
      }
      mean[a] = sum / static_cast<double>(m);
    }
  }

  // Adds x_k to Gamma_0 (upper triangle) and x_k z_k' to A, z_k from the lags held, summed in
  // `partials` (4d values).
  template <class Cells, class Partials>
  ZELV_ESTIMATORS_POINT void add_return(const double* x, Cells& gamma0, Cells& cross,
                                        Partials& partials) const {
    const std::size_t d = series();
    detail::add_outer_upper<cross_only>(gamma0, x, d);
    if (weights_.empty()) {
      return;
    }
    const double* z = weighted_lag_sum(partials);
    if constexpr (cross_only) {
      cross[1] += x[0] * z[1];
      cross[2] += x[1] * z[0];
    } else {
      for (std::size_t a = 0; a < d; ++a) {
        for (std::size_t b = 0; b < d; ++b) {
          cross[(a * d) + b] += x[a] * z[b];
        }
      }
    }
  }

  // z_k = sum_{h=1}^{H} k(h / (H + 1)) x_(k-h) over the lags held (fewer than H at the start),
  // into the first d of `partials` (4d values), which returns it. Four partial sums, lag h into
  // partial (h - 1) mod 4, added as (p0 + p1) + (p2 + p3): four chains of additions a quarter as
  // long as one, which the processor runs side by side.
  template <class Partials>
  ZELV_ESTIMATORS_POINT const double* weighted_lag_sum(Partials& partials) const {
    const std::size_t d = series();
    const std::size_t lags = std::min(weights_.size(), lags_.size() / d);
    const double* weights = weights_.data();
    const double* newest = lags_.end();
    zero(partials);
    std::size_t h = 1;
    for (; h + 3 <= lags; h += 4) {
      ZELV_ESTIMATORS_UNROLL
      for (std::size_t q = 0; q < 4; ++q) {
        const double weight = weights[h + q - 1];
        const double* lag = newest - ((h + q) * d);
        ZELV_ESTIMATORS_UNROLL
        for (std::size_t b = 0; b < d; ++b) {
          partials[(q * d) + b] += weight * lag[b];
        }
      }
    }
    // The last lags, fewer than 4, each into its own partial sum: q known at compile time, so
    // that a fixed state's partials stay in registers.
    ZELV_ESTIMATORS_UNROLL
    for (std::size_t q = 0; q < 3; ++q) {
      if (h + q > lags) {
        break;
      }
      const double weight = weights[h + q - 1];
      const double* lag = newest - ((h + q) * d);
      ZELV_ESTIMATORS_UNROLL
      for (std::size_t b = 0; b < d; ++b) {
        partials[(q * d) + b] += weight * lag[b];
      }
    }
    ZELV_ESTIMATORS_UNROLL
    for (std::size_t b = 0; b < d; ++b) {
      partials[b] =
          (partials[b] + partials[d + b]) + (partials[(2 * d) + b] + partials[(3 * d) + b]);
    }
    return partials.data();
  }

  ZELV_ESTIMATORS_POINT void hold_lag(const double* x) {
    if (!weights_.empty()) {
      lags_.push(x, series());
    }
  }

  // Gamma_0 + A + A', from the upper triangle of Gamma_0.
  template <class Cells>
  void write(const Cells& gamma0, const Cells& cross, std::span<double> covariance) const {
    const std::size_t d = series();
    const bool kernel = !weights_.empty();
    for (std::size_t a = 0; a < d; ++a) {
      for (std::size_t b = a; b < d; ++b) {
        if (cross_only && a == b) {
          covariance[(a * d) + a] = std::numeric_limits<double>::quiet_NaN();
          continue;
        }
        double cell = gamma0[(a * d) + b];
        if (kernel) {
          cell += cross[(a * d) + b] + cross[(b * d) + a];
        }
        covariance[(a * d) + b] = cell;
        covariance[(b * d) + a] = cell;
      }
    }
  }

  KernelParameters parameters_;
  std::size_t series_;
  std::vector<double> weights_; // k(h / (H + 1)), h = 1 ... H
  std::int64_t points_ = 0;
  typename Storage::Values first_;      // the sum of the first m log prices
  typename Storage::Values previous_;   // ybar of the last return taken
  detail::Held held_;                   // jitter m >= 2: the latest m to 2m prices
  detail::Held lags_;                   // the latest H to H + max(H, 64) returns x
  typename Storage::Cells gamma0_;      // Gamma_0, its upper triangle
  typename Storage::Cells cross_;       // A = sum_h k(h / (H + 1)) Gamma_h
  typename Storage::Partials partials_; // z_k's room: its four partial sums
  typename Storage::Values x_ = Storage::values(series_);
};

// The pre-averaged covariance of one sample of d series, fed its refresh points in order, with
// its window fixed from the start (see the top).
template <std::size_t Series = std::dynamic_extent, Kept Sums = Kept::matrix>
class PreaveragedCovariance {
  using Storage = detail::Storage<Series>;
  static constexpr bool cross_only = Sums == Kept::cross;
  static_assert(!cross_only || Series == 2,
                "only a state of two series keeps the cross cell alone");

public:
  static constexpr std::size_t fixed_series = Series;

  // A state for `series` series (as KernelCovariance's), ready for its first sample. `returns`:
  // the sample's number of returns (refresh points - 1), which a window from theta needs
  // (std::invalid_argument without it); given, finish() holds the sample to it.
  PreaveragedCovariance(const PreaveragedParameters& parameters,
                        std::optional<std::int64_t> returns, std::size_t series = Series)
      : parameters_(parameters), series_(detail::checked_series<Series>(series)),
        previous_(Storage::values(series_)), sum_(Storage::values(series_)),
        early_(Storage::values(series_)), late_(Storage::values(series_)),
        averaged_(Storage::cells(series_)), realized_(Storage::cells(series_)) {
    restart(returns);
  }

  [[nodiscard]] std::size_t series() const {
    return Series == std::dynamic_extent ? series_ : Series;
  }
  [[nodiscard]] std::int64_t points() const { return points_; }

  // The window K of the sample.
  [[nodiscard]] std::int64_t window() const { return window_; }

  // Starts another sample (`returns` as for the constructor), keeping the memory of this one.
  void restart(std::optional<std::int64_t> returns) {
    if (!parameters_.window_given() && !returns) {
      throw std::invalid_argument("preaveraged: a window from theta needs the sample's returns");
    }
    if (returns && *returns < 0) {
      throw std::invalid_argument("preaveraged: a sample's returns cannot be negative");
    }
    expected_returns_ = returns;
    window_ = parameters_.window(returns.value_or(0));
    // A window below 2 gives NaN; the sums run with 2 meanwhile.
    run_ = static_cast<std::size_t>(std::max<std::int64_t>(window_, 2));
    points_ = 0;
    held_.reset(series(), run_);
    zero(averaged_);
    zero(realized_);
  }

  // Adds the next refresh point (as KernelCovariance::add).
  ZELV_ESTIMATORS_POINT void add(std::span<const double, Series> log_prices) {
    const std::size_t d = series();
    if (log_prices.size() != d) {
      throw std::invalid_argument("preaveraged: a refresh point needs one log price per series");
    }
    const double* y = log_prices.data();
    const std::int64_t k = points_++; // the return this point ends
    typename Storage::Room r = Storage::room(r_);
    for (std::size_t a = 0; a < d; ++a) {
      r[a] = y[a] - previous_[a];
      previous_[a] = y[a];
    }
    if (k > 0) {
      add_return(r.data(), static_cast<std::size_t>(k));
    }
  }

  // psi2 = (1/K) sum_{j=1}^{K-1} g(j/K)^2 and psi1 = K sum_{j=1}^{K} (g(j/K) - g((j-1)/K))^2, as
  // written.
  static double weights_psi2(std::int64_t window) {
    const auto big_k = static_cast<double>(window);
    double sum = 0.0;
    for (std::int64_t j = 1; j < window; ++j) {
      const double g = tent(static_cast<double>(j) / big_k);
      sum += g * g;
    }
    return sum / big_k;
  }
  static double weights_psi1(std::int64_t window) {
    const auto big_k = static_cast<double>(window);
    double sum = 0.0;
    for (std::int64_t j = 1; j <= window; ++j) {
      const double step =
          tent(static_cast<double>(j) / big_k) - tent(static_cast<double>(j - 1) / big_k);
      sum += step * step;
    }
    return big_k * sum;
  }

  // The estimate, row-major into `covariance` (d x d cells; std::invalid_argument otherwise): all
  // NaN for a window below 2 or fewer than K - 1 returns. For a window from theta, the sample
  // must have had the returns it started with (std::logic_error otherwise). The state is not
  // changed.
  void finish(std::span<double> covariance) const requires(!cross_only) {
    finish_cells(covariance);
  }

  // C[0][1] of the estimate, as finish() gives it (NaN and errors alike).
  [[nodiscard]] double finish_cross() const requires(Series == 2) {
    std::array<double, 4> matrix{};
    finish_cells(matrix);
    return matrix[1];
  }

private:
  // finish(); a cross-only state writes NaN on the diagonal, whose sums it does not keep.
  void finish_cells(std::span<double> covariance) const {
    const std::size_t d = series();
    detail::check_output(covariance, d);
    const std::int64_t n = points_ - 1;
    if (expected_returns_ && n != *expected_returns_) {
      throw std::logic_error("preaveraged: the window was set for " +
                             std::to_string(*expected_returns_) + " returns, the sample has " +
                             std::to_string(n));
    }
    if (window_ < 2 || n < window_ - 1) {
      detail::write_nan(covariance);
      return;
    }
    const auto big_k = static_cast<double>(window_);
    const auto returns = static_cast<double>(n);
    const double psi2 = weights_psi2(window_);
    // Ybar = S / K.
    const double scale = returns / (returns - big_k + 2.0) / (psi2 * big_k) / (big_k * big_k);
    double bias = 0.0;
    if (parameters_.bias_correction()) {
      const double theta = parameters_.theta(n);
      bias = weights_psi1(window_) / (theta * theta * psi2) / (2.0 * returns);
    }
    for (std::size_t a = 0; a < d; ++a) {
      for (std::size_t b = a; b < d; ++b) {
        if (cross_only && a == b) {
          covariance[(a * d) + a] = std::numeric_limits<double>::quiet_NaN();
          continue;
        }
        double cell = scale * averaged_[(a * d) + b];
        if (parameters_.bias_correction()) {
          cell -= bias * realized_[(a * d) + b];
        }
        covariance[(a * d) + b] = cell;
        covariance[(b * d) + a] = cell;
      }
    }
  }

  static double tent(double x) { return std::min(x, 1.0 - x); }

  // Return number `returns` (from 1), r: into the realized sums, the held returns and, once K - 1
  // have come, the next pre-averaged return.
  ZELV_ESTIMATORS_POINT void add_return(const double* r, std::size_t returns) {
    const std::size_t d = series();
    if (parameters_.bias_correction()) {
      detail::add_outer_upper<cross_only>(realized_, r, d);
    }
    const bool dropped = held_.push(r, d);
    if (returns + 1 > run_ && !dropped) {
      move_sums(r);
    } else if (returns + 1 == run_ || dropped) {
      recompute_sums();
    } else {
      return; // no pre-averaged return yet
    }
    detail::add_outer_upper<cross_only>(averaged_, sum_.data(), d);
  }

  template <class Values>
  static void zero(Values& values) {
    for (double& value : values) {
      value = 0.0;
    }
  }

  // S, E and L from the last K - 1 returns held, the window of the pre-averaged return to come,
  // by the direct sums: S = sum_{j=1}^{K-1} w_j r_j, E = r_1 + ... + r_p, L = r_(K-p+1) + ... +
  // r_(K-1) (j counted within the window).
  ZELV_ESTIMATORS_RARE void recompute_sums() {
    const std::size_t d = series();
    const std::size_t big_k = run_;
    const std::size_t p = big_k / 2;
    const double* window = held_.end() - ((big_k - 1) * d);
    for (std::size_t a = 0; a < d; ++a) {
      double sum = 0.0;
      double early = 0.0;
      double late = 0.0;
      for (std::size_t j = 1; j < big_k; ++j) {
        const double r = window[((j - 1) * d) + a];
        sum += static_cast<double>(std::min(j, big_k - j)) * r;
        if (j <= p) {
          early += r;
        }
        if (j >= big_k - p + 1) {
          late += r;
        }
      }
      sum_[a] = sum;
      early_[a] = early;
      late_[a] = late;
    }
  }

  // S_(i+1) = S_i - E_i + L_i + r_(i+K), then E and L moved on by one return: held_ ends with
  // r_(i+1) ... r_(i+K). Each sum takes one addition of a change worked out beside it, so that
  // a point adds one addition (not three) to the chain from each sum to the next.
  ZELV_ESTIMATORS_POINT void move_sums(const double* r) {
    const std::size_t d = series();
    const std::size_t big_k = run_;
    const std::size_t p = big_k / 2;
    const double* end = held_.end();
    const double* leaves_early = end - (big_k * d);      // r_(i+1)
    const double* joins_early = end - ((big_k - p) * d); // r_(i+p+1)
    const double* leaves_late = end - (p * d);           // r_(i+K-p+1)
    for (std::size_t a = 0; a < d; ++a) {
      sum_[a] += (late_[a] - early_[a]) + r[a];
      early_[a] += joins_early[a] - leaves_early[a];
      late_[a] += r[a] - leaves_late[a];
    }
  }

  PreaveragedParameters parameters_;
  std::size_t series_;
  std::optional<std::int64_t> expected_returns_;
  std::int64_t window_ = 0; // K as the parameters give it
  std::size_t run_ = 2;     // K, at least 2
  std::int64_t points_ = 0;
  typename Storage::Values previous_; // the last point's log prices
  typename Storage::Values sum_;      // S = K Ybar of the latest pre-averaged return
  typename Storage::Values early_;    // E
  typename Storage::Values late_;     // L
  detail::Held held_;                 // the latest K to 2K returns
  typename Storage::Cells averaged_;  // sum_i S_i S_i', upper triangle
  typename Storage::Cells realized_;  // sum_k r_k r_k', upper triangle (with the bias correction)
  typename Storage::Values r_ = Storage::values(series_);
};

} // namespace zelv::groups

#undef ZELV_ESTIMATORS_RARE
#undef ZELV_ESTIMATORS_POINT

#endif // ZELV_ESTIMATORS_HPP
