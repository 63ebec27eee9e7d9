\name{zelv_refresh_points}
\alias{zelv_refresh_points}
\title{Refresh Times and Counts of Several Series}
\description{
The refresh points of several series of time stamps: their times, and each series' count of
observations at or before each of them.
}
\usage{
zelv_refresh_points(series, by = NULL, on = NULL)
}
\arguments{
\item{series}{a list with one element per series, each a non-empty vector of ascending time
  stamps (equal stamps may follow each other) without \code{NA} or \code{NaN}: integer, double,
  \code{POSIXct}, \code{Date}, \code{integer64} or \code{nanotime}; or an \code{xts} or
  \code{zoo} series, whose index holds the stamps. A data frame is taken as the list of its
  columns, unless \code{by} and \code{on} are given. The list's names label the result.

  Or a long table of ticks: a data frame or \code{data.table} with one row per observation,
  whose column \code{by} names each row's series and whose column \code{on} holds its time
  stamp.}
\item{by, on}{for a long table, the names of its column of series names and of its column of
  time stamps. Its rows are split by series, each series keeping the table's order of its rows,
  and rows whose series name is \code{NA} are left out; the series are in the order of their
  names sorted by bytes (as \code{sort(method = "radix")} sorts them, in every locale alike),
  and named after them. Both are needed: R's tables have no index of time stamps.}
}
\details{
The first refresh time is the latest first stamp of all series, or 0 if that is later; each
further one is the latest of the series' first stamps after the one before. Sampling ends at the
first refresh point at which some series has no stamp left.

All series hold one kind of stamps; integer and double series may be mixed (the times are then
doubles). \code{POSIXct} series in different zones are compared as instants, and the times take
the first series' zone. When every series is \code{xts}, their indexes are compared as the
instants \pkg{xts} keeps (seconds since the epoch, whatever their class), and the times come back
in the first series' index class and zone; but when the first is indexed by \code{Date} and
another by \code{POSIXct}, in the first \code{POSIXct} series' class and zone, since dates would
cut the times to the day (other mixes of index classes stop with an error). \code{xts} series
among other kinds are read through their index in its own class, as \code{zoo} series are.

The stamps are compared exactly as they are stored: doubles bit for bit (\code{-0} equal to
\code{0}, infinities as ordinary stamps), and \code{integer64} and \code{nanotime} stamps as
64-bit integers.
}
\value{
A list of
\item{times}{the refresh times, in the class of the first series' stamps (and its zone), rising
  strictly.}
\item{counts}{an integer matrix with one row per refresh time and one column per series (named
  after the series): \code{counts[k, s]} is the number of observations of series \code{s} at or
  before \code{times[k]}, so that observation \code{counts[k, s]} of the series is the one
  current at that time.}
}
\seealso{
\code{\link{zelv_refresh_sample}} for the series' values at the refresh times,
\code{\link{zelv_refresh_groups}} for many groups of one day's series.
}
\examples{
# Two series: refresh times 2, 5, 8 and 10.
zelv_refresh_points(list(a = c(1, 3, 4, 8, 9), b = c(2, 5, 6, 10)))

# POSIXct stamps with fractional seconds, exact; printed to the microsecond in their zone.
old <- options(digits.secs = 6)
t0 <- as.POSIXct("2026-11-02 14:30:00", tz = "UTC")
zelv_refresh_points(list(t0 + c(0.000001, 0.5, 1.25), t0 + c(0.25, 0.75, 2)))$times

# A long table of ticks, one row per trade.
trades <- data.frame(symbol = c("x", "y", "x", "y", "x"), time = t0 + c(0.5, 1, 1.5, 2.25, 3))
zelv_refresh_points(trades, by = "symbol", on = "time")
options(old)

# nanotime stamps 1 ns apart stay apart.
if (requireNamespace("nanotime", quietly = TRUE)) {
  t <- nanotime::nanotime("2026-11-02T14:30:00.000000000+00:00") + 0:3
  print(zelv_refresh_points(list(t, t[2:4])))
}

# Bad input stops with a message naming the series.
try(zelv_refresh_points(list(a = c(1, 2), b = c(3, 2))))
}
\keyword{ts}
