# Every form of input against the definition: random integer series are mapped to each form by
# a strictly increasing function, and the package's counts must be the definition's counts on
# the integers, and its times the mapped times, in the input's class.
source("reference.R", local = TRUE)
library(zelv)
has_64 <- requireNamespace("bit64", quietly = TRUE) && requireNamespace("nanotime", quietly = TRUE)
has_xts <- requireNamespace("xts", quietly = TRUE) && requireNamespace("zoo", quietly = TRUE)

# The worked example, in every plain form.
worked <- list(c(1, 3, 4, 8, 9), c(2, 5, 6, 10))
worked_counts <- matrix(c(1L, 3L, 4L, 5L, 1L, 2L, 3L, 4L), nrow = 4)
result <- zelv_refresh_points(lapply(worked, as.integer))
expect_identical(result$times, c(2L, 5L, 8L, 10L))
expect_identical(result$counts, worked_counts)
result <- zelv_refresh_points(list(a = worked[[1]], b = worked[[2]]))
expect_identical(result$times, c(2, 5, 8, 10))
expect_identical(colnames(result$counts), c("a", "b"))
expect_identical(unname(result$counts), worked_counts)

# Maps that keep 0 at 0 take series with negative stamps too (the floor at 0 applies to both);
# the others take series of stamps from 0 up and move them all above 0.
signed <- list(
  integer = function(x) as.integer(x),
  double = function(x) x / 2,
  "double times 2^40" = function(x) x * 2^40,
  "POSIXct, fractional" = function(x) .POSIXct(x / 1024, tz = "America/New_York"),
  "POSIXct, integer storage" = function(x) .POSIXct(as.integer(x), tz = "UTC"),
  Date = function(x) .Date(as.double(x)),
  "Date, integer storage" = function(x) .Date(as.integer(x)))
above_zero <- list(
  "double plus 2^52" = function(x) x + 2^52,
  "POSIXct of today, 2^-20 s apart" = function(x) .POSIXct(1.7825e9 + x / 2^20, tz = "UTC"))
if (has_64) {
  big <- bit64::as.integer64("1782500000000000000")
  signed <- c(signed, list(
    integer64 = function(x) bit64::as.integer64(x) * bit64::as.integer64(2)^40,
    nanotime = function(x) nanotime::nanotime(bit64::as.integer64(x))))
  above_zero <- c(above_zero, list(
    "integer64 near 2^63" = function(x) bit64::as.integer64(x) + (bit64::lim.integer64()[2] - 200L),
    "nanotime of today, 1 ns apart" = function(x) nanotime::nanotime(big + bit64::as.integer64(x))))
}
if (has_xts) {
  # Observations are each stamp's position, so the sampled values are the counts.
  signed <- c(signed, list(
    xts = function(x) xts::xts(seq_along(x), .POSIXct(x / 8, tz = "Asia/Tokyo")),
    "zoo, numeric index" = function(x) suppressWarnings(zoo::zoo(seq_along(x), x / 4))))
  if (has_64) {
    above_zero <- c(above_zero, list("zoo, nanotime index" = function(x) {
      suppressWarnings(zoo::zoo(seq_along(x), nanotime::nanotime(big + bit64::as.integer64(x))))
    }))
  }
}

# The times an input form gives for the reference's times: xts gives POSIXct in its zone.
expected_times <- function(map, times) {
  mapped <- map(times)
  if (inherits(mapped, "xts")) {
    return(.POSIXct(as.numeric(zoo::index(mapped)), tz = xts::tzone(mapped)))
  }
  if (inherits(mapped, "zoo")) zoo::index(mapped) else mapped
}

set.seed(test_seed)
for (family in list(list(maps = signed, low = -30L, high = 30L),
                    list(maps = above_zero, low = 0L, high = 60L))) {
  for (case in 1:30) {
    series <- random_series(family$low, family$high)
    expected <- reference_points(series)
    for (name in names(family$maps)) {
      map <- family$maps[[name]]
      info <- sprintf("%s, seed %d, case %d", name, test_seed, case)
      result <- zelv_refresh_points(lapply(series, map))
      expect_identical(unname(result$counts), expected$counts, info = info)
      expect_identical(result$times, expected_times(map, expected$times), info = info)
    }
  }
}

# Integer and double series together: times are doubles.
result <- zelv_refresh_points(list(c(1L, 3L, 4L, 8L, 9L), c(2, 5, 6, 10)))
expect_identical(result$times, c(2, 5, 8, 10))
expect_identical(result$counts, worked_counts)

# A data frame is the list of its columns, and its names label the counts.
result <- zelv_refresh_points(data.frame(a = c(1, 4, 8), b = c(2, 5, 9)))
expect_identical(colnames(result$counts), c("a", "b"))
expect_identical(result$times, c(2, 5, 9))

