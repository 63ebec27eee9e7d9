# Series as R users hold them, read into entries that the sampler takes. An entry is a list:
#
#   stamps   the time stamps as stored, never copied: an integer or double vector, classed or
#            not (POSIXct, Date, integer64, nanotime), the index of a zoo series, or the seconds
#            of an xts index
#   kind     "integer", "double", "POSIXct", "Date", "integer64", "nanotime", or "xts" for the
#            seconds of xts indexes (when every series given is xts)
#   storage  how the compiled code reads the stamps: the engine's stamp kind (.zelv_storage_of),
#            int32 for integer vectors, int64 for integer64 and nanotime, double for the rest
#   name     the series' name in the list, or NA
#   position its position in the list
#   values   its observations (the coredata of xts and zoo series, or the caller's values), when
#            asked for
#   object   the series as given
#
# Reading costs no pass over the stamps: the compiled code checks them (order, NA, NaN) while it
# samples, and errors found there are reported by .zelv_fault, naming the series alike.

.zelv_stamp_classes <- paste("time stamps must be integer, double, POSIXct, Date, integer64 or",
                             "nanotime, or an xts or zoo series whose index holds them")

# Splits a long table of ticks (a data frame or data.table with one row per observation) into
# its series: `by` names the column of series names, `on` the column of time stamps, `values`
# the value columns (by default every other column). Rows whose series name is NA are left out;
# each series keeps the table's order of its rows, and the series are in the sorted order of
# their names (sorted by bytes, so in every locale alike). Returns list(series, values): named
# lists of each series' stamps and (when `want_values`) observations, and `rows`, the table's row
# of each stamp (for messages). Without `by` and `on`, returns the arguments as they are.
.zelv_long_table <- function(table, by, on, values = NULL, want_values = TRUE) {
  if (is.null(by) && is.null(on)) {
    return(list(series = table, values = values))
  }
  values <- .zelv_long_columns(table, by, on, values, want_values)
  keys <- as.character(table[[by]])
  labels <- sort(unique(keys[!is.na(keys)]), method = "radix")
  if (length(labels) == 0) {
    stop("no series: the column ", by, " holds no series names", call. = FALSE)
  }
  rows <- split(seq_along(keys), factor(keys, levels = labels))
  stamps <- table[[on]]
  columns <- lapply(values, function(column) table[[column]])
  names(columns) <- values
  list(series = lapply(rows, function(r) stamps[r]),
       values = if (want_values) lapply(rows, .zelv_long_values, columns), rows = rows)
}

# The observations of one series of a long table, at its `rows`: a vector for one value column,
# else a data frame.
.zelv_long_values <- function(rows, columns) {
  taken <- lapply(columns, function(column) column[rows])
  if (length(taken) == 1) {
    return(taken[[1]])
  }
  structure(taken, class = "data.frame", row.names = c(NA_integer_, -length(rows)))
}

# Checks that `column`, the by= or on= of a long table, names one of its columns.
.zelv_long_column <- function(table, what, column, columns) {
  if (is.null(column)) {
    stop("a long table of ticks needs by= (its column of series names) and on= (its column ",
         "of time stamps); ", what, "= is missing", call. = FALSE)
  }
  if (!is.character(column) || length(column) != 1 || !column %in% names(table)) {
    stop(what, "= must name one column of the table; its columns are ", columns, call. = FALSE)
  }
}

# The value columns of a long table (none unless `want_values`), with by= and on= checked.
.zelv_long_columns <- function(table, by, on, values, want_values) {
  if (!is.data.frame(table)) {
    stop("by= and on= name the columns of a long table of ticks (a data frame or data.table, ",
         "one row per observation); series is of class ", .zelv_class_of(table), call. = FALSE)
  }
  columns <- paste(names(table), collapse = ", ")
  .zelv_long_column(table, "by", by, columns)
  .zelv_long_column(table, "on", on, columns)
  names_column <- table[[by]]
  if (!is.atomic(names_column) || length(dim(names_column)) > 1) {
    stop("by = \"", by, "\" must be a column of series names, not of class ",
         .zelv_class_of(names_column), call. = FALSE)
  }
  if (!want_values) {
    return(character(0))
  }
  if (is.null(values)) {
    values <- setdiff(names(table), c(by, on))
  }
  if (!is.character(values) || length(values) == 0 || !all(values %in% names(table))) {
    stop("values= must name the table's value columns (by default every column but by= and ",
         "on=); its columns are ", columns, call. = FALSE)
  }
  values
}

# A list of series, as the functions take it: a plain list or a data frame (its columns).
.zelv_check_list <- function(series, what = "series") {
  if (!is.list(series) || (is.object(series) && !is.data.frame(series))) {
    stop(what, " must be a list of series, one element per series; ", .zelv_stamp_classes,
         call. = FALSE)
  }
  if (length(series) == 0) {
    stop("no series: refresh points need at least one", call. = FALSE)
  }
}

