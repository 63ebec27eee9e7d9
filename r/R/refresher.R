# Sampling that resumes: ticks pushed in chunks give, row by row, what zelv_refresh_sample or
# zelv_refresh_points gives on the whole series; see ?zelv_refresher.
#
# A refresher is an environment of class zelv_refresher:
#
#   names    the series' names
#   what     "sample" or "points"
#   handle   the compiled state (zelv_r_refresher.cpp), made with the first tick
#   kind, storage  of the stamps, as in entries (series.R), set by the first tick
#   tracks   one environment per series:
#     ticks     its number of ticks so far
#     finished  whether it takes no more
#     last      its last tick, formatted for messages
#     template  its first chunk with a tick, cut to none: the class and zone of its stamps
#     inner     the names of its observations' columns, NULL for one unnamed column
#     pieces    (for "sample") its observations that a later row may still take: a list of
#               chunks, each a list of columns; the first row is that of tick `base` + 1
#     base
#
# Once rows are taken, each series keeps only the observation current at its last count and
# those after it, so a refresher holds the ticks since the last row taken, never the history.

zelv_refresher <- function(names, what = c("sample", "points")) {
  what <- match.arg(what)
  if (!is.character(names) || length(names) == 0 || anyNA(names) || !all(nzchar(names))) {
    stop("names must name the series, one non-empty name each", call. = FALSE)
  }
  if (anyDuplicated(names) > 0) {
    stop("names must be distinct; ", names[anyDuplicated(names)], " is there twice",
         call. = FALSE)
  }
  refresher <- new.env(parent = emptyenv())
  refresher$names <- names
  refresher$what <- what
  refresher$handle <- NULL
  refresher$kind <- NA_character_
  refresher$storage <- NA_integer_
  refresher$tracks <- lapply(names, function(name) {
    track <- new.env(parent = emptyenv())
    track$ticks <- 0
    track$finished <- FALSE
    track$base <- 0
    track$pieces <- list()
    track
  })
  class(refresher) <- "zelv_refresher"
  refresher
}

zelv_refresher_push <- function(refresher, ticks, series = NULL, values = NULL, by = NULL,
                                on = NULL) {
  .zelv_check_refresher(refresher)
  given <- if (!is.null(series)) {
    if (length(series) != 1) {
      stop("series= names the one series whose chunk ticks is", call. = FALSE)
    }
    list(chunks = list(ticks), at = .zelv_refresher_at(refresher, series),
         values = if (!is.null(values)) list(values))
  } else if (!is.null(by) || !is.null(on)) {
    .zelv_refresher_long(refresher, ticks, by, on, values)
  } else {
    .zelv_refresher_list(refresher, ticks, values)
  }
  # Empty chunks add nothing (and do not fix the kind of stamps).
  full <- vapply(given$chunks, NROW, 0) > 0
  if (any(full)) {
    .zelv_refresher_add(refresher, given$chunks[full], given$at[full],
                        if (!is.null(given$values)) given$values[full],
                        if (!is.null(given$rows)) given$rows[full])
  }
  invisible(refresher)
}

zelv_refresher_take <- function(refresher) {
  .zelv_check_refresher(refresher)
  tracks <- refresher$tracks
  # A refresh point needs a tick of every series.
  if (any(vapply(tracks, function(track) track$ticks == 0, NA))) {
    return(NULL)
  }
  sampled <- .Call(C_zelv_r_refresher_take, refresher$handle)
  entries <- lapply(seq_along(tracks), function(s) .zelv_track_entry(refresher, s))
  if (refresher$what == "points") {
    return(.zelv_points_result(entries, sampled))
  }
  columns <- lapply(seq_along(tracks), function(s) {
    .zelv_label_columns(entries[[s]], .zelv_track_taken(tracks[[s]], sampled$counts[, s]))
  })
  .zelv_assemble(entries, sampled$refresh, unlist(columns, recursive = FALSE))
}

