# Tests of the R adapter, run with Rscript against the library named by ZELV_LIBRARY:
#   ZELV_LIBRARY=build/ci/src/libZELV.so Rscript r/tests/test_zelv.R
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
source(file.path(dirname(normalizePath(script)), "..", "zelv.R"))

failures <- 0
check <- function(name, ok) {
  if (!isTRUE(ok)) {
    cat("FAIL:", name, "\n")
    failures <<- failures + 1
  }
}
check_error <- function(name, expr, pattern) {
  message <- tryCatch({
    force(expr)
    "no error"
  }, error = function(e) conditionMessage(e))
  check(paste0(name, ": '", message, "' should match '", pattern, "'"),
        grepl(pattern, message, fixed = TRUE))
}
# The same values, exactly, and the same class.
same <- function(x, y) {
  identical(class(x), class(y)) && identical(as.vector(unclass(x)), as.vector(unclass(y)))
}

library_path <- zelv_load()
library_dll <- dyn.load(library_path)

# The library's own result for integer series, from a .C call laid out by hand.
direct <- function(series) {
  lengths <- vapply(series, length, 0L)
  n <- length(series)
  L <- min(lengths)
  out <- .C(getNativeSymbolInfo("refreshpoints", library_dll),
            as.integer(unlist(series)), as.integer(c(0, cumsum(lengths))), refresh = integer(L),
            as.integer(n), npoints = integer(1), positions = integer(n * L), as.integer(L))
  k <- seq_len(out$npoints)
  list(times = out$refresh[k], counts = matrix(out$positions, nrow = L)[k, , drop = FALSE])
}

# The worked example, as integers, doubles and POSIXct.
worked <- list(c(1, 3, 4, 8, 9), c(2, 5, 6, 10))
counts <- matrix(c(1L, 3L, 4L, 5L, 1L, 2L, 3L, 4L), nrow = 4)
forms <- list(
  integer = list(lapply(worked, as.integer), c(2L, 5L, 8L, 10L)),
  double = list(worked, c(2, 5, 8, 10)),
  POSIXct = list(lapply(worked, .POSIXct, tz = "UTC"), .POSIXct(c(2, 5, 8, 10), tz = "UTC")))
for (form in names(forms)) {
  result <- zelv_refresh_points(forms[[form]][[1]])
  cat(sprintf("worked example (%s): times %s, counts %s\n", form,
              paste(format(result$times), collapse = " "), paste(result$counts, collapse = " ")))
  check(paste("worked example times,", form), same(result$times, forms[[form]][[2]]))
  check(paste("worked example counts,", form), identical(result$counts, counts))
}

# Hand-made cases: series, refresh times, counts (row after row).
cases <- list(
  list("equal stamps share a point", list(c(3, 3, 7)), c(3, 7), c(2, 3)),
  list("stamps below 0 share time 0", list(c(-3, -1, 2)), c(0, 2), c(2, 3)),
  list("all first stamps negative", list(c(-9, -8, 4), c(-7, 1, 2)), c(0, 4), c(2, 1, 3, 3)),
  list("exhausted at the first point", list(5, c(1, 2, 3)), 5, c(1, 3)),
  list("one exhausted, the other not", list(c(1, 2), c(2, 3)), 2, c(2, 1)),
  list("integer extremes", list(c(-2^31 + 1, 2^31 - 1)), c(0, 2^31 - 1), c(1, 2)))
for (case in cases) {
  for (as_type in list(as.integer, as.double)) {
    result <- zelv_refresh_points(lapply(case[[2]], as_type))
    check(paste(case[[1]], "times"), all(result$times == case[[3]]))
    check(paste(case[[1]], "counts"), identical(as.vector(t(result$counts)), as.integer(case[[4]])))
  }
}

# Stamps mapped by functions that keep their order and sign give the library's result for the
# integer stamps, and refresh times that are the mapped integer ones.
seed <- as.integer(Sys.getenv("ZELV_TEST_SEED", "20261221"))
cat("random series: seed", seed, "\n")
set.seed(seed)
signed_maps <- list(
  "double halves" = function(x) x / 2,
  "double times 2^33" = function(x) x * 2^33,
  "double cubed" = function(x) as.double(x)^3,
  "POSIXct fractions" = function(x) .POSIXct(x / 8, tz = "UTC"),
  "Date" = function(x) structure(as.double(x), class = "Date"))
