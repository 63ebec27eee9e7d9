# The covariance estimators of zelv_pairwise_covariance and zelv_groups_covariance against a plain
# transcription of each formula over the log prices of the pair, series or group sampled alone by
# zelv_refresh_sample, on seeded random days with missing prices and ties; where a sample is too
# short for its estimator, NaN; and the estimators' parameter errors.
source("reference.R", local = TRUE)
library(zelv)

# The estimates by hand, over y: the log prices, one row per refresh point, one column per series.
# Each gives NULL for a sample too short for it.
realized_by_hand <- function(y) {
  if (nrow(y) < 2) {
    return(NULL)
  }
  crossprod(diff(y))
}

preaveraged_by_hand <- function(y, estimator) {
  r <- y[-1, , drop = FALSE] - y[-nrow(y), , drop = FALSE]
  n <- nrow(r)
  root <- if (estimator$bias_correction) sqrt(n) else n^0.6
  if (is.null(estimator$window)) {
    theta <- estimator$theta
    window <- ceiling(theta * root)
  } else {
    window <- estimator$window
    theta <- window / root
  }
  if (window < 2 || n < window - 1) {
    return(NULL)
  }
  g <- function(x) pmin(x, 1 - x)
  weights <- g(seq_len(window - 1) / window)
  psi2 <- sum(weights^2) / window
  psi1 <- window * sum(diff(g((0:window) / window))^2)
  averaged <- do.call(rbind, lapply(0:(n - window + 1), function(i) {
    colSums(weights * r[i + seq_len(window - 1), , drop = FALSE])
  }))
  estimate <- n / (n - window + 2) / (psi2 * window) * crossprod(averaged)
  if (estimator$bias_correction) {
    estimate <- estimate - psi1 / (theta^2 * psi2) / (2 * n) * crossprod(r)
  }
  estimate
}

parzen <- function(x) {
  if (x <= 0.5) 1 - 6 * x^2 + 6 * x^3 else if (x <= 1) 2 * (1 - x)^3 else 0
}

kernel_by_hand <- function(y, estimator) {
  bandwidth <- estimator$bandwidth
  m <- estimator$jitter
  if (nrow(y) < bandwidth + 2 * m) {
    return(NULL)
  }
  last <- nrow(y) - 1
  n <- last - 2 * m + 2
  # Rows of y are y_0 ... y_N: y_k is row k + 1.
  jittered <- rbind(colMeans(y[seq_len(m), , drop = FALSE]),
                    y[seq_len(n - 1) + m, , drop = FALSE],
                    colMeans(y[(last - m + 2):(last + 1), , drop = FALSE]))
  x <- diff(jittered)
  gamma <- function(h) crossprod(x[(h + 1):n, , drop = FALSE], x[seq_len(n - h), , drop = FALSE])
  estimate <- gamma(0)
  for (h in seq_len(bandwidth)) {
    estimate <- estimate + parzen(h / (bandwidth + 1)) * (gamma(h) + t(gamma(h)))
  }
  estimate
}

by_hand <- function(y, estimator) {
  if (identical(estimator, "realized")) {
    realized_by_hand(y)
  } else if (estimator$kind == "kernel") {
    kernel_by_hand(y, estimator)
  } else {
    preaveraged_by_hand(y, estimator)
  }
}

# Whether `got` is the estimate by hand over y: NaN in every cell for a sample too short, else
# the same cells missing and the others within 1e-12 of the scale (the largest |cell| of the
# estimate or of the realized covariance). `cells` picks the cells compared.
matches <- function(got, y, estimator, cells = TRUE) {
  want <- by_hand(y, estimator)
  if (is.null(want)) {
    return(all(is.nan(got)))
  }
  got <- as.vector(got)
  want <- as.vector(want[cells])
  scale <- max(0, abs(c(want, realized_by_hand(y))), na.rm = TRUE)
  missing <- is.na(want)
  identical(is.na(got), missing) &&
    all(abs(got[!missing] - want[!missing]) <= 1e-12 * scale)
}

# The log prices of day[s] sampled alone.
log_prices <- function(day, prices, s) {
  table <- zelv_refresh_sample(day[s], values = prices[s])
  log(as.matrix(table[-1]))
}

random_estimator <- function() {
  switch(sample(3, 1),
         zelv_kernel(sample(0:8, 1), jitter = sample(c(1, 1, 2, 3), 1)),
         zelv_preaveraged(window = sample(2:8, 1), bias_correction = runif(1) < 0.7),
         zelv_preaveraged(theta = round(runif(1, 0.1, 1.5), 2), bias_correction = runif(1) < 0.7))
}

