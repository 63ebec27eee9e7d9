// The estimators written out from their formulas over a sample's whole path of log prices, in
// long double, for the tests to hold the streaming states of zelv/estimators.hpp against. Nothing
// here streams, holds back or reuses a sum: each quantity is the formula's, term by term.
#ifndef ZELV_TESTS_ESTIMATORS_DIRECT_HPP
#define ZELV_TESTS_ESTIMATORS_DIRECT_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace direct {

// path[t][a]: series a's log price at refresh point t = 0 ... N.
using Path = std::vector<std::vector<double>>;
// d x d, row-major.
using Matrix = std::vector<long double>;

inline std::size_t series_of(const Path& path) {
  return path.empty() ? 0 : path[0].size();
}

// r_k = y_k - y_(k-1), k = 1 ... N: r(k, a) is series a's (r(0, a) is 0).
class Returns {
public:
  explicit Returns(const Path& path) : d_(series_of(path)), r_(path.size() * d_, 0.0L) {
    for (std::size_t k = 1; k < path.size(); ++k) {
      for (std::size_t a = 0; a < d_; ++a) {
        r_[(k * d_) + a] =
            static_cast<long double>(path[k][a]) - static_cast<long double>(path[k - 1][a]);
      }
    }
  }
  [[nodiscard]] long double operator()(std::size_t k, std::size_t a) const {
    return r_[(k * d_) + a];
  }

private:
  std::size_t d_;
  std::vector<long double> r_;
};

// sum_k r_k r_k'.
inline Matrix realized(const Path& path) {
  const std::size_t d = series_of(path);
  const Returns r(path);
  Matrix sum(d * d, 0.0L);
  for (std::size_t k = 1; k < path.size(); ++k) {
    for (std::size_t a = 0; a < d; ++a) {
      for (std::size_t b = 0; b < d; ++b) {
        sum[(a * d) + b] += r(k, a) * r(k, b);
      }
    }
  }
  return sum;
}

inline long double g(long double x) {
  return std::min(x, 1.0L - x);
}

// Christensen, Kinnebrock & Podolskij's modulated realized covariance with window K, n = N:
// n/(n-K+2) / (psi2 K) sum_{i=0}^{n-K+1} Ybar_i Ybar_i' - [bias] psi1/(theta^2 psi2)/(2n) RV,
// Ybar_i = sum_{j=1}^{K-1} g(j/K) r_(i+j). Needs K >= 2 and n >= K - 1.
inline Matrix preaveraged(const Path& path, std::int64_t window, double theta, bool bias) {
  const std::size_t d = series_of(path);
  const auto n = static_cast<std::int64_t>(path.size()) - 1;
  const auto big_k = static_cast<long double>(window);
  long double psi2 = 0.0L;
  for (std::int64_t j = 1; j <= window - 1; ++j) {
    psi2 += g(static_cast<long double>(j) / big_k) * g(static_cast<long double>(j) / big_k);
  }
  psi2 /= big_k;
  long double psi1 = 0.0L;
  for (std::int64_t j = 1; j <= window; ++j) {
    const long double step =
        g(static_cast<long double>(j) / big_k) - g(static_cast<long double>(j - 1) / big_k);
    psi1 += step * step;
  }
  psi1 *= big_k;
  const Returns r(path);
  Matrix sum(d * d, 0.0L);
  std::vector<long double> ybar(d);
  for (std::int64_t i = 0; i <= n - window + 1; ++i) {
    std::fill(ybar.begin(), ybar.end(), 0.0L);
    for (std::int64_t j = 1; j <= window - 1; ++j) {
      for (std::size_t a = 0; a < d; ++a) {
        ybar[a] += g(static_cast<long double>(j) / big_k) * r(static_cast<std::size_t>(i + j), a);
      }
    }
    for (std::size_t a = 0; a < d; ++a) {
      for (std::size_t b = 0; b < d; ++b) {
        sum[(a * d) + b] += ybar[a] * ybar[b];
      }
    }
  }
  const auto nl = static_cast<long double>(n);
  const Matrix rv = realized(path);
  Matrix out(d * d);
  for (std::size_t cell = 0; cell < d * d; ++cell) {
    out[cell] = nl / (nl - big_k + 2.0L) / (psi2 * big_k) * sum[cell];
    if (bias) {
      const auto t = static_cast<long double>(theta);
      out[cell] -= psi1 / (t * t * psi2) / (2.0L * nl) * rv[cell];
    }
  }
  return out;
}