.zelv_name <- function(names, s) {
  name <- names[s]
  if (is.null(name) || is.na(name) || !nzchar(name)) NA_character_ else name
}

# "series 2 (b)": a series in messages, by its position in the list and its name.
.zelv_label <- function(name, s) {
  if (is.na(name)) paste("series", s) else paste0("series ", s, " (", name, ")")
}

.zelv_entry_label <- function(entry) .zelv_label(entry$name, entry$position)

.zelv_need <- function(package, label, what) {
  if (!requireNamespace(package, quietly = TRUE)) {
    stop(label, " is ", what, ", which needs the package ", package, "; install it",
         call. = FALSE)
  }
}

# The kind of a vector of time stamps, or NA when it is none.
.zelv_kind <- function(x) {
  if (!typeof(x) %in% c("integer", "double")) {
    return(NA_character_)
  }
  if (inherits(x, "nanotime")) {
    return("nanotime")
  }
  for (kind in c("integer64", "POSIXct", "Date")) {
    if (inherits(x, kind)) {
      return(kind)
    }
  }
  if (is.object(x)) NA_character_ else typeof(x)
}

.zelv_class_of <- function(x) paste(class(x), collapse = "/")

# Reads the series at positions `which` of `series` into entries. With `want_values`, each entry
# also gets the series' observations: its coredata, or values[[s]] for a series of stamps. `rows`,
# for the series of a long table, is the table's row of each stamp (.zelv_long_table).
.zelv_read <- function(series, which = seq_along(series), values = NULL, want_values = FALSE,
                       rows = NULL) {
  values <- .zelv_paired_values(values, series, "series")
  # xts indexes are seconds whatever their class: read as they are when every series is xts, and
  # through their class (zoo::index) when they meet other kinds of series.
  xts_seconds <- all(vapply(series, inherits, NA, "xts"))
  table <- is.data.frame(series)
  lapply(which, function(s) {
    entry <- .zelv_entry(series[[s]], s, names(series), xts_seconds, values[[s]], want_values,
                         table)
    entry$rows <- rows[[s]]
    entry
  })
}

# values= lined up with the list it pairs with (`paired`, the series or the chunks of a push, one
# `what` each): by name when values has names, else by position. Names of values that are not
# those of the list would pair observations with the wrong series, so they stop, naming both.
.zelv_paired_values <- function(values, paired, what) {
  if (!is.null(values) && (!is.list(values) || is.object(values) ||
                           length(values) != length(paired))) {
    stop("values must be a list with one element per ", what, " (", length(paired), "), or NULL",
         call. = FALSE)
  }
  given <- names(values)
  own <- names(paired)
  # Unnamed (NULL names too), or named as the list is: as they are.
  if (!any(nzchar(given)) || identical(given, own)) {
    return(values)
  }
  at <- .zelv_name_order(given, own)
  if (is.null(at)) {
    .zelv_names_differ(given, own, what)
  }
  values[at]
}

.zelv_names_differ <- function(given, own, what) {
  stop("the names of values (", .zelv_shown_names(given), ") differ from those of the ",
       if (what == "series") what else paste0(what, "s"), " (", .zelv_shown_names(own),
       "): name each element of values after its ", what, ", once, or give values without ",
       "names to pair them by position", call. = FALSE)
}

# The positions in `given` of the names `own`, when both hold the same distinct names; else NULL.
.zelv_name_order <- function(given, own) {
  at <- match(own, given)
  if (is.null(own) || anyNA(at) || anyDuplicated(at) > 0 || anyDuplicated(own) > 0) NULL else at
}

# Names for a message: the first six, "" for an empty one, "none" for none.
.zelv_shown_names <- function(names) {
  if (is.null(names)) {
    return("none")
  }
  names[!nzchar(names)] <- "\"\""
  paste(c(names[seq_len(min(6, length(names)))], if (length(names) > 6) "..."), collapse = ", ")
}

.zelv_entry <- function(x, s, names, xts_seconds, given, want_values, table = FALSE) {
  name <- .zelv_name(names, s)
  label <- function() .zelv_label(name, s) # for messages only
  observations <- given
  if (inherits(x, "zoo")) {
    if (!is.null(given)) {
      stop(label(), " is an ", if (inherits(x, "xts")) "xts" else "zoo", " series and holds its ",
           "own observations: give values only for series of time stamps", call. = FALSE)
    }
    read <- .zelv_zoo_stamps(x, xts_seconds, label)
    stamps <- read$stamps
    kind <- read$kind
    if (want_values) {
      observations <- zoo::coredata(x)
    }
  } else {
    stamps <- x
    kind <- .zelv_vector_kind(x, label, table)
    if (want_values && is.null(given)) {
      stop(label(), " holds time stamps only: give xts or zoo series, or the observations of ",
           "each series in values", call. = FALSE)
    }
  }
  if (length(stamps) == 0) {
    stop(label(), " is empty", call. = FALSE)
  }
  if (want_values && NROW(observations) != length(stamps)) {
    stop(label(), " has ", length(stamps), " time stamps but ", NROW(observations),
         " observations", call. = FALSE)
  }
  storage <- .zelv_storage_of(if (kind %in% c("integer64", "nanotime")) "int64"
                              else if (is.integer(stamps)) "int32" else "double")
  list(stamps = stamps, kind = kind, storage = storage, name = name, position = s,
       values = observations, object = x)
}

