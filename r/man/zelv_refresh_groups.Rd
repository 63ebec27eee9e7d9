\name{zelv_refresh_groups}
\alias{zelv_refresh_groups}
\title{Refresh-Time Sampling of Many Groups of One Day's Series}
\description{
Samples each of several groups of series (pairs, sectors, an index) out of one list of a day's
series, each group at its own refresh points.
}
\usage{
zelv_refresh_groups(series, groups, values = NULL, what = c("sample", "points"),
                    by = NULL, on = NULL, threads = 0)
}
\arguments{
\item{series}{a list of series, as \code{\link{zelv_refresh_sample}} takes it, usually named;
  or a long table of ticks, with \code{by} and \code{on}.}
\item{groups}{a list with one element per group: the names of its series in \code{series}, or
  their positions, each at most once (a name that more than one series has is no choice). The
  list's names label the result.}
\item{values}{as for \code{\link{zelv_refresh_sample}}: the observations of series given as time
  stamps.}
\item{what}{\code{"sample"} for each group's table, as \code{\link{zelv_refresh_sample}} gives
  it; \code{"points"} for its refresh times and counts, as \code{\link{zelv_refresh_points}}
  gives them.}
\item{by, on}{for a long table, its column of series names and its column of time stamps, as
  for \code{\link{zelv_refresh_points}}.}
\item{threads}{the number of worker threads, 0 for up to one per hardware thread. The result does not
  depend on it.}
}
\details{
Each series is read once, however many groups hold it, and each group is then sampled from its
own series only: a group costs about the stamps of its series, never a pass over the whole day.
Series that no group holds are not read at all (the rows of a long table are all split). When
the series that groups hold have one kind of stamps, every group's refresh points are found in
one call of the compiled code, on \code{threads} worker threads; otherwise each group is sampled
in a call of its own. Groups may overlap or nest, such as blocks of assets ordered by their
number of ticks (see the examples).

What kinds of series one group may hold, and how the results are laid out, is as for
\code{\link{zelv_refresh_sample}} and \code{\link{zelv_refresh_points}}; whether the \code{xts}
indexes are compared as instants depends on the whole list being \code{xts}.
}
\value{
A list with one element per group, named after the groups: each group's table
(\code{what = "sample"}) or its list of \code{times} and \code{counts} (\code{what = "points"}).
}
\seealso{
\code{\link{zelv_groups_covariance}} for each group's covariance matrix,
\code{\link{zelv_refresh_sample}}, \code{\link{zelv_refresh_points}}.
}
\examples{
day <- list(a = c(1, 3, 4, 8, 9), b = c(2, 5, 6, 10), c = c(0.5, 7, 7.5))
prices <- list(101:105, 201:204, 301:303)
zelv_refresh_groups(day, list(ab = c("a", "b"), ac = c("a", "c"), all = 1:3), values = prices)

zelv_refresh_groups(day, list(pair = c("b", "c")), what = "points")

# Nested blocks: the busiest asset, the two busiest, and so on.
busiest <- names(sort(lengths(day), decreasing = TRUE))
blocks <- lapply(seq_along(busiest), function(k) busiest[seq_len(k)])
zelv_refresh_groups(day, blocks, what = "points", threads = 2)

# A long table of a day's trades, one row per trade.
old <- options(digits.secs = 3)
trades <- data.frame(
  asset = c("x", "y", "x", "z", "y", "x", "z"),
  time = as.POSIXct("2026-11-02 14:30:00", tz = "UTC") + c(0.5, 1, 1.5, 2, 2.5, 3, 3.5),
  price = c(10, 20, 11, 30, 21, 12, 31))
sampled <- zelv_refresh_groups(trades, list(xy = c("x", "y"), xz = c("x", "z")),
                               by = "asset", on = "time")
sampled
# A data frame prints its times to the second; they are exact, as format shows them.
lapply(sampled, function(table) format(table$time, "\%H:\%M:\%OS3"))
options(old)
}
\keyword{ts}