zelv_refresher_finish <- function(refresher, series = NULL) {
  .zelv_check_refresher(refresher)
  at <- if (!is.null(series)) .zelv_refresher_at(refresher, series) else seq_along(refresher$names)
  empty <- at[vapply(refresher$tracks[at], function(track) track$ticks == 0, NA)]
  if (length(empty) > 0) {
    stop(.zelv_label(refresher$names[empty[1]], empty[1]), " has had no tick: a series is ",
         "finished after its ticks, and sampling needs at least one of each", call. = FALSE)
  }
  out <- .Call(C_zelv_r_refresher_finish, refresher$handle,
               if (!is.null(series)) as.integer(at - 1L))
  if (!is.null(out)) {
    stop("cannot finish the series (", out$status, ")", call. = FALSE)
  }
  for (track in refresher$tracks[at]) {
    track$finished <- TRUE
  }
  zelv_refresher_take(refresher)
}

print.zelv_refresher <- function(x, ...) {
  ticks <- vapply(x$tracks, function(track) track$ticks, 0)
  finished <- sum(vapply(x$tracks, function(track) track$finished, NA))
  cat("<zelv_refresher of ", length(x$names), " series (", x$what, "): ", sum(ticks),
      " ticks pushed, ", finished, " series finished>\n", sep = "")
  invisible(x)
}

.zelv_check_refresher <- function(refresher) {
  if (!inherits(refresher, "zelv_refresher") || !is.environment(refresher)) {
    stop("refresher must be made by zelv_refresher()", call. = FALSE)
  }
}

# The chunks of a long table of ticks: list(chunks, at, values, rows), `rows` the table's row of
# each tick.
.zelv_refresher_long <- function(refresher, ticks, by, on, values) {
  if (is.data.frame(ticks) && nrow(ticks) == 0) {
    return(list(chunks = list(), at = integer(0)))
  }
  long <- .zelv_long_table(ticks, by, on, values, want_values = refresher$what == "sample")
  list(chunks = long$series, at = .zelv_refresher_at(refresher, names(long$series)),
       values = long$values, rows = long$rows)
}

# The chunks of a list, named after their series or one for each: list(chunks, at, values).
.zelv_refresher_list <- function(refresher, ticks, values) {
  .zelv_check_list(ticks, "ticks")
  at <- if (!is.null(names(ticks))) {
    .zelv_refresher_at(refresher, names(ticks))
  } else if (length(ticks) == length(refresher$names)) {
    seq_along(ticks)
  } else {
    stop("ticks must be named after the refresher's series, or hold one chunk for each of ",
         "its ", length(refresher$names), " series", call. = FALSE)
  }
  # Each chunk is of the series named at its place, so values pair with those names.
  named <- ticks
  names(named) <- refresher$names[at]
  values <- .zelv_paired_values(values, named, "chunk")
  list(chunks = ticks, at = at, values = values)
}

# The positions of the refresher's series that `series` names or numbers, each once.
.zelv_refresher_at <- function(refresher, series) {
  names <- refresher$names
  if (is.character(series)) {
    at <- match(series, names)
    if (anyNA(at)) {
      stop("the refresher has no series ", series[is.na(at)][1], "; its series are ",
           paste(names, collapse = ", "), call. = FALSE)
    }
  } else if (is.numeric(series) && !anyNA(series) && all(series == round(series)) &&
             all(series >= 1 & series <= length(names))) {
    at <- as.integer(series)
  } else {
    stop("series must be the names of the refresher's series, or their positions from 1 to ",
         length(names), call. = FALSE)
  }
  twice <- anyDuplicated(at)
  if (twice > 0) {
    stop(.zelv_label(names[at[twice]], at[twice]), " is given twice in one push", call. = FALSE)
  }
  at
}

