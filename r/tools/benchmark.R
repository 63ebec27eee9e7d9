# Benchmark of the installed package: zelv_refresh_points end to end against the ZELV library's
# refreshpoints called alone through .C on the same stamps already laid out as integers, in one
# run, on a simulated trading day (5 series x 400,000 stamps); and the table of many short series
# (20,000 x 20 stamps) against their refresh points; and every pair of 30 assets (435 pairs of
# 3,000 stamps each) sampled and reduced by zelv_refresh_groups and zelv_pairwise_covariance
# against loops over the pairs, and by the noise-robust estimators against realized. Prints the best time of each case and its ratio to its base case;
# checks that every case gives the .C call's counts, or the loops' results.
#
#   Rscript tools/benchmark.R --library=<libZELV.so>            the full benchmark
#   Rscript tools/benchmark.R --library=<libZELV.so> --quick    small inputs and few repetitions,
#                                                               as the tests run it
#
# The package is taken from the library path (R_LIBS, or .libPaths()). The package does not carry
# the ZELV library (its engine compiles the library's kernel in), so the bare call loads the one
# --library names: a build's, such as build/release/src/libZELV.so.
arguments <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% arguments
library_path <- sub("^--library=", "", grep("^--library=", arguments, value = TRUE))
if (length(library_path) != 1L || !file.exists(library_path)) {
  stop("give the ZELV library the bare .C call runs as --library=<path of libZELV.so>, such as ",
       "build/release/src/libZELV.so after `cmake --preset release && cmake --build --preset ",
       "release`", call. = FALSE)
}
suppressPackageStartupMessages(library(zelv))

nseries <- 5L
length_each <- if (quick) 20000L else 400000L
repetitions <- if (quick) 3L else 15L
seed <- 20261221L
set.seed(seed)

# One day of 6.5 hours from 09:30 in New York. Each series' ticks fall uniformly over the day at
# microsecond resolution (POSIXct with fractional seconds), or at millisecond resolution counted
# from midnight (integers).
zone <- "America/New_York"
open <- as.numeric(as.POSIXct("2026-11-02 09:30:00", tz = zone))
microseconds <- lapply(seq_len(nseries), function(s) {
  sort(round(stats::runif(length_each, 0, 23400) * 1e6))
})
posixct <- lapply(microseconds, function(us) .POSIXct(open + us / 1e6, tz = zone))
integers <- lapply(seq_len(nseries), function(s) {
  sort(sample.int(23400000L, length_each, replace = TRUE)) + 34200000L
})

refreshpoints <- getNativeSymbolInfo("refreshpoints", dyn.load(library_path))

# The .C call alone, on stamps laid out as the library takes them: one integer vector and the
# offsets of the series in it.
layout <- function(series) {
  list(times = unlist(series, use.names = FALSE),
       starts = c(0L, cumsum(lengths(series))),
       rows = min(lengths(series)))
}
bare_call <- function(laid) {
  n <- length(laid$starts) - 1L
  .C(refreshpoints, laid$times, laid$starts, refresh = integer(laid$rows), n,
     npoints = integer(1), positions = integer(n * laid$rows), laid$rows)
}
bare_counts <- function(out, laid) {
  matrix(out$positions, nrow = laid$rows)[seq_len(out$npoints), , drop = FALSE]
}

# The POSIXct stamps as int32: their ranks among the distinct stamps (all above 0, as every stamp
# is), which keep their order.
posixct_values <- unlist(lapply(posixct, unclass), use.names = FALSE)
distinct <- sort(unique(posixct_values))
posixct_ranks <- split(match(posixct_values, distinct), rep(seq_len(nseries), lengths(posixct)))
posixct_laid <- layout(unname(posixct_ranks))
integer_laid <- layout(integers)

cases <- list(
  list(name = ".C refreshpoints on the POSIXct stamps' int32 ranks", base = NA,
       run = function() bare_call(posixct_laid)),
  list(name = "zelv_refresh_points, POSIXct (fractional seconds)", base = 1L,
       run = function() zelv_refresh_points(posixct)),
  list(name = ".C refreshpoints on the integer stamps", base = NA,
       run = function() bare_call(integer_laid)),
  list(name = "zelv_refresh_points, integer", base = 3L,
       run = function() zelv_refresh_points(integers)))
