# Refresh points, the sampled table and groups of one day's series; see the help pages.

zelv_refresh_points <- function(series, by = NULL, on = NULL) {
  long <- .zelv_long_table(series, by, on, want_values = FALSE)
  .zelv_check_list(long$series)
  entries <- .zelv_read(long$series, rows = long$rows)
  .zelv_points_result(entries, .zelv_sample(entries))
}

zelv_refresh_sample <- function(series, values = NULL, by = NULL, on = NULL) {
  long <- .zelv_long_table(series, by, on, values)
  .zelv_check_list(long$series)
  entries <- .zelv_read(long$series, values = long$values, want_values = TRUE, rows = long$rows)
  .zelv_table(entries, .zelv_sample(entries))
}

zelv_refresh_groups <- function(series, groups, values = NULL, what = c("sample", "points"),
                                by = NULL, on = NULL, threads = 0) {
  what <- match.arg(what)
  threads <- .zelv_threads(threads)
  long <- .zelv_long_table(series, by, on, values, want_values = what == "sample")
  series <- long$series
  .zelv_check_list(series)
  members <- .zelv_group_members(series, groups)
  # Each series is read once, however many groups hold it; each group then samples only its own.
  used <- sort(unique(unlist(members, use.names = FALSE)))
  entries <- vector("list", length(series))
  entries[used] <- .zelv_read(series, used, long$values, want_values = what == "sample",
                              rows = long$rows)
  sampled <- .zelv_sample_groups(entries, used, members, threads)
  tables <- lapply(seq_along(members), function(g) {
    group <- entries[members[[g]]]
    if (what == "sample") {
      .zelv_table(group, sampled[[g]])
    } else {
      .zelv_points_result(group, sampled[[g]])
    }
  })
  names(tables) <- names(members)
  tables
}

# The refresh points of each group (list(refresh, counts) for each), all in one call of the
# compiled code on `threads` worker threads when the series held by groups (at `used`) have one
# kind and storage of stamps. Otherwise each group is sampled on its own, as zelv_refresh_points
# samples it: its stamps are then those of a call of its own series only.
.zelv_sample_groups <- function(entries, used, members, threads) {
  day <- entries[used]
  kinds <- vapply(day, `[[`, "", "kind")
  storages <- vapply(day, `[[`, 0L, "storage")
  if (any(kinds != kinds[1]) || any(storages != storages[1])) {
    return(lapply(members, function(m) .zelv_sample(entries[m])))
  }
  at <- lapply(members, function(m) match(m, used) - 1L)
  out <- .Call(C_zelv_r_groups_points, lapply(day, `[[`, "stamps"), storages[1], at, threads)
  if (out$status != "ok") {
    .zelv_fault(out, day)
  }
  out$groups
}

# The positions in `series` of each group's members, checked.
.zelv_group_members <- function(series, groups) {
  if (!is.list(groups) || is.object(groups) || length(groups) == 0) {
    stop("groups must be a non-empty list with one element per group: the names or positions ",
         "of its series", call. = FALSE)
  }
  group_names <- names(groups)
  members <- lapply(seq_along(groups), function(g) {
    label <- if (is.na(.zelv_name(group_names, g))) paste("group", g) else
      paste0("group ", g, " (", group_names[g], ")")
    at <- .zelv_group_positions(groups[[g]], series, label)
    # A series twice would give two columns of one series.
    twice <- anyDuplicated(at)
    if (twice > 0) {
      stop(label, " holds ", if (is.character(groups[[g]])) groups[[g]][twice] else
             paste("series", at[twice]), " twice", call. = FALSE)
    }
    at
  })
  names(members) <- group_names
  members
}

