\name{zelv_refresh_sample}
\alias{zelv_refresh_sample}
\title{Each Series' Value at the Refresh Times}
\description{
The table of each series' value current at every refresh time: the value of its latest
observation at or before that time.
}
\usage{
zelv_refresh_sample(series, values = NULL, by = NULL, on = NULL)
}
\arguments{
\item{series}{a list with one element per series, as \code{\link{zelv_refresh_points}} takes it:
  \code{xts} or \code{zoo} series (the index holds the stamps, the coredata the observations), or
  vectors of time stamps whose observations are in \code{values}. Or a long table of ticks, a
  data frame or \code{data.table} with one row per observation, with \code{by} and \code{on}.}
\item{values}{\code{NULL}, or for series given as time stamps a list of their observations, one
  element per series: a vector, matrix or data frame with one element or row per stamp. A named
  list pairs with the series by name, in any order, and its names must then be those of the
  series; an unnamed one pairs with them by position. For a long table, the names of its value
  columns (by default every column but \code{by} and \code{on}).}
\item{by, on}{for a long table, its column of series names and its column of time stamps, as
  for \code{\link{zelv_refresh_points}}.}
}
\details{
The value current at a refresh time is that of the series' last observation at or before it
whose value is not missing (\code{NA} or \code{NaN}), column by column; \code{NA} when there is
none. An observation with a missing value is still an observation: its stamp counts for the
refresh times and the counts (see \code{\link{zelv_refresh_points}}), only its value is passed
over, as \code{na.locf} passes it over. Among equal stamps the last counts. So for series
without repeated stamps the table equals \code{na.locf(merge(...))} of the series at the refresh
times. To have only valid values make refresh points, drop the missing ones first.

Columns are named after the series: a series' one column takes its name in the list, and several
columns of one series are \code{name.column}. A series without a name in the list keeps its own
column names, or is called \code{series} and its position. Names are made unique. A long table's
series are named after its \code{by} column, each with one column for one value column, else
with \code{name.column} for each.
}
\value{
When every series is \code{xts}: an \code{xts} object indexed by the refresh times, in the index
class and zone of the first series (of the first \code{POSIXct} one, if the first is indexed by
\code{Date}), with the series' columns side by side (as \code{cbind}
combines their types). Otherwise a data frame whose first column, \code{time}, holds the refresh
times in the class of the first series' stamps, followed by the series' columns, each keeping
its type.
}
\seealso{
\code{\link{zelv_refresh_points}} for the counts, \code{\link{zelv_refresh_groups}} for many
groups of one day's series, \code{\link[zoo]{na.locf}}.
}
\examples{
# Stamps and their observations; a missing value is passed over.
zelv_refresh_sample(list(a = c(1, 3, 4, 8, 9), b = c(2, 5, 6, 10)),
                    values = list(c(10, 11, NA, 13, 14), c("p", "q", "r", "s")))

# Times in New York, printed to the millisecond (and xts prints them in the session's zone).
old <- options(digits.secs = 3)
zone <- Sys.getenv("TZ", unset = NA)
Sys.setenv(TZ = "America/New_York")

# A long table of quotes, one row per quote.
t0 <- as.POSIXct("2026-11-02 09:30:00", tz = "America/New_York")
quotes <- data.frame(symbol = c("x", "y", "x", "y", "x"), time = t0 + c(0.5, 1, 1.5, 2.25, 3),
                     bid = c(10, 20, 11, 21, 12), ask = c(10.5, 20.5, 11.5, 21.5, 12.5))
zelv_refresh_sample(quotes, by = "symbol", on = "time")
bids <- zelv_refresh_sample(quotes, "bid", by = "symbol", on = "time")
bids
# A data frame prints its times to the second; they are exact, as format shows them.
format(bids$time, "\%H:\%M:\%OS3")

if (requireNamespace("xts", quietly = TRUE)) {
  bid <- xts::xts(c(100.1, 100.2, 100.0, 100.3), t0 + c(0.125, 0.5, 1.75, 2.25))
  ask <- xts::xts(c(100.4, 100.5, 100.6), t0 + c(0.375, 1.125, 2.5))
  sampled <- zelv_refresh_sample(list(bid = bid, ask = ask))
  print(sampled)

  # The same values as carrying the last observation forward over the merged series.
  print(all.equal(sampled, zoo::na.locf(merge(bid, ask))[zoo::index(sampled)],
                  check.attributes = FALSE))
}
options(old)
if (is.na(zone)) Sys.unsetenv("TZ") else Sys.setenv(TZ = zone)
}
\keyword{ts}
