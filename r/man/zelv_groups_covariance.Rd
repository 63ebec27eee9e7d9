\name{zelv_groups_covariance}
\alias{zelv_groups_covariance}
\title{Covariance Matrix of Each of Many Groups of One Day's Series}
\description{
The covariance matrix of each of several groups of series (blocks of assets, sectors, pairs) out
of one list of a day's series, each group sampled on its own at its refresh points and reduced
by an estimator, and each group's number of refresh points: in one call of the compiled code on
worker threads.
}
\usage{
zelv_groups_covariance(series, groups, values = NULL, by = NULL, on = NULL, threads = 0,
                       estimator = "realized")
}
\arguments{
\item{series}{a list of series of prices, as \code{\link{zelv_pairwise_covariance}} takes it; or
  a long table of ticks, with \code{by} and \code{on}.}
\item{groups}{a list with one element per group: the names of its series in \code{series}, or
  their positions, each at most once, as for \code{\link{zelv_refresh_groups}}. The list's names
  label the result.}
\item{values}{as for \code{\link{zelv_pairwise_covariance}}: the prices of series given as time
  stamps, or a long table's column of prices.}
\item{by, on}{for a long table, its column of series names and its column of time stamps, as
  for \code{\link{zelv_refresh_points}}.}
\item{threads}{the number of worker threads, 0 for up to one per hardware thread. The result does
  not depend on it: each group is sampled and summed by one thread, always in the same order.}
\item{estimator}{\code{"realized"} (the default), or an estimator made by
  \code{\link{zelv_preaveraged}} or \code{\link{zelv_kernel}}.}
}
\details{
A group's matrix is the estimator's covariance over the table of \code{\link{zelv_refresh_sample}}
of the group's series alone, where a price current at a refresh point is the last one at or
before it that is not missing; for \code{"realized"}, \code{crossprod(diff(log(prices)))} of its
columns of prices. Each group is sampled at its own refresh points, so a matrix of several series
is not the pairwise matrix's block: \code{\link{zelv_pairwise_covariance}} samples every pair on
its own, and a group of two is that pair, the same bits.

A group with too few refresh points for the estimator has \code{NaN} in every cell (fewer than 2
for \code{"realized"}; see \code{\link{zelv_preaveraged}} and \code{\link{zelv_kernel}}), and a
series whose current price is missing at some refresh point (before its first valid price)
\code{NA} or \code{NaN} in its row and column. No group's sample is built, and series that no
group holds are not read. All series that groups hold must have one kind of stamps (integers and
doubles may be mixed); the series' names label each matrix's rows and columns, and must be
distinct within a group.
}
\value{
A list with one element per group, named after the groups: a list of \code{covariance}, the
group's symmetric m x m matrix, its rows and columns the group's series in the group's order,
named after them (none for unnamed series), and \code{points}, the group's number of refresh
points.
}
\seealso{
\code{\link{zelv_pairwise_covariance}}, \code{\link{zelv_refresh_groups}},
\code{\link{zelv_preaveraged}}, \code{\link{zelv_kernel}}.
}
\examples{
day <- list(a = c(1, 3, 4, 8, 9), b = c(2, 5, 6, 10), c = c(0.5, 7, 7.5))
prices <- list(c(100, 101, 100.5, 102, 101), c(50, 50.5, 50.25, 51), c(20, 20.2, 20.1))
zelv_groups_covariance(day, list(ab = c("a", "b"), all = 1:3), values = prices)

# The group "all" by hand, from its sampled table.
table <- zelv_refresh_sample(day, values = prices)
crossprod(diff(log(as.matrix(table[-1]))))

# Nested blocks, the busiest series first, by a realized kernel.
busiest <- names(sort(lengths(day), decreasing = TRUE))
blocks <- lapply(2:3, function(k) busiest[seq_len(k)])
zelv_groups_covariance(day, blocks, values = prices, estimator = zelv_kernel(1))
}
\keyword{ts}
