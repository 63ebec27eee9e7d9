# The matrix of every pair's realized covariance against each pair sampled by
# zelv_refresh_sample and its log-price increments multiplied by hand, on seeded random days in
# every input form; and its errors.
source("reference.R", local = TRUE)
library(zelv)
has_xts <- requireNamespace("xts", quietly = TRUE) && requireNamespace("zoo", quietly = TRUE)

# The realized covariance of two columns of prices of one sampled table, by hand: the sum of the
# products of their log-price increments, NaN for fewer than 2 rows; and a bound on its rounding,
# the sum of the products' sizes.
by_hand <- function(x, y) {
  if (length(x) < 2) {
    return(c(NaN, 0))
  }
  products <- diff(log(x)) * diff(log(y))
  c(sum(products), sum(abs(products)))
}

# The matrices of every pair (and each series alone) sampled by zelv_refresh_sample and reduced
# by hand, with the bound on rounding of each covariance. `sample(s)` samples the series at
# positions s and gives their price columns.
by_pairs <- function(sample, n) {
  covariance <- bound <- matrix(0, n, n)
  points <- matrix(0L, n, n)
  for (i in seq_len(n)) {
    for (j in i:n) {
      columns <- sample(unique(c(i, j)))
      sums <- by_hand(columns[[1]], columns[[length(columns)]])
      covariance[i, j] <- covariance[j, i] <- sums[1]
      bound[i, j] <- bound[j, i] <- sums[2]
      points[i, j] <- points[j, i] <- length(columns[[1]])
    }
  }
  list(covariance = covariance, bound = bound, points = points)
}

# The pairs (rows of i and j) where a covariance differs from the one by hand by more than
# rounding, or is missing where that one is not, or the reverse.
differing <- function(got, expected) {
  missing <- is.na(expected$covariance)
  far <- !(abs(got - expected$covariance) <= 1e-12 * expected$bound)
  which((missing != is.na(got)) | (!missing & far), arr.ind = TRUE)
}

set.seed(test_seed)
for (case in 1:40) {
  n <- sample(1:7, 1)
  day <- lapply(random_series(0, 300, count = n, longest = 40), function(x) {
    .POSIXct(1.7825e9 + x / 4, tz = "UTC")
  })
  names(day) <- paste0("asset", seq_len(n))
  # Prices with missing values, which the price current at a point passes over; now and then a
  # series whose first price is missing, which leaves its pairs' sums missing.
  prices <- lapply(day, function(t) {
    p <- 100 * exp(cumsum(rnorm(length(t), sd = 0.01)))
    p[runif(length(t)) < 0.15] <- NA
    if (runif(1) > 0.1) p[1] <- 100
    p
  })
  result <- zelv_pairwise_covariance(day, values = prices, threads = sample(0:3, 1))
  expect_identical(dimnames(result$covariance), list(names(day), names(day)))
  expect_identical(dimnames(result$points), list(names(day), names(day)))
  expected <- by_pairs(function(s) as.list(zelv_refresh_sample(day[s], values = prices[s])[-1]), n)
  expect_identical(unname(result$points), expected$points, info = case)
  expect_identical(nrow(differing(result$covariance, expected)), 0L, info = case)
  expect_identical(result$covariance, t(result$covariance), info = case)
  # The same sums on any number of threads.
  expect_identical(zelv_pairwise_covariance(day, values = prices, threads = 1), result)

  # A long table of the same ticks, one column of prices named by values=.
  ticks <- data.frame(asset = rep(names(day), lengths(day)), time = do.call(c, unname(day)),
                      price = unlist(prices), size = 1L)
  expect_identical(zelv_pairwise_covariance(ticks, by = "asset", on = "time", values = "price"),
                   result, info = case)
}

if (has_xts) {
  set.seed(test_seed + 1)
  for (case in 1:20) {
    n <- sample(2:6, 1)
    day <- lapply(random_series(-50, 400, count = n, longest = 30), function(x) {
      xts::xts(round(50 + cumsum(runif(length(x))), 2), .POSIXct(1.7825e9 + x, tz = "UTC"))
    })
    names(day) <- letters[seq_len(n)]
    result <- zelv_pairwise_covariance(day)
    expected <- by_pairs(function(s) {
      table <- zelv_refresh_sample(day[s])
      lapply(seq_len(ncol(table)), function(k) as.numeric(table[, k]))
    }, n)
    expect_identical(unname(result$points), expected$points, info = case)
    expect_identical(nrow(differing(result$covariance, expected)), 0L, info = case)
  }
}

# Unnamed series have no dimnames; one series is its own variance.
result <- zelv_pairwise_covariance(list(c(1, 2, 4)), values = list(c(1, 2, 4)))
expect_identical(result$points, matrix(3L))
expect_equal(result$covariance, matrix(2 * log(2)^2))

faults <- list(
  list(quote(zelv_pairwise_covariance(list(a = 1:3), values = list(cbind(1:3, 4:6)))),
       "series 1 \\(a\\) has 2 value columns; a covariance takes one column of prices"),
  list(quote(zelv_pairwise_covariance(list(a = 1:3), values = list(c("1", "2", "3")))),
       "series 1 \\(a\\) has prices of class character"),
  list(quote(zelv_pairwise_covariance(list(a = 1:3, a = 2:4), values = list(1:3, 1:3))),
       "more than one series is called a"),
  list(quote(zelv_pairwise_covariance(list(a = 1:3), values = list(1:3), threads = -1)),
       "threads must be one whole number"),
  list(quote(zelv_pairwise_covariance(list(a = c(1L, NA), b = 1:3), values = list(1:2, 1:3))),
       "series 1 \\(a\\) holds NA at position 2"),
  list(quote(zelv_pairwise_covariance(list(a = c(2, 1), b = 1:3), values = list(1:2, 1:3))),
       "series 1 \\(a\\) decreases at position 2"),
  list(quote(zelv_pairwise_covariance(list(a = 1:3))), "holds time stamps only"))
for (fault in faults) {
  expect_error(eval(fault[[1]]), fault[[2]], info = fault[[2]])
}