# Adds chunks, each with a tick, to the series at positions `at`: all of them, or (with an
# error) none. `rows`, for the chunks of a long table, is the table's row of each tick.
.zelv_refresher_add <- function(refresher, chunks, at, values, rows) {
  tracks <- refresher$tracks[at]
  finished <- which(vapply(tracks, function(track) track$finished, NA))
  if (length(finished) > 0) {
    s <- at[finished[1]]
    stop(.zelv_label(refresher$names[s], s), " is finished: it takes no more ticks",
         call. = FALSE)
  }
  kind <- refresher$kind
  xts_seconds <- .zelv_refresher_xts(refresher, chunks, at)
  want <- refresher$what == "sample"
  entries <- lapply(seq_along(chunks), function(i) {
    entry <- .zelv_entry(chunks[[i]], at[i], refresher$names, xts_seconds, values[[i]], want)
    entry$rows <- rows[[i]]
    entry
  })
  if (is.na(kind)) {
    kind <- entries[[1]]$kind
  }
  .zelv_refresher_kinds(refresher, entries, kind)
  columns <- if (want) .zelv_refresher_columns(tracks, entries)
  storage <- .zelv_storage(kind)
  stamps <- lapply(entries, function(entry) {
    if (storage == .zelv_storage_of("double") && entry$storage == .zelv_storage_of("int32")) {
      as.double(entry$stamps)
    } else {
      entry$stamps
    }
  })
  handle <- refresher$handle
  if (is.null(handle)) {
    handle <- .Call(C_zelv_r_refresher_create, length(refresher$names), storage)
  }
  out <- .Call(C_zelv_r_refresher_push, handle, as.integer(at - 1L), stamps)
  if (!is.null(out)) {
    .zelv_refresher_fault(refresher, out, entries[[match(out$series + 1, at)]])
  }
  if (is.null(refresher$handle)) {
    refresher$handle <- handle
    refresher$kind <- kind
    refresher$storage <- storage
  }
  for (i in seq_along(entries)) {
    .zelv_track_add(tracks[[i]], entries[[i]], if (want) columns[[i]])
  }
}

# How the compiled state stores stamps of a kind (as in entries): integers as int32, the 64-bit
# integers of integer64 and nanotime as int64, all else as doubles.
.zelv_storage <- function(kind) {
  .zelv_storage_of(if (kind %in% c("integer64", "nanotime")) "int64"
                   else if (kind == "integer") "int32" else "double")
}

# Whether the chunks' stamps are the seconds of xts indexes: when the refresher's first ticks
# were, or these are its first and all xts. Then every chunk must be xts.
.zelv_refresher_xts <- function(refresher, chunks, at) {
  xts <- vapply(chunks, inherits, NA, "xts")
  seconds <- if (is.na(refresher$kind)) all(xts) else refresher$kind == "xts"
  if (seconds && !all(xts)) {
    s <- at[!xts][1]
    stop(.zelv_label(refresher$names[s], s), " is of class ", .zelv_class_of(chunks[!xts][[1]]),
         " but the refresher takes xts series, as its first ticks were; give every chunk as xts",
         call. = FALSE)
  }
  seconds
}

# Adds a chunk, taken by the compiled state, to its series' track: `columns` its observations.
.zelv_track_add <- function(track, entry, columns) {
  count <- length(entry$stamps)
  if (track$ticks == 0) {
    track$template <- list(stamps = entry$stamps[0], object = entry$object[0])
  }
  track$ticks <- track$ticks + count
  track$last <- .zelv_format_stamp(entry, count)
  if (!is.null(columns)) {
    track$inner <- names(columns)
    track$pieces[[length(track$pieces) + 1L]] <- columns
  }
}

# Checks that the chunks' stamps are of the refresher's kind: numbers among numbers (integers
# are taken as doubles when the first ticks were doubles), and xts indexes of classes that one
# table can take.
.zelv_refresher_kinds <- function(refresher, entries, kind) {
  for (entry in entries) {
    if (!(entry$kind == kind || (kind == "double" && entry$kind == "integer"))) {
      stop(.zelv_entry_label(entry), " holds ", entry$kind, " stamps but the refresher takes ",
           kind, " stamps, those of its first ticks; give every chunk one kind", call. = FALSE)
    }
  }
  if (kind == "xts") {
    seen <- which(vapply(refresher$tracks, function(track) track$ticks > 0, NA))
    known <- lapply(seen, function(s) .zelv_track_entry(refresher, s))
    .zelv_xts_like(c(known, entries))
  }
}

