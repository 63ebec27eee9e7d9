\name{zelv_refresh_sample}
\alias{zelv_refresh_sample}
\title{Each Series' Value at the Refresh Times}
\description{
The table of each series' value current at every refresh time: the value of its latest
observation at or before that time.
}
\usage{
zelv_refresh_sample(series, values = NULL)
}
\arguments{
\item{series}{a list with one element per series, as \code{\link{zelv_refresh_points}} takes it:
  \code{xts} or \code{zoo} series (the index holds the stamps, the coredata the observations), or
  vectors of time stamps whose observations are in \code{values}.}
\item{values}{\code{NULL}, or for series given as time stamps a list of their observations, one
  element per series in the same order: a vector, matrix or data frame with one element or row
  per stamp.}
}
\details{
The value current at a refresh time is the series' observation at its count there (see
\code{\link{zelv_refresh_points}}): among equal stamps the last, and an \code{NA} observation is
current like any other. So for series without \code{NA} observations or repeated stamps the
table equals \code{na.locf(merge(...))} of the series at the refresh times.

Columns are named after the series: a series' one column takes its name in the list, and several
columns of one series are \code{name.column}. A series without a name in the list keeps its own
column names, or is called \code{series} and its position. Names are made unique.
}
\value{
When every series is \code{xts}: an \code{xts} object indexed by the refresh times, in the index
class and zone of the first series, with the series' columns side by side (as \code{cbind}
combines their types). Otherwise a data frame whose first column, \code{time}, holds the refresh
times in the class of the first series' stamps, followed by the series' columns, each keeping
its type.
}
\seealso{
\code{\link{zelv_refresh_points}} for the counts, \code{\link{zelv_refresh_groups}} for many
groups of one day's series, \code{\link[zoo]{na.locf}}.
}
\examples{
# Stamps and their observations.
zelv_refresh_sample(list(a = c(1, 3, 4, 8, 9), b = c(2, 5, 6, 10)),
                    values = list(c(10, 11, 12, 13, 14), c("p", "q", "r", "s")))

if (requireNamespace("xts", quietly = TRUE)) {
  t0 <- as.POSIXct("2026-11-02 09:30:00", tz = "America/New_York")
  bid <- xts::xts(c(100.1, 100.2, 100.0, 100.3), t0 + c(0.125, 0.5, 1.75, 2.25))
  ask <- xts::xts(c(100.4, 100.5, 100.6), t0 + c(0.375, 1.125, 2.5))
  sampled <- zelv_refresh_sample(list(bid = bid, ask = ask))
  print(sampled)

  # The same values as carrying the last observation forward over the merged series.
  all.equal(sampled, zoo::na.locf(merge(bid, ask))[zoo::index(sampled)],
            check.attributes = FALSE)
}
}
\keyword{ts}