# The positions in `series` of one group's members (names or positions), checked.
.zelv_group_positions <- function(members, series, label) {
  if (length(members) == 0) {
    stop(label, " holds no series", call. = FALSE)
  }
  if (is.character(members)) {
    at <- match(members, names(series))
    if (anyNA(at)) {
      stop(label, " names ", members[is.na(at)][1], ", which is not among the series' names",
           call. = FALSE)
    }
    # match() takes the first of equal names: a name that several series have is no choice.
    shared <- members[members %in% names(series)[duplicated(names(series))]]
    if (length(shared) > 0) {
      stop(label, " names ", shared[1], ", which more than one series is called", call. = FALSE)
    }
  } else if (is.numeric(members) && !anyNA(members) && all(members == round(members)) &&
             all(members >= 1 & members <= length(series))) {
    at <- as.integer(members)
  } else {
    stop(label, " must hold the names of series, or their positions from 1 to ", length(series),
         call. = FALSE)
  }
  at
}

# Samples entries through the compiled code: list(status, series, position, refresh, counts).
.zelv_sample <- function(entries) {
  day <- .zelv_day(entries)
  out <- .Call(C_zelv_r_sample, day$stamps, day$storage)
  if (out$status != "ok") {
    .zelv_fault(out, entries)
  }
  out
}

# The stamps of entries as the compiled code takes them, all of one storage: list(stamps,
# storage). Stops for kinds that one call cannot sample together.
.zelv_day <- function(entries) {
  kinds <- vapply(entries, `[[`, "", "kind")
  numbers <- kinds %in% c("integer", "double")
  odd <- which(if (numbers[1]) !numbers else kinds != kinds[1])
  if (length(odd) > 0) {
    stop(.zelv_entry_label(entries[[odd[1]]]), " holds ", kinds[odd[1]], " stamps but ",
         .zelv_entry_label(entries[[1]]), " holds ", kinds[1], "; give all series one kind",
         call. = FALSE)
  }
  stamps <- lapply(entries, `[[`, "stamps")
  storages <- vapply(entries, `[[`, 0L, "storage")
  integers <- storages == .zelv_storage_of("int32")
  if (any(integers) && !all(integers)) {
    # Integers among doubles (of one kind): doubles hold every integer exactly.
    stamps[integers] <- lapply(stamps[integers], as.double)
    storages[integers] <- .zelv_storage_of("double")
  }
  list(stamps = stamps, storage = storages[[1]])
}

# The refresh times in the class (and zone) of the first series' stamps.
.zelv_times <- function(refresh, entries) {
  first <- entries[[1]]
  switch(first$kind,
    POSIXct = .POSIXct(refresh, tz = attr(first$stamps, "tzone")),
    Date = .Date(refresh),
    integer64 = structure(refresh, class = "integer64"),
    nanotime = nanotime::nanotime(structure(refresh, class = "integer64")),
    xts = .zelv_xts_times(refresh, .zelv_xts_like(entries)),
    refresh)
}

# The xts series whose index class and zone the refresh times of xts series take: the first
# series', unless that is Date and another series' is POSIXct, whose instants a Date would cut
# to the day; then the first POSIXct series'. Other mixes of index classes stop.
.zelv_xts_like <- function(entries) {
  classes <- vapply(entries, function(entry) xts::tclass(entry$object)[1], "")
  like <- 1L
  if (classes[1] == "Date") {
    like <- match("POSIXct", classes, nomatch = 1L)
  }
  odd <- which(!classes %in% c(classes[like], if (classes[like] == "POSIXct") "Date"))
  if (length(odd) > 0) {
    stop(.zelv_entry_label(entries[[odd[1]]]), " is indexed by ", classes[odd[1]], " but ",
         .zelv_entry_label(entries[[like]]), " by ", classes[like], "; give all xts series ",
         "one index class (Date and POSIXct may be mixed)", call. = FALSE)
  }
  entries[[like]]$object
}

# Seconds of an xts index as times of the index class of `like`, as zoo::index gives them, less
# the attributes that only xts reads.
.zelv_xts_times <- function(seconds, like) {
  times <- zoo::index(.zelv_xts(NULL, seconds, like))
  attr(times, "tclass") <- NULL
  if (!inherits(times, "POSIXct")) {
    attr(times, "tzone") <- NULL
  }
  times
}

.zelv_xts <- function(x, seconds, like) {
  xts::.xts(x, seconds, tclass = xts::tclass(like), tzone = xts::tzone(like))
}

