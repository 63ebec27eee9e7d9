# Every pair of a day's series, or each of a list of groups of them, sampled on its own and
# reduced to its covariance by an estimator, in one call of the compiled code; see
# ?zelv_pairwise_covariance and ?zelv_groups_covariance.

zelv_pairwise_covariance <- function(series, values = NULL, by = NULL, on = NULL, threads = 0,
                                     estimator = "realized") {
  threads <- .zelv_threads(threads)
  fields <- .zelv_estimator_fields(estimator)
  long <- .zelv_long_table(series, by, on, values)
  .zelv_check_list(long$series)
  entries <- .zelv_read(long$series, values = long$values, want_values = TRUE, rows = long$rows)
  names <- .zelv_names(entries)
  .zelv_check_distinct(names, "the matrix")
  day <- .zelv_day(entries)
  prices <- lapply(entries, .zelv_prices)
  out <- .Call(C_zelv_r_pairwise, day$stamps, day$storage, prices, fields, threads)
  if (out$status != "ok") {
    .zelv_covariance_fault(out, entries, estimator)
  }
  pairs <- out$pairs
  if (!is.null(names)) {
    dimnames(pairs$covariance) <- dimnames(pairs$points) <- list(names, names)
  }
  pairs
}

zelv_groups_covariance <- function(series, groups, values = NULL, by = NULL, on = NULL,
                                   threads = 0, estimator = "realized") {
  threads <- .zelv_threads(threads)
  fields <- .zelv_estimator_fields(estimator)
  long <- .zelv_long_table(series, by, on, values)
  .zelv_check_list(long$series)
  members <- .zelv_group_members(long$series, groups)
  # Each series is read once, however many groups hold it; series no group holds are not read.
  used <- sort(unique(unlist(members, use.names = FALSE)))
  entries <- .zelv_read(long$series, used, long$values, want_values = TRUE, rows = long$rows)
  at <- lapply(members, function(m) match(m, used))
  labels <- lapply(at, function(a) .zelv_names(entries[a]))
  for (g in seq_along(at)) {
    .zelv_check_distinct(labels[[g]], paste("the matrix of group", g))
  }
  day <- .zelv_day(entries)
  prices <- lapply(entries, .zelv_prices)
  out <- .Call(C_zelv_r_groups_covariance, day$stamps, day$storage, prices,
               lapply(at, function(a) a - 1L), fields, threads)
  if (out$status != "ok") {
    .zelv_covariance_fault(out, entries, estimator)
  }
  result <- lapply(seq_along(at), function(g) {
    one <- out$groups[[g]]
    if (!is.null(labels[[g]])) {
      dimnames(one$covariance) <- list(labels[[g]], labels[[g]])
    }
    one
  })
  names(result) <- names(members)
  result
}

# Stops when two of a matrix's rows would have one name.
.zelv_check_distinct <- function(names, matrix) {
  named <- names[nzchar(names)]
  twice <- anyDuplicated(named)
  if (twice > 0) {
    stop("more than one series is called ", named[twice], ", so two rows of ", matrix,
         " would have one name: name each series once", call. = FALSE)
  }
}

# Stops with the message for a fault of a covariance call: the engine's refusal of the
# estimator's parameters (the only argument it can refuse that the R code has not checked), or a
# fault in the series.
.zelv_covariance_fault <- function(out, entries, estimator) {
  if (out$status == "bad_argument") {
    stop("the estimator is out of range (", if (inherits(estimator, "zelv_estimator"))
           format(estimator) else "?", "): make it with zelv_preaveraged() or zelv_kernel(), ",
         "which check its parameters", call. = FALSE)
  }
  .zelv_fault(out, entries)
}

# The prices of an entry as doubles, each the last one at or before its tick that is not
# missing (NA before the first): the price current at a count is then the one at it.
.zelv_prices <- function(entry) {
  prices <- entry$values
  if (is.data.frame(prices) || length(dim(prices)) == 2L) {
    if (NCOL(prices) != 1) {
      stop(.zelv_entry_label(entry), " has ", NCOL(prices), " value columns; a covariance ",
           "takes one column of prices a series", call. = FALSE)
    }
    prices <- if (is.data.frame(prices)) prices[[1]] else .zelv_matrix_column(prices, 1)
  }
  if (!is.numeric(prices) || is.object(prices)) {
    stop(.zelv_entry_label(entry), " has prices of class ", .zelv_class_of(prices),
         "; a covariance takes numbers", call. = FALSE)
  }
  as.double(.zelv_current(prices, seq_along(prices)))
}

# The number of worker threads, checked: 0 for up to one per hardware thread.
.zelv_threads <- function(threads) {
  whole <- is.numeric(threads) && length(threads) == 1 &&
    isTRUE(threads >= 0 & threads %% 1 == 0 & threads <= .Machine$integer.max)
  if (!whole) {
    stop("threads must be one whole number: 0 for up to one per hardware thread, or how many",
         call. = FALSE)
  }
  as.integer(threads)
}
