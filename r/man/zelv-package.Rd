\name{zelv-package}
\alias{zelv-package}
\alias{zelv}
\docType{package}
\title{Refresh-Time Sampling of Irregularly Observed Series}
\description{
Puts several series of time stamps, each observed on its own irregular schedule, onto one common
sequence of refresh points, as covariance estimators for tick data need them. The first refresh
point is the moment by which every series has been observed at least once (or time 0, if that is
later); each further refresh point is the moment by which every series has been observed again
since the one before. Sampling ends at the first refresh point after which some series has no
observation left.

At every refresh point each series has a count: the number of its observations at or before it,
which is also the position of the observation current at that moment.
}
\details{
\describe{
  \item{\code{\link{zelv_refresh_sample}}}{the table users want: each series' value current at
    every refresh time (its last value that is not missing), as an \code{xts} object for
    \code{xts} series, else a data frame.}
  \item{\code{\link{zelv_refresh_points}}}{the refresh times and the counts.}
  \item{\code{\link{zelv_refresh_groups}}}{many groups of one day's series (pairs, sectors, an
    index), each sampled at the cost of its own stamps, in one call on worker threads.}
  \item{\code{\link{zelv_pairwise_covariance}}}{the realized-covariance matrix of every pair of
    a day's series, each pair at its own refresh points, and every pair's number of points.}
  \item{\code{\link{zelv_refresher}}}{sampling that resumes: ticks pushed in chunks, rows
    taken as soon as they are final, exactly those of the whole day.}
}

Series come as a list, or as a long table of ticks (a data frame or \code{data.table} with one
row per observation) whose columns \code{by} and \code{on} name each row's series and hold its
time stamp. Time stamps are taken as R users hold them: integer, double, \code{POSIXct}
(fractional seconds included), \code{Date}, \code{integer64} (package \pkg{bit64}) and
\code{nanotime} (package \pkg{nanotime}), or the index of \code{xts} and \code{zoo} series. The results are exact: stamps
are only compared, never rounded, so two \code{nanotime} stamps 1 ns apart stay apart (which
\code{as.numeric} on them does not). The time 0 of the stamps' own unit (the epoch, for dates and
times) is the floor of the first refresh time.

The work is done by the ZELV engine, which the package builds from the project's sources into
its one shared object, \file{zelv.so}: it samples the stamps where R keeps them, with no copy and
in their own type, by the kernel the ZELV library is built from.
}
\seealso{
\code{\link[zoo]{na.locf}} and \code{\link[zoo]{merge.zoo}}, whose
\code{na.locf(merge(...))} gives the same values at the refresh times.
}
\examples{
# Three assets traded through one day in New York, each at its own rate, with time stamps to
# the microsecond, sampled at their refresh times, and printed to the microsecond in New York.
old <- options(digits.secs = 6)
zone <- Sys.getenv("TZ", unset = NA)
Sys.setenv(TZ = "America/New_York")
if (requireNamespace("xts", quietly = TRUE)) {
  set.seed(1)
  open <- as.POSIXct("2026-11-02 09:30:00", tz = "America/New_York")
  trades <- function(n, price) {
    times <- open + round(sort(runif(n, 0, 6.5 * 3600)), 6)
    xts::xts(price * exp(cumsum(rnorm(n, sd = 2e-4))), times)
  }
  day <- list(AAA = trades(3000, 100), BBB = trades(400, 50), CCC = trades(1500, 20))

  sampled <- zelv_refresh_sample(day)
  print(head(sampled))
  print(nrow(sampled))  # refresh points: at most the trades of the least traded asset

  # The realized covariance of the log returns between refresh points.
  returns <- diff(log(zoo::coredata(sampled)))
  print(crossprod(returns))
}
options(old)
if (is.na(zone)) Sys.unsetenv("TZ") else Sys.setenv(TZ = zone)
}
\keyword{package}
\keyword{ts}
