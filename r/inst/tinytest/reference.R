# Shared by the test files (each sources it): a plain reading of the definition of refresh
# points, and random series for differential tests.

# The refresh points of `series`, a list of ascending numeric vectors, straight from the
# definition: slow, and obviously right. The first refresh time is the latest first stamp, or 0
# if that is later; every count is the number of a series' stamps at or before the refresh time;
# the next time is the latest of the series' first stamps after it; sampling ends when some
# series has no stamp left.
reference_points <- function(series) {
  times <- numeric(0)
  rows <- list()
  time <- max(0, vapply(series, function(x) x[1], 0))
  repeat {
    counts <- vapply(series, function(x) sum(x <= time), 0L)
    times <- c(times, time)
    rows[[length(rows) + 1]] <- counts
    if (any(counts == lengths(series))) {
      break
    }
    time <- max(0, vapply(seq_along(series), function(s) series[[s]][counts[s] + 1], 0))
  }
  list(times = times, counts = do.call(rbind, rows))
}

# `count` random series of small integers from `low` to `high`, ascending, with repeats.
random_series <- function(low, high, count = sample(1:5, 1), longest = 40) {
  lapply(seq_len(count), function(i) {
    sort(sample(low:high, sample(1:longest, 1), replace = TRUE))
  })
}

test_seed <- as.integer(Sys.getenv("ZELV_TEST_SEED", "20261221"))