# The kind of a series given as a vector of stamps, checked; `table` when it is a data frame's
# column.
.zelv_vector_kind <- function(x, label, table) {
  kind <- .zelv_kind(x)
  if (is.na(kind)) {
    stop(label(), " is of class ", .zelv_class_of(x), "; ", .zelv_stamp_classes,
         if (table) paste0(". A data frame is read as one series per column; for a long ",
                           "table of ticks, one row per observation, give by= (its column of ",
                           "series names) and on= (its column of time stamps)"),
         call. = FALSE)
  }
  if (length(dim(x)) > 1) {
    stop(label(), " has ", length(dim(x)), " dimensions, expected a vector of time stamps",
         call. = FALSE)
  }
  kind
}

# The stamps of a zoo or xts series, and their kind: the seconds of the index for xts series
# among xts series only, else the index in its own class.
.zelv_zoo_stamps <- function(x, xts_seconds, label) {
  .zelv_need("zoo", label(), "a zoo series")
  if (xts_seconds) {
    stamps <- attr(x, "index")
    kind <- if (typeof(stamps) %in% c("integer", "double")) "xts" else NA_character_
  } else {
    stamps <- zoo::index(x)
    kind <- .zelv_kind(stamps)
  }
  if (is.na(kind)) {
    stop(label(), " is a zoo series whose index is of class ", .zelv_class_of(stamps), "; ",
         .zelv_stamp_classes, call. = FALSE)
  }
  list(stamps = stamps, kind = kind)
}

# A stamp of an entry, formatted for a message.
.zelv_format_stamp <- function(entry, i) {
  stamps <- entry$stamps
  if (entry$kind == "xts") {
    return(format(zoo::index(entry$object)[i]))
  }
  if (entry$kind == "POSIXct") {
    return(format(stamps[i], "%Y-%m-%d %H:%M:%OS6 %Z"))
  }
  if (entry$kind == "double") {
    return(format(stamps[i], digits = 15))
  }
  format(stamps[i])
}

# Where stamps `at` (and the one before, `after`) of a long table's series are in the table, for a
# message: " (row 9 of the table, after row 5)"; nothing for series not from a table.
.zelv_table_rows <- function(rows, at, after = NULL) {
  if (is.null(rows)) {
    return("")
  }
  paste0(" (row ", rows[at], " of the table", if (!is.null(after)) paste0(", after row ",
                                                                          rows[after]), ")")
}

# The engine's stamp kind ("int32", "int64", "double"), the storage code the compiled code takes.
.zelv_storage_of <- function(kind) {
  .zelv$kinds[[kind]]
}

# The engine's status codes, named by the engine's names, in the codes' order: "ok" first. The
# compiled code hands the R code a fault by its name (or "missing", its own for R's NA in integer
# or integer64 stamps), which .zelv_fault and .zelv_refresher_fault tell apart; a test holds the
# names they tell apart to these.
.zelv_status_names <- function() {
  names(.Call(C_zelv_r_status_names))
}

# Stops with the message for a fault the compiled code found, by its status's name.
.zelv_fault <- function(out, entries) {
  s <- out$series + 1
  at <- out$position + 1
  entry <- if (s >= 1 && s <= length(entries)) entries[[s]] else NULL
  label <- if (is.null(entry)) NULL else .zelv_entry_label(entry)
  switch(out$status,
    empty_series = stop(label, " is empty", call. = FALSE),
    too_long = if (is.null(entry)) {
      stop(length(entries), " series are more than one call can sample", call. = FALSE)
    } else {
      stop(label, " holds ", length(entry$stamps), " time stamps; a series may hold at ",
           "most ", .Machine$integer.max, call. = FALSE)
    },
    not_ascending = stop(label, " decreases at position ", at, ": ",
                         .zelv_format_stamp(entry, at), " comes after ",
                         .zelv_format_stamp(entry, at - 1),
                         .zelv_table_rows(entry$rows, at, at - 1), call. = FALSE),
    not_a_number = ,
    missing = stop(label, " holds ",
                   if (entry$storage == .zelv_storage_of("double") &&
                         is.nan(unclass(entry$stamps)[at])) "NaN" else "NA",
                   " at position ", at, .zelv_table_rows(entry$rows, at), call. = FALSE),
    no_memory = stop("not enough memory to sample ", length(entries), " series", call. = FALSE),
    stop("the refresh-point sampler failed (status ", out$status, ")", call. = FALSE))
}