set.seed(test_seed)
for (case in 1:30) {
  n <- sample(2:5, 1)
  # Stamps with ties within and across series; prices with missing values, which the price
  # current at a point passes over, and now and then a first price missing, which leaves that
  # series' cells missing.
  day <- lapply(random_series(0, 200, count = n, longest = 80), function(x) x / 4)
  names(day) <- paste0("s", seq_len(n))
  prices <- lapply(day, function(t) {
    p <- 100 * exp(cumsum(rnorm(length(t), sd = 0.01)))
    p[runif(length(t)) < 0.15] <- NA
    if (runif(1) > 0.1) p[1] <- 100
    p
  })
  threads <- sample(0:3, 1)
  pairs <- combn(n, 2, simplify = FALSE)
  pair_prices <- lapply(pairs, function(p) log_prices(day, prices, p))
  alone_prices <- lapply(seq_len(n), function(i) log_prices(day, prices, i))
  groups <- c(list(all = seq_len(n)), lapply(1:3, function(i) sample(n, sample(n, 1))))
  group_prices <- lapply(groups, function(members) log_prices(day, prices, members))
  realized <- zelv_pairwise_covariance(day, values = prices, threads = threads)
  realized_groups <- zelv_groups_covariance(day, groups, values = prices, threads = threads)
  # A long table of the same ticks gives the same groups' matrices.
  ticks <- data.frame(asset = rep(names(day), lengths(day)), time = unlist(day),
                      price = unlist(prices))
  expect_identical(zelv_groups_covariance(ticks, groups, by = "asset", on = "time"),
                   realized_groups, info = case)

  for (estimator in list("realized", random_estimator(), random_estimator(), random_estimator())) {
    info <- paste("case", case, format(estimator))
    result <- zelv_pairwise_covariance(day, values = prices, threads = threads,
                                       estimator = estimator)
    expect_identical(result$points, realized$points, info = info)
    expect_identical(result$covariance, t(result$covariance), info = info)
    for (p in seq_along(pairs)) {
      i <- pairs[[p]][1]
      j <- pairs[[p]][2]
      expect_true(matches(result$covariance[i, j], pair_prices[[p]], estimator, cbind(1, 2)),
                  info = paste(info, "pair", i, j))
    }
    for (i in seq_len(n)) {
      expect_true(matches(result$covariance[i, i], alone_prices[[i]], estimator),
                  info = paste(info, "series", i))
    }

    estimates <- zelv_groups_covariance(day, groups, values = prices, threads = threads,
                                        estimator = estimator)
    expect_identical(names(estimates), names(groups))
    for (g in seq_along(groups)) {
      estimate <- estimates[[g]]
      expect_identical(estimate$points, nrow(group_prices[[g]]), info = paste(info, "group", g))
      expect_identical(dimnames(estimate$covariance), rep(list(names(day)[groups[[g]]]), 2))
      expect_true(matches(unname(estimate$covariance), group_prices[[g]], estimator),
                  info = paste(info, "group", g))
    }
    # Every pair as a group of two: its covariance is the pairwise matrix's cell, the same bits.
    as_groups <- zelv_groups_covariance(day, pairs, values = prices, estimator = estimator)
    expect_identical(vapply(as_groups, function(e) e$covariance[1, 2], 0),
                     vapply(pairs, function(p) result$covariance[p[1], p[2]], 0), info = info)
  }

  # The kernel of bandwidth 0 and jitter 1 is the realized covariance, to the bit.
  expect_identical(zelv_pairwise_covariance(day, values = prices, threads = threads,
                                            estimator = zelv_kernel(0)), realized)
  expect_identical(zelv_groups_covariance(day, groups, values = prices,
                                          estimator = zelv_kernel(0, jitter = 1)),
                   realized_groups)
}

# Samples just long enough for each estimator, and one refresh point short: two series of 3
# refresh points (n = 2 returns), each series alone too.
day <- list(a = c(1, 2, 3), b = c(1, 2, 3))
prices <- list(c(10, 11, 10.5), c(20, 19, 19.5))
edges <- list(
  list(zelv_kernel(1), TRUE),                     # H + 2m = 3 points
  list(zelv_kernel(2), FALSE),
  list(zelv_kernel(0, jitter = 2), FALSE),
  list(zelv_preaveraged(window = 3), TRUE),       # K - 1 returns
  list(zelv_preaveraged(window = 4), FALSE),
  list(zelv_preaveraged(theta = 2), TRUE),        # K = ceiling(2 sqrt(2)) = 3
  list(zelv_preaveraged(), FALSE))                # K = ceiling(0.4 sqrt(2)) = 1, below 2
