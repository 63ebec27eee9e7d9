\name{zelv_refresher}
\alias{zelv_refresher}
\alias{zelv_refresher_push}
\alias{zelv_refresher_take}
\alias{zelv_refresher_finish}
\alias{print.zelv_refresher}
\title{Refresh-Time Sampling of Ticks that Arrive in Chunks}
\description{
A refresher takes a day's ticks in chunks (a live feed, a day split across files) and gives the
rows of its refresh points as soon as they are final: taken one after another, they are exactly
what \code{\link{zelv_refresh_sample}} or \code{\link{zelv_refresh_points}} gives on the whole
series. It keeps the ticks since the last row taken, never the whole day.
}
\usage{
zelv_refresher(names, what = c("sample", "points"))

zelv_refresher_push(refresher, ticks, series = NULL, values = NULL, by = NULL, on = NULL)

zelv_refresher_take(refresher)

zelv_refresher_finish(refresher, series = NULL)

\method{print}{zelv_refresher}(x, ...)
}
\arguments{
\item{names}{the series' names, one distinct, non-empty name each.}
\item{what}{\code{"sample"} for rows of the sampled table, as \code{\link{zelv_refresh_sample}}
  gives it; \code{"points"} for refresh times and counts, as \code{\link{zelv_refresh_points}}
  gives them.}
\item{refresher, x}{a refresher made by \code{zelv_refresher}.}
\item{ticks}{the chunk of one series, when \code{series} names it: an \code{xts} or \code{zoo}
  series, or a vector of time stamps (of the kinds \code{\link{zelv_refresh_points}} takes); or
  a list of such chunks named after their series (or, unnamed, one for each series in order);
  or, with \code{by} and \code{on}, a long table of ticks, a data frame or \code{data.table} with
  one row per tick. Chunks may be empty.}
\item{series}{for \code{zelv_refresher_push}, the name or position of the one series whose
  chunk \code{ticks} is; for \code{zelv_refresher_finish}, the series that have no more ticks
  (by default all).}
\item{values}{for \code{what = "sample"}, the observations of chunks given as time stamps: a
  vector, matrix or data frame for the chunk of \code{series}, a list of them for a list of
  chunks (by the chunks' series names when named, else by position), or the value columns of a
  long table, as for \code{\link{zelv_refresh_sample}}.}
\item{by, on}{for a long table, its column of series names and its column of time stamps.}
\item{...}{ignored.}
}
\details{
Chunks may come for any series in any order, and each push may hold chunks of several series;
each series' ticks must stay ascending over all its chunks (equal stamps may follow each other,
also across a chunk's edge). A refresh point is final, and given out by
\code{zelv_refresher_take}, once no later tick can change it: once every series has a tick after
it, or has been finished. \code{zelv_refresher_finish} declares series to have no more ticks and
gives out the rows that are then final; finishing every series gives the rest. The counts are
counted from each series' first tick, over all its chunks.

The kind of stamps is set by the first tick: every later chunk holds stamps of that kind
(integers among doubles are taken as doubles), and when the first ticks are \code{xts}, every
chunk is \code{xts}. Each chunk of a series holds the value columns of its first. Values are
passed over where missing, as by \code{\link{zelv_refresh_sample}}: once rows are taken, a series
keeps only the observation current at its last row and those after it.

A push either takes every chunk it holds or, with an error, none: a chunk that goes back in time,
or holds \code{NA} or \code{NaN} stamps, stops with a message naming the series and the tick's
position (counted over all the series' chunks), and the refresher goes on as if the push had not
come. The refresher is an environment, changed in place by these functions; its compiled state
does not survive \code{save} and \code{load}.
}
\value{
\code{zelv_refresher}: a refresher, with no ticks yet. \code{zelv_refresher_push}: the
refresher, invisibly.

\code{zelv_refresher_take} and \code{zelv_refresher_finish}: the final rows not taken before, in
the form of \code{\link{zelv_refresh_sample}} (an \code{xts} object for \code{xts} chunks, else
a data frame with the time first) or \code{\link{zelv_refresh_points}} (a list of \code{times}
and \code{counts}), with no rows when none is ready; \code{NULL} while some series has had no
tick.
}
\seealso{
\code{\link{zelv_refresh_sample}}, \code{\link{zelv_refresh_points}}.
}
\examples{
day <- list(a = c(1, 3, 4, 8, 9), b = c(2, 5, 6, 10))
prices <- list(a = 101:105, b = 201:204)
refresher <- zelv_refresher(c("a", "b"))
zelv_refresher_push(refresher, day$a[1:3], series = "a", values = prices$a[1:3])
zelv_refresher_push(refresher, day$b[1:2], series = "b", values = prices$b[1:2])
zelv_refresher_take(refresher) # the point at 2 is final
zelv_refresher_push(refresher, list(a = day$a[4:5], b = day$b[3:4]),
                    values = list(prices$a[4:5], prices$b[3:4]))
zelv_refresher_finish(refresher) # the rest
zelv_refresh_sample(day, values = prices) # the same rows at once

# A day of trades read in two parts.
trades <- data.frame(
  asset = c("x", "y", "x", "y", "x", "y"),
  time = as.POSIXct("2026-11-02 14:30:00", tz = "UTC") + c(0.5, 1, 1.5, 2, 2.5, 3),
  price = c(10, 20, 11, 21, 12, 22))
refresher <- zelv_refresher(c("x", "y"), what = "points")
zelv_refresher_push(refresher, trades[1:3, ], by = "asset", on = "time")
zelv_refresher_take(refresher)
zelv_refresher_push(refresher, trades[4:6, ], by = "asset", on = "time")
# A chunk that goes back in time is refused, and nothing of it is kept.
try(zelv_refresher_push(refresher, trades$time[1], series = "x"))
refresher
zelv_refresher_finish(refresher)
}
\keyword{ts}
