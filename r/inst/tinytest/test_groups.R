# Groups of one day's series: each group's result is that of sampling the group alone.
source("reference.R", local = TRUE)
library(zelv)

set.seed(test_seed)
day <- lapply(1:8, function(i) .POSIXct(1.7825e9 + sort(sample(0:400, 60)) / 16, tz = "UTC"))
names(day) <- paste0("asset", 1:8)
prices <- lapply(day, function(t) round(100 + cumsum(rnorm(length(t))), 2))
groups <- list(pair = c("asset1", "asset2"), sector = c("asset3", "asset5", "asset8"),
               all = 1:8, alone = "asset4", again = c(2, 1))

sampled <- zelv_refresh_groups(day, groups, values = prices)
points <- zelv_refresh_groups(day, groups, what = "points")
expect_identical(names(sampled), names(groups))
for (g in names(groups)) {
  members <- if (is.character(groups[[g]])) match(groups[[g]], names(day)) else groups[[g]]
  expect_identical(sampled[[g]], zelv_refresh_sample(day[members], values = prices[members]),
                   info = g)
  expect_identical(points[[g]], zelv_refresh_points(day[members]), info = g)
}

# Series that no group holds are not read: a broken one does no harm.
broken <- c(day, list(unused = c("not", "stamps")))
expect_identical(zelv_refresh_groups(broken, groups["pair"], what = "points"), points["pair"])

# Random days of every kind of stamps, with every pair, nested blocks of series ordered by their
# number of ticks, and random groups: all are sampled in one call, on any number of threads, and
# each group's result is still that of sampling the group alone.
kinds <- list(double = function(x) x / 4, integer = function(x) as.integer(x),
              POSIXct = function(x) .POSIXct(1.7825e9 + x / 8, tz = "Asia/Tokyo"))
if (requireNamespace("bit64", quietly = TRUE)) {
  kinds$integer64 <- function(x) bit64::as.integer64(x) * bit64::as.integer64(2)^40
}
set.seed(test_seed + 1)
for (case in 1:40) {
  kind <- names(kinds)[(case %% length(kinds)) + 1]
  stamps <- lapply(random_series(-5, 80, count = sample(2:6, 1), longest = 30), kinds[[kind]])
  names(stamps) <- paste0("s", seq_along(stamps))
  n <- length(stamps)
  busiest <- order(lengths(stamps), decreasing = TRUE)
  groups <- c(combn(n, 2, simplify = FALSE), lapply(2:n, function(k) busiest[seq_len(k)]),
              lapply(1:3, function(i) sample(n, sample(n, 1))))
  values <- lapply(stamps, function(x) round(runif(length(x)), 2))
  threads <- sample(0:4, 1)
  points <- zelv_refresh_groups(stamps, groups, what = "points", threads = threads)
  sampled <- zelv_refresh_groups(stamps, groups, values = values, threads = threads)
  for (g in seq_along(groups)) {
    info <- paste("case", case, kind, "group", g)
    expect_identical(points[[g]], zelv_refresh_points(stamps[groups[[g]]]), info = info)
    expect_identical(sampled[[g]], zelv_refresh_sample(stamps[groups[[g]]],
                                                       values = values[groups[[g]]]), info = info)
  }
}

# Groups of series of different kinds of stamps: each group is sampled as the group alone would
# be, integer times for a group of integers.
mixed <- list(a = 1:4, b = c(1.5, 2.5, 3.5), c = 2:5)
result <- zelv_refresh_groups(mixed, list(ints = c("a", "c"), both = c("a", "b")), what = "points")
expect_identical(result$ints, zelv_refresh_points(mixed[c("a", "c")]))
expect_identical(result$ints$times, 2:4)
expect_identical(result$both, zelv_refresh_points(mixed[c("a", "b")]))

# Faults in the series of any group, found in the one call.
expect_error(zelv_refresh_groups(list(a = c(1L, NA), b = 1:3), list(c("a", "b")), what = "points"),
             "series 1 \\(a\\) holds NA at position 2")
expect_error(zelv_refresh_groups(list(a = 1:3, b = c(3, 2)), list(1, 2), what = "points"),
             "series 2 \\(b\\) decreases at position 2")
expect_error(zelv_refresh_groups(day, groups, threads = 1.5), "threads must be one whole number")