if (requireNamespace("nanotime", quietly = TRUE) && requireNamespace("bit64", quietly = TRUE)) {
  nanotimes <- lapply(microseconds, function(us) {
    nanotime::nanotime(bit64::as.integer64(open) * 1000000000L + bit64::as.integer64(us) * 1000L)
  })
  cases[[length(cases) + 1L]] <- list(name = "zelv_refresh_points, nanotime", base = 1L,
                                      run = function() zelv_refresh_points(nanotimes))
}
if (requireNamespace("xts", quietly = TRUE)) {
  ticks <- lapply(posixct, function(t) xts::xts(seq_along(t) + 0.5, t))
  cases[[length(cases) + 1L]] <- list(name = "zelv_refresh_points, xts", base = 1L,
                                      run = function() zelv_refresh_points(ticks))
  cases[[length(cases) + 1L]] <- list(name = "zelv_refresh_sample, xts", base = 1L,
                                      run = function() zelv_refresh_sample(ticks))
}

# Many short series, as a whole market's day: the table against the refresh points alone of the
# same series, which it should cost a small multiple of, however many series there are.
many <- if (quick) 2000L else 20000L
short <- lapply(seq_len(many), function(s) sort(stats::runif(20L, 0, 23400)))
short_values <- lapply(short, seq_along)
many_points <- length(cases) + 1L
cases[[many_points]] <- list(
  name = sprintf("zelv_refresh_points, %d series x 20 stamps", many), base = NA,
  run = function() zelv_refresh_points(short))
cases[[many_points + 1L]] <- list(
  name = "zelv_refresh_sample, the same series", base = many_points,
  run = function() zelv_refresh_sample(short, values = short_values))

# Every case gives the .C call's counts (the table's values are the observations' positions).
expected <- list(posixct = bare_counts(bare_call(posixct_laid), posixct_laid),
                 integer = bare_counts(bare_call(integer_laid), integer_laid))
same <- function(result, counts) isTRUE(all.equal(unname(result), counts, check.attributes = FALSE))
checks <- list(
  same(cases[[2]]$run()$counts, expected$posixct),
  same(cases[[4]]$run()$counts, expected$integer),
  identical(as.numeric(cases[[2]]$run()$times),
            distinct[bare_call(posixct_laid)$refresh[seq_len(nrow(expected$posixct))]]))
for (case in cases[-c(1:4, many_points, many_points + 1L)]) {
  result <- case$run()
  counts <- if (is.list(result) && !is.null(result$counts)) result$counts else
    unclass(result) - 0.5
  checks[[length(checks) + 1L]] <- same(counts, expected$posixct)
}
checks[[length(checks) + 1L]] <- same(as.matrix(cases[[many_points + 1L]]$run()[-1]),
                                      cases[[many_points]]$run()$counts)
if (!all(unlist(checks))) {
  stop("a case disagrees with the .C call's counts (checks: ",
       paste(unlist(checks), collapse = " "), ")")
}

# Every pair of a day's assets: zelv_refresh_groups and zelv_pairwise_covariance, one native call
# on 1 and on all hardware threads, against a loop over the pairs of zelv_refresh_points, and of
# zelv_refresh_sample with the covariance written by hand, as users write it without them.
assets <- if (quick) 8L else 30L
pair_stamps <- lapply(seq_len(assets), function(s) {
  .POSIXct(open + sort(stats::runif(if (quick) 300L else 3000L, 0, 23400)), tz = zone)
})
names(pair_stamps) <- sprintf("asset%02d", seq_len(assets))
pair_prices <- lapply(pair_stamps, function(t) 100 * exp(cumsum(stats::rnorm(length(t), 0, 1e-3))))
pairs <- utils::combn(assets, 2L, simplify = FALSE)
loop_points <- function() lapply(pairs, function(p) zelv_refresh_points(pair_stamps[p]))
loop_covariance <- function() {
  vapply(pairs, function(p) {
    table <- zelv_refresh_sample(pair_stamps[p], values = pair_prices[p])
    sum(diff(log(table[[2]])) * diff(log(table[[3]])))
  }, 0)
}
groups_base <- length(cases) + 1L
cases[[groups_base]] <- list(
  name = sprintf("a loop of zelv_refresh_points over %d pairs", length(pairs)), base = NA,
  run = loop_points)
