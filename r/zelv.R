# ZELV from R: refresh-time synchronisation of irregularly observed series.
#
#   source("r/zelv.R")
#   result <- zelv_refresh_points(list(c(1, 3, 4, 8, 9), c(2, 5, 6, 10)))
#   result$times   # 2 5 8 10
#   result$counts  # integer matrix: one row per refresh point, one column per series
#
# The library is loaded with dyn.load on first use, or by zelv_load(lib); see zelv_load.

.zelv <- new.env(parent = emptyenv())

# The folder this file was sourced from, for finding the build tree of its checkout.
.zelv$here <- local({
  here <- getwd()
  for (frame in rev(sys.frames())) {
    if (!is.null(frame$ofile)) {
      here <- dirname(normalizePath(frame$ofile))
      break
    }
  }
  here
})

.zelv_file_names <- function() {
  if (.Platform$OS.type == "windows") {
    c("ZELV.dll", "libZELV.dll")
  } else {
    c("libZELV.so.1", "libZELV.so")
  }
}

# Loads the ZELV library and makes it the one the functions here call; returns its path.
# Taken from `lib` if given, else from the ZELV_LIBRARY environment variable, else from the
# newest build in the build tree of the checkout this file sits in (<checkout>/build/*/src).
# Stops, saying where it looked, when none has it, it cannot be loaded or it lacks an export.
zelv_load <- function(lib = NULL) {
  if (is.null(lib) && nzchar(Sys.getenv("ZELV_LIBRARY"))) {
    lib <- Sys.getenv("ZELV_LIBRARY")
  }
  if (is.null(lib)) {
    build <- file.path(dirname(.zelv$here), "build")
    found <- Sys.glob(file.path(build, "*", "src", .zelv_file_names()))
    if (length(found) == 0) {
      stop("cannot find the ZELV library; set ZELV_LIBRARY or call zelv_load(lib). Looked in: ",
           file.path(build, "*", "src"), call. = FALSE)
    }
    lib <- found[order(file.mtime(found), decreasing = TRUE)][1]
  }
  if (!file.exists(lib)) {
    stop("cannot load the ZELV library ", lib, ": no such file", call. = FALSE)
  }
  dll <- tryCatch(dyn.load(lib), error = function(e) {
    stop("cannot load the ZELV library ", lib, ": ", conditionMessage(e), call. = FALSE)
  })
  symbols <- list()
  for (name in c("nsmaller", "refreshpoints")) {
    symbols[[name]] <- tryCatch(getNativeSymbolInfo(name, dll), error = function(e) NULL)
  }
  missing <- setdiff(c("nsmaller", "refreshpoints"), names(symbols))
  if (length(missing) > 0) {
    stop(lib, " is not the ZELV library: it does not export ", paste(missing, collapse = ", "),
         call. = FALSE)
  }
  .zelv$path <- lib
  .zelv$symbols <- symbols
  invisible(lib)
}

.zelv_symbol <- function(name, lib) {
  if (!is.null(lib) || is.null(.zelv$symbols)) {
    zelv_load(lib)
  }
  .zelv$symbols[[name]]
}

# Maps checked stamps (integer or double, no NA) to integers exactly and in order, and gives
# the way back for refresh times. The library only compares stamps, with each other and with 0,
# so keeping their order and keeping 0 at 0 gives the same counts, and refresh times that map
# back to the input's own values (each is a stamp or 0). Integers go through unchanged. Whole
# numbers at or above 0 whose range fits are shifted down by the least amount that brings the
# largest into range; no stamp is below 0 before or after, so the library's floor at 0 never
# applies. Anything else becomes ranks among the distinct stamps: -1, -2, ... for the negative
# ones, 0 for 0, 1, 2, ... for the positive ones. The ranks stop short of -2^31, R's integer NA.
# `limit` is the most distinct stamps the ranks may hold on either side of 0.
.zelv_map <- function(x, limit = .Machine$integer.max) {
  if (is.integer(x)) {
    return(list(mapped = x, back = function(r) r))
  }
  top <- .Machine$integer.max
  low <- min(x)
  high <- max(x)
  whole <- all(is.finite(x)) && all(abs(x) <= 2^53) && all(x == floor(x))
  if (whole && low >= 0 && high - low <= top) {
    offset <- max(0, high - top)
    return(list(mapped = as.integer(x - offset), back = function(r) r + offset))
  }
  distinct <- sort(unique(x))
  negative <- sum(distinct < 0)
  has_zero <- any(distinct == 0)
  positive <- length(distinct) - negative - has_zero
  if (negative > limit || positive > limit) {
    stop(length(distinct), " distinct time stamps (", negative, " below 0, ", positive,
         " above 0) are more than 32-bit integers can rank: at most ", limit,
         " on either side of 0", call. = FALSE)
  }
  # Without a stamp at 0, the first positive stamp sits where 0 would be: move it up by one.
  lift <- if (has_zero) 0 else 1
  mapped <- match(x, distinct) - 1 - negative
  mapped[mapped >= 0] <- mapped[mapped >= 0] + lift
  back <- function(r) {
    result <- numeric(length(r))
    nonzero <- r != 0
    index <- r[nonzero] + negative + 1
    index[r[nonzero] > 0] <- index[r[nonzero] > 0] - lift
    result[nonzero] <- distinct[index]
    result
  }
  list(mapped = as.integer(mapped), back = back)
}

