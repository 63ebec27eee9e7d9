# Series as R users hold them, read into entries that the sampler takes. An entry is a list:
#
#   stamps   the time stamps as stored, never copied: an integer or double vector, classed or
#            not (POSIXct, Date, integer64, nanotime), the index of a zoo series, or the seconds
#            of an xts index
#   kind     "integer", "double", "POSIXct", "Date", "integer64", "nanotime", or "xts" for the
#            seconds of xts indexes (when every series given is xts)
#   storage  how the compiled code reads the stamps: 0 int32, 1 double, 2 int64 (zelv_r.cpp)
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
# also gets the series' observations: its coredata, or values[[s]] for a series of stamps.
.zelv_read <- function(series, which = seq_along(series), values = NULL, want_values = FALSE) {
  if (!is.null(values) && (!is.list(values) || is.object(values) ||
                           length(values) != length(series))) {
    stop("values must be a list with one element per series (", length(series), "), or NULL",
         call. = FALSE)
  }
  # xts indexes are seconds whatever their class: read as they are when every series is xts, and
  # through their class (zoo::index) when they meet other kinds of series.
  xts_seconds <- all(vapply(series, inherits, NA, "xts"))
  lapply(which, function(s) {
    .zelv_entry(series[[s]], s, names(series), xts_seconds, values[[s]], want_values)
  })
}

.zelv_entry <- function(x, s, names, xts_seconds, given, want_values) {
  name <- .zelv_name(names, s)
  label <- function() .zelv_label(name, s) # for messages only
  observations <- given
  if (inherits(x, "zoo")) {
    if (!is.null(given)) {
      stop(label(), " is an ", if (inherits(x, "xts")) "xts" else "zoo", " series and holds its ",
           "own observations: give values only for series of time stamps", call. = FALSE)
    }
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
    if (want_values) {
      observations <- zoo::coredata(x)
    }
  } else {
    stamps <- x
    kind <- .zelv_kind(x)
    if (is.na(kind)) {
      stop(label(), " is of class ", .zelv_class_of(x), "; ", .zelv_stamp_classes, call. = FALSE)
    }
    if (length(dim(x)) > 1) {
      stop(label(), " has ", length(dim(x)), " dimensions, expected a vector of time stamps",
           call. = FALSE)
    }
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
  storage <- if (kind %in% c("integer64", "nanotime")) 2L else if (is.integer(stamps)) 0L else 1L
  list(stamps = stamps, kind = kind, storage = storage, name = name, position = s,
       values = observations, object = x)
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

# Stops with the message for a fault the compiled code found (its codes: zelv_wide.h, and 100
# for R's NA in integer or integer64 stamps).
.zelv_fault <- function(out, entries) {
  s <- out$series + 1
  at <- out$position + 1
  entry <- if (s >= 1 && s <= length(entries)) entries[[s]] else NULL
  label <- if (is.null(entry)) NULL else .zelv_entry_label(entry)
  switch(as.character(out$status),
    "2" = stop(label, " is empty", call. = FALSE),
    "3" = if (is.null(entry)) {
      stop(length(entries), " series are more than one call can sample", call. = FALSE)
    } else {
      stop(label, " holds ", length(entry$stamps), " time stamps; a series may hold at ",
           "most ", .Machine$integer.max, call. = FALSE)
    },
    "4" = stop(label, " decreases at position ", at, ": ", .zelv_format_stamp(entry, at),
               " comes after ", .zelv_format_stamp(entry, at - 1), call. = FALSE),
    "5" = ,
    "100" = stop(label, " holds ",
                 if (entry$storage == 1L && is.nan(unclass(entry$stamps)[at])) "NaN" else "NA",
                 " at position ", at, call. = FALSE),
    "6" = stop("not enough memory to sample ", length(entries), " series", call. = FALSE),
    stop("the refresh-point sampler failed (status ", out$status, ")", call. = FALSE))
}