inline long double parzen(long double x) {
  if (x <= 0.5L) {
    return 1.0L - (6.0L * x * x) + (6.0L * x * x * x);
  }
  if (x <= 1.0L) {
    return 2.0L * (1.0L - x) * (1.0L - x) * (1.0L - x);
  }
  return 0.0L;
}

// Barndorff-Nielsen, Hansen, Lunde & Shephard's realized kernel with bandwidth H and jitter m:
// n = N - 2m + 2, ybar_0 and ybar_n the means of the first and last m prices, ybar_k =
// y_(k+m-1) between; x_k = ybar_k - ybar_(k-1); Gamma_0 + sum_{h=1}^{H} k(h/(H+1)) (Gamma_h +
// Gamma_h'), Gamma_h = sum_{k=h+1}^{n} x_k x_(k-h)'. Needs n >= 1.
inline Matrix kernel(const Path& path, std::int64_t bandwidth, std::int64_t jitter) {
  const std::size_t d = series_of(path);
  const auto big_n = static_cast<std::int64_t>(path.size()) - 1;
  const std::int64_t n = big_n - (2 * jitter) + 2;
  const auto m = static_cast<long double>(jitter);
  std::vector<std::vector<long double>> ybar(static_cast<std::size_t>(n + 1),
                                             std::vector<long double>(d, 0.0L));
  for (std::size_t a = 0; a < d; ++a) {
    for (std::int64_t t = 0; t < jitter; ++t) {
      ybar[0][a] += static_cast<long double>(path[static_cast<std::size_t>(t)][a]) / m;
    }
    for (std::int64_t k = 1; k < n; ++k) {
      ybar[static_cast<std::size_t>(k)][a] = path[static_cast<std::size_t>(k + jitter - 1)][a];
    }
    for (std::int64_t t = big_n - jitter + 1; t <= big_n; ++t) {
      ybar[static_cast<std::size_t>(n)][a] +=
          static_cast<long double>(path[static_cast<std::size_t>(t)][a]) / m;
    }
  }
  std::vector<std::vector<long double>> x(static_cast<std::size_t>(n + 1));
  for (std::int64_t k = 1; k <= n; ++k) {
    for (std::size_t a = 0; a < d; ++a) {
      x[static_cast<std::size_t>(k)].push_back(ybar[static_cast<std::size_t>(k)][a] -
                                               ybar[static_cast<std::size_t>(k - 1)][a]);
    }
  }
  Matrix out(d * d, 0.0L);
  for (std::int64_t h = 0; h <= bandwidth; ++h) {
    Matrix gamma(d * d, 0.0L);
    for (std::int64_t k = h + 1; k <= n; ++k) {
      for (std::size_t a = 0; a < d; ++a) {
        for (std::size_t b = 0; b < d; ++b) {
          gamma[(a * d) + b] +=
              x[static_cast<std::size_t>(k)][a] * x[static_cast<std::size_t>(k - h)][b];
        }
      }
    }
    const long double weight =
        h == 0 ? 1.0L
               : parzen(static_cast<long double>(h) / static_cast<long double>(bandwidth + 1));
    for (std::size_t a = 0; a < d; ++a) {
      for (std::size_t b = 0; b < d; ++b) {
        out[(a * d) + b] +=
            h == 0 ? gamma[(a * d) + b] : weight * (gamma[(a * d) + b] + gamma[(b * d) + a]);
      }
    }
  }
  return out;
}

} // namespace direct

#endif