.zelv_series_name <- function(series, s) {
  name <- names(series)[s]
  if (is.null(name) || is.na(name) || !nzchar(name)) paste("series", s) else
    paste0("series ", s, " (", name, ")")
}

# The kind of stamps a series holds ("integer", "double", "POSIXct" or "Date"); stops with a
# message naming the series when it is not a vector of ascending stamps without NA.
.zelv_check_series <- function(x, name) {
  kind <- if (inherits(x, "POSIXct")) "POSIXct" else if (inherits(x, "Date")) "Date" else
    if (is.null(oldClass(x)) && typeof(x) %in% c("integer", "double")) typeof(x) else NA
  if (is.na(kind) || !typeof(x) %in% c("integer", "double")) {
    stop(name, " is not numeric: it is of class ", paste(class(x), collapse = "/"),
         "; time stamps must be integer, double, POSIXct or Date", call. = FALSE)
  }
  if (length(dim(x)) > 1) {
    stop(name, " has ", length(dim(x)), " dimensions, expected a vector", call. = FALSE)
  }
  if (length(x) == 0) {
    stop(name, " is empty", call. = FALSE)
  }
  values <- unclass(x)
  if (anyNA(values)) {
    stop(name, " holds ", if (is.nan(values[which(is.na(values))[1]])) "NaN" else "NA",
         " at position ", which(is.na(values))[1], call. = FALSE)
  }
  down <- which(values[-1] < values[-length(values)])
  if (length(down) > 0) {
    at <- down[1] + 1
    stop(name, " decreases at position ", at, ": ", format(x[at]), " comes after ",
         format(x[at - 1]), call. = FALSE)
  }
  kind
}

# The refresh points of `series`, a list of numeric vectors (integer, double, POSIXct or Date),
# each non-empty and ascending (equal stamps may follow each other). Integer and double series
# may be mixed (the stamps are then taken as doubles); POSIXct and Date series only with their
# own kind. Returns list(times, counts): the refresh times in the input's own class, and an
# integer matrix with one row per refresh point and one column per series, whose [k, s] is the
# number of observations of series s at or before times[k], so series[[s]][counts[k, s]] is the
# observation of series s current at refresh point k. `lib` is passed to zelv_load.
zelv_refresh_points <- function(series, lib = NULL) {
  if (!is.list(series)) {
    stop("series must be a list of numeric vectors, one per series", call. = FALSE)
  }
  if (length(series) == 0) {
    stop("no series: refresh points need at least one", call. = FALSE)
  }
  kinds <- vapply(seq_along(series), function(s) {
    .zelv_check_series(series[[s]], .zelv_series_name(series, s))
  }, "")
  numeric_kinds <- kinds %in% c("integer", "double")
  odd <- which(if (numeric_kinds[1]) !numeric_kinds else kinds != kinds[1])
  if (length(odd) > 0) {
    stop(.zelv_series_name(series, odd[1]), " holds ", kinds[odd[1]], " stamps but series 1 ",
         "holds ", kinds[1], "; give all series one kind", call. = FALSE)
  }
  lengths <- vapply(series, length, 0)
  if (sum(lengths) > .Machine$integer.max) {
    stop(sum(lengths), " time stamps are more than 32-bit offsets can address", call. = FALSE)
  }

  stamps <- unlist(lapply(series, unclass), use.names = FALSE)
  mapping <- .zelv_map(stamps)
  nseries <- length(series)
  maxpoints <- as.integer(min(lengths)) # never fewer rows than refresh points
  out <- .C(.zelv_symbol("refreshpoints", lib),
            times = mapping$mapped,
            starts = as.integer(c(0, cumsum(lengths))),
            refresh = integer(maxpoints),
            nseries = as.integer(nseries),
            npoints = integer(1),
            positions = integer(nseries * maxpoints),
            maxpoints = maxpoints)
  k <- seq_len(out$npoints)
  times <- mapping$back(out$refresh[k])
  first <- series[[1]]
  if (!is.null(oldClass(first))) {
    times <- structure(times, class = oldClass(first), tzone = attr(first, "tzone"))
  }
  # positions holds one column of maxpoints rows per series: rows are refresh points.
  counts <- matrix(out$positions, nrow = maxpoints)[k, , drop = FALSE]
  colnames(counts) <- names(series)
  list(times = times, counts = counts)
}

# nsmaller is not offered here: it takes its integers by value and returns its result, which
# .C cannot call. Its counts are the columns of zelv_refresh_points' result.
