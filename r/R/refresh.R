# Refresh points, the sampled table and groups of one day's series; see the help pages.

zelv_refresh_points <- function(series) {
  .zelv_check_list(series)
  entries <- .zelv_read(series)
  .zelv_points_result(entries, .zelv_sample(entries))
}

zelv_refresh_sample <- function(series, values = NULL) {
  .zelv_check_list(series)
  entries <- .zelv_read(series, values = values, want_values = TRUE)
  .zelv_table(entries, .zelv_sample(entries))
}

zelv_refresh_groups <- function(series, groups, values = NULL, what = c("sample", "points")) {
  what <- match.arg(what)
  .zelv_check_list(series)
  members <- .zelv_group_members(series, groups)
  # Each series is read once, however many groups hold it; each group then samples only its own.
  used <- sort(unique(unlist(members, use.names = FALSE)))
  entries <- vector("list", length(series))
  entries[used] <- .zelv_read(series, used, values, want_values = what == "sample")
  lapply(members, function(m) {
    group <- entries[m]
    sampled <- .zelv_sample(group)
    if (what == "sample") .zelv_table(group, sampled) else .zelv_points_result(group, sampled)
  })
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
    members <- groups[[g]]
    if (length(members) == 0) {
      stop(label, " holds no series", call. = FALSE)
    }
    if (is.character(members)) {
      at <- match(members, names(series))
      if (anyNA(at)) {
        stop(label, " names ", members[is.na(at)][1], ", which is not among the series' names",
             call. = FALSE)
      }
      return(at)
    }
    if (is.numeric(members) && !anyNA(members) && all(members == round(members)) &&
        all(members >= 1 & members <= length(series))) {
      return(as.integer(members))
    }
    stop(label, " must hold the names of series, or their positions from 1 to ", length(series),
         call. = FALSE)
  })
  names(members) <- group_names
  members
}

# Samples entries through the compiled code: list(status, series, position, refresh, counts).
.zelv_sample <- function(entries) {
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
  storage <- max(storages)
  if (any(storages != storage)) {
    # Integers among doubles (of one kind): doubles hold every integer exactly.
    stamps[storages == 0L] <- lapply(stamps[storages == 0L], as.double)
  }
  out <- .Call(C_zelv_r_sample, .zelv$refreshpoints, stamps, storage)
  if (out$status != 0L) {
    .zelv_fault(out, entries)
  }
  out
}

# The refresh times in the class (and zone) of the first series' stamps.
.zelv_times <- function(refresh, entries) {
  first <- entries[[1]]
  switch(first$kind,
    POSIXct = .POSIXct(refresh, tz = attr(first$stamps, "tzone")),
    Date = .Date(refresh),
    integer64 = structure(refresh, class = "integer64"),
    nanotime = nanotime::nanotime(structure(refresh, class = "integer64")),
    xts = .zelv_xts_times(refresh, first$object),
    refresh)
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

# Each series' observations at its counts, as a list of columns with their names.
.zelv_columns <- function(entries, counts) {
  columns <- list()
  for (j in seq_along(entries)) {
    entry <- entries[[j]]
    values <- entry$values
    rows <- counts[, j]
    if (length(dim(values)) == 2L) {
      taken <- values[rows, , drop = FALSE]
      inner <- colnames(taken)
      taken <- lapply(seq_len(ncol(taken)), function(k) taken[, k, drop = TRUE])
    } else {
      taken <- list(values[rows])
      inner <- NULL
    }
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
    columns <- c(columns, taken)
  }
  columns
}

.zelv_table <- function(entries, sampled) {
  columns <- .zelv_columns(entries, sampled$counts)
  if (entries[[1]]$kind == "xts") {
    values <- if (length(columns) > 0) do.call(cbind, unname(columns)) else NULL
    if (!is.null(values)) {
      colnames(values) <- make.unique(names(columns))
    }
    return(.zelv_xts(values, sampled$refresh, entries[[1]]$object))
  }
  table <- c(list(time = .zelv_times(sampled$refresh, entries)), unname(columns))
  names(table) <- make.unique(c("time", names(columns)))
  structure(table, class = "data.frame", row.names = c(NA_integer_, -length(sampled$refresh)))
}