for (edge in edges) {
  pairwise <- zelv_pairwise_covariance(day, values = prices, estimator = edge[[1]])
  grouped <- zelv_groups_covariance(day, list(1:2), values = prices, estimator = edge[[1]])
  expect_identical(pairwise$points, matrix(3L, 2, 2, dimnames = list(names(day), names(day))))
  expect_identical(grouped[[1]]$points, 3L)
  for (covariance in list(pairwise$covariance, grouped[[1]]$covariance)) {
    expect_identical(all(is.finite(covariance)), edge[[2]], info = format(edge[[1]]))
    expect_identical(all(is.nan(covariance)), !edge[[2]], info = format(edge[[1]]))
  }
}
# Realized needs 2 refresh points.
single <- zelv_groups_covariance(list(a = 1, b = 1), list(1:2), values = list(5, 6))[[1]]
expect_identical(single$points, 1L)
expect_true(all(is.nan(single$covariance)))

one_day <- list(a = 1:3, b = 2:4)
one_prices <- list(c(1, 2, 3), c(4, 5, 6))
faults <- list(
  list(quote(zelv_preaveraged(theta = 0)), "theta must be one finite number above 0"),
  list(quote(zelv_preaveraged(theta = -1)), "theta must be one finite number above 0"),
  list(quote(zelv_preaveraged(theta = Inf)), "theta must be one finite number above 0"),
  list(quote(zelv_preaveraged(theta = c(0.4, 0.5))), "theta must be one finite number"),
  list(quote(zelv_preaveraged(theta = "0.4")), "theta must be one finite number"),
  list(quote(zelv_preaveraged(window = 1)), "window must be one whole number, 2 or more"),
  list(quote(zelv_preaveraged(window = 2.5)), "window must be one whole number, 2 or more"),
  list(quote(zelv_preaveraged(window = NA)), "window must be one whole number, 2 or more"),
  list(quote(zelv_preaveraged(window = 2^31)), "window must be one whole number, 2 or more"),
  list(quote(zelv_preaveraged(theta = 0.4, window = 5)), "give theta or window, not both"),
  list(quote(zelv_preaveraged(bias_correction = NA)), "bias_correction must be TRUE or FALSE"),
  list(quote(zelv_preaveraged(bias_correction = 1)), "bias_correction must be TRUE or FALSE"),
  list(quote(zelv_kernel(-1)), "bandwidth must be one whole number, 0 or more"),
  list(quote(zelv_kernel(1.5)), "bandwidth must be one whole number, 0 or more"),
  list(quote(zelv_kernel()), "bandwidth"),
  list(quote(zelv_kernel(2, jitter = 0)), "jitter must be one whole number, 1 or more"),
  list(quote(zelv_kernel(2, jitter = 1.5)), "jitter must be one whole number, 1 or more"),
  list(quote(zelv_pairwise_covariance(one_day, values = one_prices, estimator = "kernel")),
       "estimator must be \"realized\", zelv_preaveraged.* or zelv_kernel.*\"kernel\" is none"),
  list(quote(zelv_groups_covariance(one_day, list(1:2), values = one_prices,
                                    estimator = list(kind = "kernel"))),
       "estimator must be \"realized\", zelv_preaveraged.* or zelv_kernel"),
  # An estimator made by hand reaches the compiled code, which refuses it.
  list(quote(zelv_pairwise_covariance(one_day, values = one_prices, estimator = structure(
    list(kind = "kernel", bandwidth = -1, jitter = 1), class = "zelv_estimator"))),
    "the estimator is out of range \\(realized kernel .*bandwidth -1.*\\): make it with"),
  list(quote(zelv_groups_covariance(one_day, list(1:2), values = one_prices, estimator =
                                      structure(list(kind = "other"), class = "zelv_estimator"))),
       "the estimator is out of range \\(an estimator of no kind the package makes"),
  list(quote(zelv_groups_covariance(list(a = 1:3, a = 2:4), list(1:2), values = one_prices)),
       "more than one series is called a, so two rows of the matrix of group 1"),
  list(quote(zelv_groups_covariance(one_day, list(c("a", "z")), values = one_prices)),
       "group 1 names z, which is not among the series' names"),
  list(quote(zelv_groups_covariance(list(a = 1:3, b = as.Date("2026-11-02") + 0:2),
                                    list(1:2), values = one_prices)),
       "series 2 \\(b\\) holds Date stamps but series 1 \\(a\\) holds integer"),
  list(quote(zelv_groups_covariance(list(a = c(1, 3, 2), b = 2:4), list(2, 1:2),
                                    values = one_prices)),
       "series 1 \\(a\\) decreases at position 3"),
  list(quote(zelv_groups_covariance(one_day, list(1:2), values = one_prices, threads = -1)),
       "threads must be one whole number"))
for (fault in faults) {
  expect_error(eval(fault[[1]]), fault[[2]], info = fault[[2]])
}
