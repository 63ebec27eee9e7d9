# A refresher fed a day's ticks in random chunks (ticks one at a time, empty chunks, ties across
# a chunk's edge, a series silent for most of the day) gives, row by row, the batch result on
# the whole series; faults are errors that name the series and position and leave it usable.
source("reference.R", local = TRUE)
library(zelv)
has_xts <- requireNamespace("xts", quietly = TRUE) && requireNamespace("zoo", quietly = TRUE)
has_64 <- requireNamespace("bit64", quietly = TRUE) && requireNamespace("nanotime", quietly = TRUE)

# The chunks of one series: its positions cut at random places, with empty chunks and chunks of
# one tick among them.
random_chunks <- function(length) {
  sizes <- integer(0)
  left <- length
  while (left > 0) {
    size <- min(left, sample(c(0L, 1L, 1L, 2L, 5L, 40L), 1))
    sizes <- c(sizes, size)
    left <- left - size
  }
  ends <- cumsum(sizes)
  Map(function(from, to) seq_len(to)[seq_len(to) >= from], ends - sizes + 1L, ends)
}

# The order in which the chunks of each series are pushed: interleaved at random, each series'
# in its own order; sometimes one series stays silent until all the others are done.
push_order <- function(chunks) {
  order <- sample(rep(seq_along(chunks), lengths(chunks)))
  if (length(chunks) > 1 && runif(1) < 0.3) {
    silent <- sample(seq_along(chunks), 1)
    order <- c(order[order != silent], order[order == silent])
  }
  order
}

# Feeds series (a named list) to a refresher chunk by chunk, through `push(refresher, s, rows)`,
# taking rows now and then; returns the results of every take and of the finish, in order.
feed <- function(series, what, push) {
  refresher <- zelv_refresher(names(series), what = what)
  chunks <- lapply(series, function(x) random_chunks(NROW(x)))
  pushed <- integer(length(series))
  results <- list()
  for (s in push_order(chunks)) {
    pushed[s] <- pushed[s] + 1L
    push(refresher, s, chunks[[s]][[pushed[s]]])
    if (runif(1) < 0.4) {
      results[[length(results) + 1]] <- zelv_refresher_take(refresher)
    }
  }
  results[[length(results) + 1]] <- zelv_refresher_finish(refresher)
  Filter(Negate(is.null), results)
}

# The results of several takes as one, to hold against the batch result.
join_points <- function(results) {
  list(times = do.call(c, lapply(results, `[[`, "times")),
       counts = do.call(rbind, lapply(results, `[[`, "counts")))
}
join_table <- function(results) {
  columns <- lapply(names(results[[1]]), function(k) do.call(c, lapply(results, `[[`, k)))
  names(columns) <- names(results[[1]])
  structure(columns, class = "data.frame", row.names = c(NA_integer_, -length(columns[[1]])))
}

# An xts object with its attributes in one order: rbind and xts() set them in different orders.
sorted_attributes <- function(x) {
  kept <- attributes(x)
  attributes(x) <- kept[order(names(kept))]
  x
}

# Stamps of every kind the package takes, as functions of ascending small integers.
kinds <- list(double = function(x) x / 4, integer = function(x) as.integer(x),
              POSIXct = function(x) .POSIXct(1.7825e9 + x / 8, tz = "America/Chicago"))
if (has_64) {
  kinds$integer64 <- function(x) bit64::as.integer64(x) * bit64::as.integer64(2)^40
  kinds$nanotime <- function(x) nanotime::nanotime(bit64::as.integer64(1.7825e18) + x)
}

set.seed(test_seed)
for (case in 1:120) {
  kind <- names(kinds)[(case %% length(kinds)) + 1]
  stamps <- lapply(random_series(-5, 60, longest = 30), kinds[[kind]])
  names(stamps) <- paste0("s", seq_along(stamps))
  # Numbers with missing values, and text, whose last valid value is carried over.
  values <- lapply(stamps, function(x) {
    v <- round(rnorm(length(x)), 3)
    v[runif(length(x)) < 0.2] <- NA
    if (runif(1) < 0.3) as.character(v) else v
  })
  info <- paste("case", case, kind)
  points <- feed(stamps, "points", function(r, s, rows) {
    zelv_refresher_push(r, stamps[[s]][rows], series = names(stamps)[s])
  })
  expect_identical(join_points(points), zelv_refresh_points(stamps), info = info)
  sampled <- feed(stamps, "sample", function(r, s, rows) {
    zelv_refresher_push(r, stamps[[s]][rows], series = s, values = values[[s]][rows])
  })
  expect_identical(join_table(sampled), zelv_refresh_sample(stamps, values = values), info = info)
}

