# Every pair of a day's series sampled on its own, and reduced to its realized covariance, in one
# call of the compiled code; see ?zelv_pairwise_covariance.

zelv_pairwise_covariance <- function(series, values = NULL, by = NULL, on = NULL, threads = 0) {
  long <- .zelv_long_table(series, by, on, values)
  .zelv_check_list(long$series)
  entries <- .zelv_read(long$series, values = long$values, want_values = TRUE, rows = long$rows)
  names <- .zelv_names(entries)
  twice <- anyDuplicated(names[nzchar(names)])
  if (twice > 0) {
    stop("more than one series is called ", names[nzchar(names)][twice], ", so two rows of ",
         "the matrix would have one name: name each series once", call. = FALSE)
  }
  day <- .zelv_day(entries)
  prices <- lapply(entries, .zelv_prices)
  out <- .Call(C_zelv_r_pairwise, day$stamps, day$storage, prices, .zelv_threads(threads))
  if (out$status != "ok") {
    .zelv_fault(out, entries)
  }
  pairs <- out$pairs
  if (!is.null(names)) {
    dimnames(pairs$covariance) <- dimnames(pairs$points) <- list(names, names)
  }
  pairs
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