nonnegative_maps <- c(signed_maps, list(
  "double plus 2^40" = function(x) x + 2^40,
  "POSIXct of today" = function(x) .POSIXct(x + 1.7825e9, tz = "UTC")))
for (range in list(list(-50L, 50L, signed_maps), list(0L, 100L, nonnegative_maps))) {
  for (case in 1:60) {
    series <- lapply(seq_len(sample(1:5, 1)), function(i) {
      sort(sample(range[[1]]:range[[2]], sample(1:40, 1), replace = TRUE))
    })
    expected <- direct(series)
    integers <- zelv_refresh_points(series)
    check(paste("integers, case", case), identical(integers$counts, expected$counts) &&
      identical(integers$times, expected$times))
    for (name in names(range[[3]])) {
      increasing <- range[[3]][[name]]
      result <- zelv_refresh_points(lapply(series, increasing))
      context <- paste0(name, ", seed ", seed, ", case ", case)
      check(paste(context, "counts"), identical(result$counts, expected$counts))
      check(paste(context, "times"), same(result$times, increasing(expected$times)))
    }
  }
}

# The mapping on its own: never R's integer NA, 0 kept at 0, and a clear error past its limit.
mapped <- .zelv_map(c(-2^31, -1, 0, 1, 2^31))$mapped
check("ranks avoid NA", !anyNA(mapped) && identical(mapped, -2:2))
check("shift by the least amount",
      identical(.zelv_map(c(2^40, 2^40 + 5))$mapped, .Machine$integer.max - c(5L, 0L)))
check_error("too many distinct stamps below 0", .zelv_map(c(-3, -2, -1, 1), limit = 2),
            "3 below 0, 1 above 0")
check_error("too many distinct stamps above 0", .zelv_map(c(-1, 0.5, 2, 3), limit = 2),
            "1 below 0, 3 above 0")

# Bad input stops with a message naming the series and the problem.
bad <- list(
  list("not a list", c(1, 2), "series must be a list"),
  list("no series", list(), "no series"),
  list("empty series", list(1:2, integer(0)), "series 2 is empty"),
  list("named series", list(a = 1:2, b = numeric(0)), "series 2 (b) is empty"),
  list("NA", list(c(1L, NA, 3L)), "series 1 holds NA at position 2"),
  list("NaN", list(c(1, 2), c(1, NaN)), "series 2 holds NaN at position 2"),
  list("decreasing", list(c(1, 3, 2)), "series 1 decreases at position 3: 2 comes after 3"),
  list("character", list(c("1", "2")), "series 1 is not numeric: it is of class character"),
  list("factor", list(factor(c(1, 2))), "series 1 is not numeric: it is of class factor"),
  list("logical", list(c(TRUE, FALSE)), "series 1 is not numeric: it is of class logical"),
  list("matrix", list(matrix(1:4, 2)), "series 1 has 2 dimensions"),
  list("POSIXct with numbers", list(.POSIXct(1, tz = "UTC"), 2),
       "series 2 holds double stamps but series 1 holds POSIXct"),
  list("numbers with Date", list(1:2, structure(1, class = "Date")),
       "series 2 holds Date stamps but series 1 holds integer"))
for (case in bad) {
  check_error(case[[1]], zelv_refresh_points(case[[2]]), case[[3]])
}

# Loading: an explicit path that does not exist, and a library that lacks the exports.
check_error("missing library", zelv_load(file.path(tempdir(), "no-such-library.so")),
            "cannot load the ZELV library")
libc <- Sys.glob(c("/lib/*/libc.so.6", "/usr/lib/*/libc.so.6", "/lib64/libc.so.6"))
if (.Platform$OS.type == "unix" && length(libc) > 0) {
  check_error("library without the exports", zelv_load(libc[1]),
              "does not export nsmaller, refreshpoints")
}
zelv_load(library_path)
check("loaded again", identical(zelv_refresh_points(worked)$counts, counts))

if (failures > 0) {
  cat(failures, "failures\n")
  quit(status = 1)
}
cat("all R adapter tests passed\n")