# Chunks of a long table of ticks, a stretch of its rows at a time: a day split across files.
set.seed(test_seed + 1)
for (case in 1:30) {
  stamps <- random_series(0, 50, count = sample(2:4, 1), longest = 25)
  ticks <- data.frame(symbol = rep(letters[seq_along(stamps)], lengths(stamps)),
                      time = unlist(stamps) / 2, price = round(runif(sum(lengths(stamps))), 3),
                      size = sample(1:9, sum(lengths(stamps)), replace = TRUE))
  ticks <- ticks[order(ticks$time), ]
  refresher <- zelv_refresher(letters[seq_along(stamps)])
  edges <- sort(sample(0:nrow(ticks), 4, replace = TRUE))
  results <- Map(function(from, to) {
    zelv_refresher_push(refresher, ticks[seq_len(nrow(ticks)) > from &
                                           seq_len(nrow(ticks)) <= to, ],
                        by = "symbol", on = "time")
    zelv_refresher_take(refresher)
  }, c(0, edges), c(edges, nrow(ticks)))
  results <- Filter(Negate(is.null), c(results, list(zelv_refresher_finish(refresher))))
  expect_identical(join_table(results),
                   zelv_refresh_sample(ticks, by = "symbol", on = "time"), info = case)
}

# Equal stamps on both sides of a chunk's edge count at one refresh point, as in the whole
# series: the point at 2 is not final until a tick after 2 comes.
refresher <- zelv_refresher(c("a", "b"), what = "points")
zelv_refresher_push(refresher, list(a = c(1, 2), b = c(2, 5)))
expect_identical(zelv_refresher_take(refresher)$times, numeric(0))
zelv_refresher_push(refresher, c(2, 2), series = "a")
expect_identical(zelv_refresher_take(refresher)$times, numeric(0))
zelv_refresher_push(refresher, 6, series = "a")
expect_identical(zelv_refresher_take(refresher), list(times = 2, counts = cbind(a = 4L, b = 1L)))
expect_identical(zelv_refresher_finish(refresher)$times, 6)

# Nothing is final before every series has had a tick.
refresher <- zelv_refresher(c("a", "b"))
expect_null(zelv_refresher_take(refresher))
zelv_refresher_push(refresher, 1:3, series = "a", values = 1:3)
expect_null(zelv_refresher_take(refresher))

# What a series keeps: after a take, only the observation current at its last count and those
# after it, however long the day.
refresher <- zelv_refresher(c("a", "b"))
for (minute in 1:200) {
  zelv_refresher_push(refresher, list(a = minute + c(0.1, 0.2), b = minute + 0.5),
                      values = list(c(minute, NA), minute))
  taken <- zelv_refresher_take(refresher)
}
expect_identical(taken, data.frame(time = 199.5, a = 199L, b = 199L))
kept <- vapply(refresher$tracks, function(track) length(track$pieces[[1]][[1]]), 0L)
expect_true(all(kept <= 3L))
expect_identical(zelv_refresher_finish(refresher), data.frame(time = 200.5, a = 200L, b = 200L))

# A chunk that goes back in time, or holds NA or NaN, is an error naming the series and the
# tick's position over all its chunks; nothing of that push is kept, and the refresher goes on
# as if it had not come.
faults <- list(
  list(list(a = 4, b = c(2, 1)),
       "series 2 \\(b\\) goes back in time at position 2 .*: 1 comes after 2; nothing"),
  list(list(b = 3, a = 2.5),
       "series 1 \\(a\\) goes back in time at position 3 .*: 2.5 comes after 3; nothing"),
  list(list(a = c(4, NaN)), "series 1 \\(a\\) holds NaN at position 4"),
  list(list(b = NA_real_), "series 2 \\(b\\) holds NA at position 1"),
  list(list(c = 1), "has no series c"),
  list(list(a = "x"), "series 1 \\(a\\) is of class character"))
for (fault in faults) {
  refresher <- zelv_refresher(c("a", "b"), what = "points")
  zelv_refresher_push(refresher, c(1, 3), series = "a")
  expect_error(zelv_refresher_push(refresher, fault[[1]]), fault[[2]], info = fault[[2]])
  zelv_refresher_push(refresher, list(a = c(3, 4, 8), b = c(2, 5, 6)))
  expect_identical(zelv_refresher_finish(refresher),
                   zelv_refresh_points(list(a = c(1, 3, 3, 4, 8), b = c(2, 5, 6))),
                   info = fault[[2]])
}
refresher <- zelv_refresher(c("a", "b"), what = "points")
zelv_refresher_push(refresher, c(2L, 4L), series = "a")
expect_error(zelv_refresher_push(refresher, list(b = 3L, a = c(5L, NA))),
             "series 1 \\(a\\) holds NA at position 4")