# The chunks' observations as lists of columns, each chunk with the columns its series had
# before.
.zelv_refresher_columns <- function(tracks, entries) {
  lapply(seq_along(entries), function(i) {
    observations <- entries[[i]]$values
    columns <- if (is.data.frame(observations)) {
      as.list(observations)
    } else if (length(dim(observations)) == 2L) {
      taken <- lapply(seq_len(ncol(observations)), .zelv_matrix_column, values = observations)
      names(taken) <- colnames(observations)
      taken
    } else {
      list(observations)
    }
    track <- tracks[[i]]
    if (track$ticks > 0 && (length(columns) != length(track$pieces[[1]]) ||
                              !identical(names(columns), track$inner))) {
      stop(.zelv_entry_label(entries[[i]]), " has ", length(columns), " value columns (",
           paste(names(columns), collapse = ", "), ") but had ", length(track$pieces[[1]]),
           " (", paste(track$inner, collapse = ", "), "); give every chunk the same columns",
           call. = FALSE)
    }
    columns
  })
}

# Stops with the message for a fault the compiled code found in the chunk of `entry`.
.zelv_refresher_fault <- function(refresher, out, entry) {
  track <- refresher$tracks[[entry$position]]
  at <- out$position + 1
  i <- at - track$ticks # in the chunk
  label <- .zelv_entry_label(entry)
  # For a long table, where the tick is in it: "; row 3 of the table pushed".
  row <- if (!is.null(entry$rows)) paste0("; row ", entry$rows[i], " of the table pushed")
  switch(out$status,
    not_ascending = stop(label, " goes back in time at position ", at,
                         " (counting every chunk", row, "): ", .zelv_format_stamp(entry, i),
                         " comes after ",
                         if (i > 1) .zelv_format_stamp(entry, i - 1) else track$last,
                         "; nothing of this push is kept", call. = FALSE),
    not_a_number = ,
    missing = stop(label, " holds ",
                   if (entry$storage == .zelv_storage_of("double") &&
                         is.nan(unclass(entry$stamps)[i])) "NaN" else "NA",
                   " at position ", at, " (counting every chunk", row, "); nothing of this ",
                   "push is kept", call. = FALSE),
    too_long = stop(label, " would hold more than ", .Machine$integer.max, " ticks",
                    call. = FALSE),
    no_memory = stop("not enough memory to keep the chunk of ", label, call. = FALSE),
    stop("the refresher failed (status ", out$status, ")", call. = FALSE))
}

# An entry (series.R) of a series with ticks, for the result's names and times.
.zelv_track_entry <- function(refresher, s) {
  template <- refresher$tracks[[s]]$template
  list(stamps = template$stamps, kind = refresher$kind, storage = refresher$storage,
       name = refresher$names[s], position = s, object = template$object)
}

# The observations of a track current at `counts`, ascending counts of its ticks; then the
# track keeps only those that later counts may take.
.zelv_track_taken <- function(track, counts) {
  pieces <- track$pieces
  columns <- lapply(seq_along(pieces[[1]]), function(k) {
    do.call(c, lapply(pieces, `[[`, k))
  })
  rows <- counts - track$base
  taken <- lapply(columns, .zelv_current, rows)
  names(taken) <- track$inner
  if (length(rows) > 0) {
    # The observation current at the last count stands for all before it.
    last <- rows[length(rows)]
    kept <- lapply(seq_along(columns), function(k) {
      c(taken[[k]][length(rows)], columns[[k]][-seq_len(last)])
    })
    track$pieces <- list(kept)
    track$base <- counts[length(counts)] - 1
  } else if (length(pieces) > 1) {
    track$pieces <- list(columns)
  }
  taken
}
