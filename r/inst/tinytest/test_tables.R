# Long tables of ticks (by=, on=, values=) against the same series split out by hand, on seeded
# random tables with rows of all series interleaved, rows without a series, and missing values;
# as data frames and, when data.table is installed, as data.tables.
source("reference.R", local = TRUE)
library(zelv)
has_data_table <- requireNamespace("data.table", quietly = TRUE)

# The series of a long table, split out in the plainest way: for each name in sorted order, the
# rows that carry it, in the table's order.
by_hand <- function(ticks, columns) {
  symbols <- sort(unique(ticks$symbol[!is.na(ticks$symbol)]), method = "radix")
  rows <- lapply(symbols, function(s) which(ticks$symbol %in% s))
  names(rows) <- symbols
  list(series = lapply(rows, function(r) ticks$time[r]),
       values = lapply(rows, function(r) {
         if (length(columns) == 1) ticks[[columns]][r] else ticks[r, columns]
       }))
}

set.seed(test_seed)
for (case in 1:40) {
  info <- sprintf("seed %d, case %d", test_seed, case)
  symbols <- sample(c("AAA", "BB", "C", "DDDD"), sample(1:4, 1))
  # Each series' stamps ascending, then the rows of all series in the order of time (equal
  # times in any order), as a day's ticks arrive.
  parts <- lapply(symbols, function(s) {
    n <- sample(1:25, 1)
    data.frame(symbol = s, time = .POSIXct(1.7825e9 + sort(sample(0:60, n, TRUE)) / 8, "UTC"),
               price = round(100 + rnorm(n), 2), size = sample(c(1:9, NA), n, TRUE))
  })
  ticks <- do.call(rbind, parts)
  ticks <- ticks[order(ticks$time, stats::runif(nrow(ticks))), ]
  ticks$symbol[stats::runif(nrow(ticks)) < 0.05] <- NA
  ticks$price[stats::runif(nrow(ticks)) < 0.1] <- NA
  rownames(ticks) <- NULL
  if (all(is.na(ticks$symbol))) {
    next
  }

  one <- by_hand(ticks, "price")
  both <- by_hand(ticks, c("price", "size"))
  expected_points <- zelv_refresh_points(one$series)
  expected_one <- zelv_refresh_sample(one$series, values = one$values)
  expected_both <- zelv_refresh_sample(both$series, values = both$values)
  groups <- list(first = names(one$series)[1], all = rev(names(one$series)))
  expected_groups <- zelv_refresh_groups(one$series, groups, values = one$values)

  forms <- list("data frame" = ticks)
  if (has_data_table) {
    forms[["data.table"]] <- data.table::as.data.table(ticks)
  }
  for (form in names(forms)) {
    table <- forms[[form]]
    label <- paste(form, info)
    expect_identical(zelv_refresh_points(table, by = "symbol", on = "time"), expected_points,
                     info = label)
    expect_identical(zelv_refresh_sample(table, "price", by = "symbol", on = "time"),
                     expected_one, info = label)
    # By default every column but by= and on=; several value columns are "series.column".
    expect_identical(zelv_refresh_sample(table, by = "symbol", on = "time"), expected_both,
                     info = label)
    expect_identical(zelv_refresh_groups(table, groups, "price", by = "symbol", on = "time"),
                     expected_groups, info = label)
  }
}

# A one-column default, integer series names, and stamps of another class: the table's own.
ticks <- data.frame(id = c(7L, 3L, 7L, 3L), stamp = c(2L, 1L, 4L, 5L), bid = c(1, 2, 3, 4))
expect_identical(zelv_refresh_sample(ticks, by = "id", on = "stamp"),
                 data.frame(time = c(2L, 5L), "3" = c(2, 4), "7" = c(1, 3), check.names = FALSE))