# Each case its own number of threads (a closure in the loop would see the loop's last).
groups_case <- function(threads) {
  list(name = sprintf("zelv_refresh_groups, the pairs, threads = %d", threads), base = groups_base,
       run = function() zelv_refresh_groups(pair_stamps, pairs, what = "points", threads = threads))
}
covariance_case <- function(threads) {
  list(name = sprintf("zelv_pairwise_covariance, threads = %d", threads), base = covariance_base,
       run = function() zelv_pairwise_covariance(pair_stamps, values = pair_prices,
                                                 threads = threads))
}
for (threads in c(1L, 0L)) {
  cases[[length(cases) + 1L]] <- groups_case(threads)
}
covariance_base <- length(cases) + 1L
cases[[covariance_base]] <- list(
  name = "a loop of zelv_refresh_sample and a covariance by hand", base = NA,
  run = loop_covariance)
for (threads in c(1L, 0L)) {
  cases[[length(cases) + 1L]] <- covariance_case(threads)
}
# The noise-robust estimators on one thread, against the realized covariance on one thread.
realized_base <- covariance_base + 1L
estimator_case <- function(label, estimator) {
  list(name = sprintf("zelv_pairwise_covariance, %s", label), base = realized_base,
       run = function() zelv_pairwise_covariance(pair_stamps, values = pair_prices, threads = 1L,
                                                 estimator = estimator))
}
cases[[length(cases) + 1L]] <- estimator_case("zelv_preaveraged(window = 10)",
                                              zelv_preaveraged(window = 10))
cases[[length(cases) + 1L]] <- estimator_case("zelv_preaveraged()", zelv_preaveraged())
cases[[length(cases) + 1L]] <- estimator_case("zelv_kernel(10)", zelv_kernel(10))
# The batched results agree with the loops.
by_loop <- loop_covariance()
matrix_pairs <- zelv_pairwise_covariance(pair_stamps, values = pair_prices)$covariance
batched <- vapply(pairs, function(p) matrix_pairs[p[1], p[2]], 0)
if (!identical(unname(zelv_refresh_groups(pair_stamps, pairs, what = "points")), loop_points()) ||
    any(abs(batched - by_loop) > 1e-12 * abs(by_loop))) {
  stop("the batched groups or covariances disagree with the loops over the pairs")
}

# Repetitions of all cases interleaved; the best of each.
best <- rep(Inf, length(cases))
for (r in seq_len(repetitions)) {
  for (i in seq_along(cases)) {
    start <- as.double(Sys.time())
    invisible(cases[[i]]$run())
    best[i] <- min(best[i], as.double(Sys.time()) - start)
  }
}

cpu <- if (file.exists("/proc/cpuinfo")) {
  sub(".*: ", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1])
} else {
  "unknown CPU"
}
cat(sprintf("zelv %s, %s, %s\n", utils::packageVersion("zelv"), R.version.string, cpu))
cat(sprintf("%d series x %d stamps, %d refresh points, best of %d repetitions, seed %d\n\n",
            nseries, length_each, nrow(expected$posixct), repetitions, seed))
cat(sprintf("%-58s %10s %8s\n", "case", "best ms", "ratio"))
for (i in seq_along(cases)) {
  base <- cases[[i]]$base
  ratio <- if (is.na(base)) "" else sprintf("%.2fx", best[i] / best[base])
  cat(sprintf("%-58s %10.2f %8s\n", cases[[i]]$name, 1000 * best[i], ratio))
}
cat("\nratios: each zelv case against the .C call on its stamps (the POSIXct one for nanotime",
    "and xts), the table of many series against their refresh points, the batched pairs",
    "against the loops over them, and the estimators against realized on one thread\n")