# Doubles bit for bit: -0 is 0, infinities are ordinary stamps, neighbouring doubles stay apart.
doubles <- list(
  list(list(c(-Inf, -0, 1, Inf), c(0, 2, Inf))),
  list(list(c(1, 1 + 2^-52, 1 + 2^-51), c(1 + 2^-52, 1 + 2^-51))),
  list(list(c(-2^1000, -1e-300, 5e-324, 1e-300), c(-1, 1e-310, 2e-310))),
  list(list(c(1, 2^40, 2^41, 2^62), c(2^31, 2^40 + 1, 2^61, 2^62))))
for (case in doubles) {
  expected <- reference_points(case[[1]])
  result <- zelv_refresh_points(case[[1]])
  expect_identical(result$counts, expected$counts)
  expect_identical(result$times, expected$times)
}

# POSIXct zones: instants compare alike, the times take the first series' zone.
tokyo <- .POSIXct(c(10.5, 20.25), tz = "Asia/Tokyo")
result <- zelv_refresh_points(list(tokyo, .POSIXct(c(15, 30), tz = "Europe/London")))
expect_identical(result$times, .POSIXct(c(15, 30), tz = "Asia/Tokyo"))

if (has_64) {
  # nanotime stamps 1 ns apart, where doubles merge them: each stamp is a refresh time.
  t <- nanotime::nanotime("2026-11-02T14:30:00.000000000+00:00") + 0:5
  result <- zelv_refresh_points(list(t, t[c(1, 2, 4, 6)]))
  expect_identical(result$times, t[c(1, 2, 4, 6)])
  expect_identical(result$counts, cbind(c(1L, 2L, 4L, 6L), 1:4))
  expect_true(length(unique(suppressWarnings(as.numeric(t)))) < length(t))

  # integer64 over its whole range (its smallest value is NA), with gaps far beyond 2^31.
  limits <- bit64::lim.integer64()
  a <- c(limits[1], bit64::as.integer64(-1), bit64::as.integer64(5), limits[2])
  b <- c(limits[1] + 1L, bit64::as.integer64(0), limits[2] - 1L, limits[2])
  result <- zelv_refresh_points(list(a, b))
  expect_identical(result$times, c(bit64::as.integer64(0), limits[2] - 1L, limits[2]))
  expect_identical(result$counts, cbind(2:4, 2:4))
}

if (has_xts) {
  # All xts: their indexes compare as the instants xts keeps, whatever their class; the times
  # come back in the first series' class and zone.
  days <- xts::xts(1:3, as.Date("2026-11-02") + c(0, 2, 4))
  noon <- xts::xts(1:3, as.POSIXct("2026-11-03 12:00:00", tz = "UTC") + 86400 * 0:2)
  result <- zelv_refresh_points(list(noon, days))
  expect_identical(result$times, as.POSIXct("2026-11-03 12:00:00", tz = "UTC") +
                     c(0, 86400, 2.5 * 86400))
  expect_identical(result$counts, cbind(1:3, 1:3))
  result <- zelv_refresh_points(list(days, xts::xts(1:2, as.Date("2026-11-03") + 0:1)))
  expect_identical(result$times, as.Date("2026-11-03") + c(0, 1))
  # A Date series first and a POSIXct one after it: the times are the finer POSIXct, in its
  # zone, not cut to days.
  result <- zelv_refresh_points(list(days, noon))
  expect_identical(result$times, as.POSIXct("2026-11-03 12:00:00", tz = "UTC") +
                     c(0, 86400, 2.5 * 86400))
  expect_identical(result$counts, cbind(1:3, 1:3))
  table <- zelv_refresh_sample(list(d = days, n = noon))
  expect_identical(as.numeric(zoo::index(table)), as.numeric(result$times))
  expect_identical(xts::tclass(table), c("POSIXct", "POSIXt"))
  expect_identical(xts::tzone(table), "UTC")

  # xts among other kinds is read through its index in its own class, as zoo is.
  stamps <- .POSIXct(c(1.5, 4), tz = "UTC")
  result <- zelv_refresh_points(list(xts::xts(1:2, stamps), .POSIXct(c(2, 3), tz = "UTC")))
  expect_identical(result$times, .POSIXct(c(2, 4), tz = "UTC"))
}

# The package loads one shared object, its own zelv.so (the glue with the engine), and no other.
dlls <- getLoadedDLLs()
expect_identical(normalizePath(dirname(dlls[["zelv"]][["path"]])),
                 normalizePath(system.file("libs", package = "zelv")))
expect_false("libZELV" %in% names(dlls))