expect_error(zelv_refresher_push(refresher, 2.5, series = "b"),
             "series 2 \\(b\\) holds double stamps but the refresher takes integer stamps")
expect_error(zelv_refresher_finish(refresher), "series 2 \\(b\\) has had no tick")
zelv_refresher_push(refresher, 3L, series = "b")
# The point at 3 exhausts b: final once b is finished, and then the last.
expect_identical(zelv_refresher_take(refresher)$times, integer(0))
expect_identical(zelv_refresher_finish(refresher, "b")$times, 3L)
expect_error(zelv_refresher_push(refresher, 9L, series = "b"), "series 2 \\(b\\) is finished")
zelv_refresher_push(refresher, 9L, series = "a")
expect_identical(zelv_refresher_finish(refresher)$times, integer(0))

# Each chunk of a series holds the columns of its first.
refresher <- zelv_refresher(c("a", "b"))
zelv_refresher_push(refresher, 1, series = "a", values = data.frame(bid = 1, ask = 2))
expect_error(zelv_refresher_push(refresher, 2, series = "a", values = data.frame(bid = 1)),
             "series 1 \\(a\\) has 1 value columns \\(bid\\) but had 2 \\(bid, ask\\)")
expect_error(zelv_refresher_push(refresher, 2, series = "b"), "holds time stamps only")
expect_error(zelv_refresher(c("a", "a")), "distinct; a is there twice")
expect_error(zelv_refresher_push(list(), 1), "made by zelv_refresher")

if (has_xts) {
  # xts chunks, split anywhere, give the xts table of the whole series, in the first series'
  # index class and zone.
  set.seed(test_seed + 2)
  for (case in 1:30) {
    series <- lapply(random_series(0, 200, count = sample(1:4, 1), longest = 30), function(x) {
      xts::xts(cbind(price = round(runif(length(x)), 2), size = seq_along(x)),
               .POSIXct(1.7825e9 + x / 16, tz = "Asia/Tokyo"))
    })
    names(series) <- paste0("x", seq_along(series))
    sampled <- feed(series, "sample", function(r, s, rows) {
      zelv_refresher_push(r, series[[s]][rows], series = s)
    })
    expect_identical(sorted_attributes(do.call(rbind, sampled)),
                     sorted_attributes(zelv_refresh_sample(series)), info = case)
    points <- feed(series, "points", function(r, s, rows) {
      zelv_refresher_push(r, series[[s]][rows], series = s)
    })
    expect_identical(join_points(points), zelv_refresh_points(series), info = case)
  }
  refresher <- zelv_refresher(c("x", "y"))
  zelv_refresher_push(refresher, xts::xts(1, Sys.Date()), series = "x")
  expect_error(zelv_refresher_push(refresher, zoo::zoo(1, 1), series = "y"),
               "series 2 \\(y\\) is of class zoo but the refresher takes xts series")
}

# integer64 keeps its NA as the smallest 64-bit integer, which would otherwise be a stamp.
if (has_64) {
  refresher <- zelv_refresher(c("a", "b"), what = "points")
  zelv_refresher_push(refresher, bit64::as.integer64(1:2), series = "a")
  expect_error(zelv_refresher_push(refresher, bit64::as.integer64(c(3, NA)), series = "a"),
               "series 1 \\(a\\) holds NA at position 4")
  zelv_refresher_push(refresher, list(a = bit64::as.integer64(3), b = bit64::as.integer64(2)))
  expect_identical(zelv_refresher_finish(refresher),
                   zelv_refresh_points(list(a = bit64::as.integer64(1:3),
                                            b = bit64::as.integer64(2))))
}

# The compiled state does not survive serialisation: a clear error, not a crash.
refresher <- zelv_refresher(c("a", "b"), what = "points")
zelv_refresher_push(refresher, 1, series = "a")
copy <- unserialize(serialize(refresher, NULL))
expect_error(zelv_refresher_push(copy, 2, series = "a"), "state is gone")
zelv_refresher_push(refresher, 3, series = "b")
copy <- unserialize(serialize(refresher, NULL))
expect_error(zelv_refresher_take(copy), "state is gone")
expect_identical(zelv_refresher_finish(refresher)$times, 3)
