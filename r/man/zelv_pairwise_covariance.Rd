\name{zelv_pairwise_covariance}
\alias{zelv_pairwise_covariance}
\title{Covariance of Every Pair of a Day's Series, Each Pair at Its Own Refresh Points}
\description{
The N x N matrix of covariances of N series of prices, each pair of series sampled on its own at
its refresh points and reduced by an estimator (the realized covariance, a pre-averaged one or a
realized kernel), and the N x N matrix of every pair's number of refresh points: the pairwise
estimate of a large covariance matrix from tick data, in one call of the compiled code on worker
threads.
}
\usage{
zelv_pairwise_covariance(series, values = NULL, by = NULL, on = NULL, threads = 0,
                         estimator = "realized")
}
\arguments{
\item{series}{a list of series of prices, as \code{\link{zelv_refresh_sample}} takes it:
  \code{xts} or \code{zoo} series of one column, or time stamps with \code{values}; or a long
  table of ticks, with \code{by} and \code{on}.}
\item{values}{for series of time stamps, a list of one numeric vector of prices per series (by
  name when named, else by position, as for \code{\link{zelv_refresh_sample}}); for
  a long table, the name of its column of prices (by default its one column besides \code{by}
  and \code{on}).}
\item{by, on}{for a long table, its column of series names and its column of time stamps, as
  for \code{\link{zelv_refresh_points}}.}
\item{threads}{the number of worker threads, 0 for up to one per hardware thread. The result does not
  depend on it: each pair is sampled and summed by one thread, always in the same order.}
\item{estimator}{\code{"realized"} (the default), or an estimator made by
  \code{\link{zelv_preaveraged}} or \code{\link{zelv_kernel}}, robust to microstructure noise.}
}
\details{
Entry \code{[i, j]} is the estimator's covariance over the table of
\code{\link{zelv_refresh_sample}} of series \code{i} and \code{j} alone, where a price current at
a refresh point is the last one at or before it that is not missing. For \code{"realized"} it is
the sum, over its successive refresh points, of the products of the two series' log-price
increments, \code{sum(diff(log(p_i)) * diff(log(p_j)))}; \code{\link{zelv_preaveraged}} and
\code{\link{zelv_kernel}} give the formulas of the others. The diagonal holds each series'
variance by the estimator over its own refresh points (each distinct stamp, from the time 0 on).
A pair with too few refresh points for the estimator has \code{NaN}: fewer than 2 for
\code{"realized"}, and for the others as their help pages say. A pair whose current price is
missing at some refresh point (before a series' first valid price) has \code{NA} or \code{NaN}.

No pair's sample is built: the sums are taken in the same pass that finds the refresh points,
which costs about the stamps of the two series, with a state bounded by the estimator's window
(\code{zelv_preaveraged} with a \code{theta} takes one more pass, which counts each pair's refresh
points). The series' names label the rows and columns;
they must be distinct.
}
\value{
A list of \code{covariance}, a numeric N x N matrix, and \code{points}, an integer N x N matrix,
both symmetric, with the series' names as dimnames (none for unnamed series).
}
\seealso{
\code{\link{zelv_groups_covariance}} for groups of any size, \code{\link{zelv_preaveraged}},
\code{\link{zelv_kernel}}, \code{\link{zelv_refresh_groups}}, \code{\link{zelv_refresh_sample}}.
}
\examples{
day <- list(a = c(1, 3, 4, 8, 9), b = c(2, 5, 6, 10), c = c(0.5, 7, 7.5))
prices <- list(c(100, 101, 100.5, 102, 101), c(50, 50.5, 50.25, 51), c(20, 20.2, 20.1))
pairs <- zelv_pairwise_covariance(day, values = prices)
pairs

# Entry [a, b] by hand, from the pair's sampled table.
table <- zelv_refresh_sample(day[c("a", "b")], values = prices[1:2])
sum(diff(log(table$a)) * diff(log(table$b)))

# Estimators robust to noise; the kernel at bandwidth 0 is the realized covariance.
zelv_pairwise_covariance(day, values = prices, estimator = zelv_kernel(1))$covariance
zelv_pairwise_covariance(day, values = prices, estimator = zelv_preaveraged(window = 2,
                         bias_correction = FALSE))$covariance

# A long table of a day's trades, one row per trade.
trades <- data.frame(
  asset = c("x", "y", "x", "z", "y", "x", "z", "y"),
  time = as.POSIXct("2026-11-02 14:30:00", tz = "UTC") + c(0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4),
  price = c(10, 20, 11, 30, 21, 12, 31, 20.5))
zelv_pairwise_covariance(trades, by = "asset", on = "time", threads = 1)$points
}
\keyword{ts}