.zelv_names <- function(entries) {
  names <- vapply(entries, `[[`, "", "name")
  if (all(is.na(names))) NULL else ifelse(is.na(names), "", names)
}

.zelv_points_result <- function(entries, sampled) {
  counts <- sampled$counts
  colnames(counts) <- .zelv_names(entries)
  list(times = .zelv_times(sampled$refresh, entries), counts = counts)
}

# The value of a column of observations current at each of `rows` (counts): that of the last
# observation at or before it whose value is not missing, or NA when there is none. A missing
# value's stamp still counts as an observation; only its value is passed over.
.zelv_current <- function(column, rows) {
  taken <- column[rows]
  # When no value taken is missing, each is the last one that is not: only the taken are read.
  if (!anyNA(taken)) {
    return(taken)
  }
  last <- seq_along(column)
  last[is.na(column)] <- 0L
  rows <- cummax(last)[rows]
  rows[rows == 0L] <- NA_integer_
  column[rows]
}

# Column k of a matrix as a plain vector: of a one-row matrix, [, k] would keep the column's name,
# which an xts table would take for a row name.
.zelv_matrix_column <- function(values, k) {
  column <- values[, k, drop = FALSE]
  dim(column) <- NULL
  column
}

# The columns of a series' observations (a vector, matrix or data frame) current at `rows`.
.zelv_taken <- function(values, rows) {
  if (is.data.frame(values)) {
    return(lapply(values, .zelv_current, rows))
  }
  if (length(dim(values)) != 2L) {
    return(list(.zelv_current(values, rows)))
  }
  rows_taken <- values[rows, , drop = FALSE]
  taken <- if (anyNA(rows_taken)) {
    lapply(seq_len(ncol(values)), function(k) .zelv_current(.zelv_matrix_column(values, k), rows))
  } else {
    lapply(seq_len(ncol(values)), function(k) .zelv_matrix_column(rows_taken, k))
  }
  names(taken) <- colnames(values)
  taken
}

# Each series' observations at its counts, as a list of columns with their names.
.zelv_columns <- function(entries, counts) {
  pieces <- lapply(seq_along(entries), function(j) {
    .zelv_label_columns(entries[[j]], .zelv_taken(entries[[j]]$values, counts[, j]))
  })
  # One concatenation of all series' columns: growing the list series by series would copy it
  # once per series.
  unlist(pieces, recursive = FALSE)
}

# The columns `taken` of one series' observations, named for the table.
.zelv_label_columns <- function(entry, taken) {
  inner <- names(taken)
  # A named series' one column takes its name, several are "name.column". Without a name, a
  # series keeps its own column names, or is called after its position in the list.
  tags <- if (is.null(inner)) seq_along(taken) else inner
  labels <- if (!is.na(entry$name)) {
    if (length(taken) == 1) entry$name else paste(entry$name, tags, sep = ".")
  } else if (!is.null(inner)) {
    inner
  } else if (length(taken) == 1) {
    paste0("series", entry$position)
  } else {
    paste0("series", entry$position, ".", tags)
  }
  names(taken) <- labels
  taken
}

.zelv_table <- function(entries, sampled) {
  .zelv_assemble(entries, sampled$refresh, .zelv_columns(entries, sampled$counts))
}

# The sampled table of `entries` from its refresh times and its named columns: xts for xts
# series, else a data frame with the times first.
.zelv_assemble <- function(entries, refresh, columns) {
  if (entries[[1]]$kind == "xts") {
    values <- if (length(columns) > 0) do.call(cbind, unname(columns)) else NULL
    if (!is.null(values)) {
      colnames(values) <- make.unique(names(columns))
    }
    return(.zelv_xts(values, refresh, .zelv_xts_like(entries)))
  }
  table <- c(list(time = .zelv_times(refresh, entries)), unname(columns))
  names(table) <- make.unique(c("time", names(columns)))
  structure(table, class = "data.frame", row.names = c(NA_integer_, -length(refresh)))
}
