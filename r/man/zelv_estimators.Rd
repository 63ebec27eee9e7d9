\name{zelv_estimators}
\alias{zelv_estimators}
\alias{zelv_preaveraged}
\alias{zelv_kernel}
\alias{print.zelv_estimator}
\alias{format.zelv_estimator}
\title{Covariance Estimators Robust to Microstructure Noise}
\description{
Estimators for the \code{estimator} argument of \code{\link{zelv_pairwise_covariance}} and
\code{\link{zelv_groups_covariance}}, besides \code{"realized"}: the pre-averaged ("modulated")
realized covariance of Christensen, Kinnebrock and Podolskij (2010), and the multivariate
realized kernel of Barndorff-Nielsen, Hansen, Lunde and Shephard (2011). At tick frequency the
realized covariance is dominated by the noise in prices (bid-ask bounce, rounding); these two
average it out over neighbouring refresh points.
}
\usage{
zelv_preaveraged(theta = NULL, bias_correction = TRUE, window = NULL)
zelv_kernel(bandwidth, jitter = 1)
\method{print}{zelv_estimator}(x, ...)
\method{format}{zelv_estimator}(x, ...)
}
\arguments{
\item{theta}{the pre-averaging window's size relative to the sample, a number above 0:
  \code{NULL}, the default, is 0.4 unless \code{window} is given. Not with \code{window}.}
\item{bias_correction}{\code{TRUE} (the default) to subtract the noise's bias, \code{FALSE}
  for the estimate without it.}
\item{window}{the pre-averaging window K, a whole number of 2 or more, the same for every pair
  or group; \code{NULL}, the default, for the window from \code{theta}. Not with
  \code{theta}.}
\item{bandwidth}{the kernel's bandwidth H, a whole number of 0 or more: the number of
  autocovariances of returns that are weighted in.}
\item{jitter}{m, a whole number of 1 or more (the default 1): the number of prices averaged at
  each end of the sample.}
\item{x}{an estimator.}
\item{...}{ignored.}
}
\details{
Each estimate is taken over a pair's (or a group's, or a series') log prices
\eqn{y_0, \dots, y_N} at its \eqn{N + 1} refresh points, the prices current there as for
\code{"realized"}, with returns \eqn{r_k = y_k - y_{k-1}}; \eqn{x'} is the transpose.

\strong{Pre-averaged}: with \eqn{n = N} and \eqn{g(x) = \min(x, 1 - x)}, the window is
\eqn{K = \lceil \theta \sqrt{n} \rceil} with the bias correction, \eqn{\lceil \theta n^{0.6}
\rceil} without; a window given sets \eqn{\theta = K / \sqrt{n}} (\eqn{K / n^{0.6}}) instead.
With \eqn{\psi_2 = \frac{1}{K} \sum_{j=1}^{K-1} g(j/K)^2}, \eqn{\psi_1 = K \sum_{j=1}^{K} (g(j/K)
- g((j-1)/K))^2} and the pre-averaged returns \eqn{\bar Y_i = \sum_{j=1}^{K-1} g(j/K) r_{i+j}},
\eqn{i = 0, \dots, n - K + 1}:
\deqn{\frac{n}{n - K + 2} \frac{1}{\psi_2 K} \sum_i \bar Y_i \bar Y_i' - \frac{\psi_1}{\theta^2
\psi_2} \frac{1}{2n} \sum_k r_k r_k',}{n / (n - K + 2) / (psi2 K) sum_i Ybar_i Ybar_i' -
psi1 / (theta^2 psi2) / (2n) sum_k r_k r_k',}
the second term only with the bias correction. Without it the estimate is positive semi-definite
by construction; with it, it need not be. It is \code{NaN} for a window below 2 (from
\code{theta}, a sample of so few returns that \eqn{\theta \sqrt{n} \le 1}, or \eqn{\theta
n^{0.6} \le 1} without the correction) or fewer returns than \eqn{K - 1} (\eqn{n < K - 1}).

\strong{Kernel}: with \eqn{n = N - 2m + 2} and the jittered prices \eqn{\bar y_0 = } the mean of
\eqn{y_0, \dots, y_{m-1}}, \eqn{\bar y_k = y_{k+m-1}} for \eqn{0 < k < n}, \eqn{\bar y_n = } the
mean of \eqn{y_{N-m+1}, \dots, y_N}; \eqn{x_k = \bar y_k - \bar y_{k-1}} and \eqn{\Gamma_h =
\sum_{k=h+1}^{n} x_k x_{k-h}'}:
\deqn{\Gamma_0 + \sum_{h=1}^{H} k\left(\frac{h}{H+1}\right) (\Gamma_h + \Gamma_h'),}{Gamma_0 +
sum_{h=1}^{H} k(h / (H + 1)) (Gamma_h + Gamma_h'),}
with Parzen's weight \eqn{k(x) = 1 - 6x^2 + 6x^3} for \eqn{x \le 1/2}, \eqn{2(1 - x)^3} for
\eqn{1/2 < x \le 1}, which keeps the estimate positive semi-definite. It is \code{NaN} for fewer
than \eqn{H + 2m} refresh points. Bandwidth 0 with jitter 1 is the realized covariance, to the
bit.

Each estimate is computed as the pair or group is sampled, keeping only the last K returns (or H
returns and m prices); a window from \code{theta} takes one more pass over the stamps, which
counts the refresh points. \eqn{\theta = 0.4} is the usual choice; Barndorff-Nielsen et al.
choose H of the order of \eqn{n^{3/5}}, the larger the noisier the prices.
}
\value{
\code{zelv_preaveraged} and \code{zelv_kernel}: an object of class \code{"zelv_estimator"},
a list of the estimator's kind and parameters, checked; \code{print} shows it and \code{format}
describes it in a line.
}
\references{
Christensen, K., Kinnebrock, S. and Podolskij, M. (2010). Pre-averaging estimators of the
ex-post covariance matrix in noisy diffusion models with non-synchronous data. \emph{Journal of
Econometrics} 159(1), 116--133.

Barndorff-Nielsen, O. E., Hansen, P. R., Lunde, A. and Shephard, N. (2011). Multivariate
realised kernels: consistent positive semi-definite estimators of the covariation of equity
prices with noise and non-synchronous trading. \emph{Journal of Econometrics} 162(2), 149--169.
}
\seealso{
\code{\link{zelv_pairwise_covariance}}, \code{\link{zelv_groups_covariance}}.
}
\examples{
zelv_preaveraged()
zelv_preaveraged(window = 10, bias_correction = FALSE)
zelv_kernel(5, jitter = 2)

# Two assets trading at random seconds of a 6.5-hour day, both at one efficient log price with
# noise on top: the true variances and covariance are all about
# sum(diff(efficient)^2).
set.seed(1)
seconds <- 0:23400
efficient <- cumsum(rnorm(length(seconds), sd = 3e-5))
ticks <- lapply(c(a = 3000, b = 2000), function(count) sort(sample(seconds, count)))
prices <- lapply(ticks, function(t) 100 * exp(efficient[t + 1] + rnorm(length(t), sd = 2e-4)))
sum(diff(efficient)^2)
for (estimator in list("realized", zelv_preaveraged(), zelv_kernel(20))) {
  print(zelv_pairwise_covariance(ticks, values = prices, estimator = estimator)$covariance)
}
}
\keyword{ts}
