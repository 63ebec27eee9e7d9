# Input that cannot be sampled stops with a message naming the series and what is wrong.
library(zelv)
has_64 <- requireNamespace("bit64", quietly = TRUE) && requireNamespace("nanotime", quietly = TRUE)
has_xts <- requireNamespace("xts", quietly = TRUE) && requireNamespace("zoo", quietly = TRUE)

cases <- list(
  list(quote(zelv_refresh_points(c(1, 2))), "series must be a list of series"),
  list(quote(zelv_refresh_points(as.POSIXlt(.POSIXct(1:2)))), "series must be a list of series"),
  list(quote(zelv_refresh_points(list())), "no series"),
  list(quote(zelv_refresh_points(list(1:2, integer(0)))), "series 2 is empty"),
  list(quote(zelv_refresh_points(list(a = 1:2, b = numeric(0)))), "series 2 (b) is empty"),
  list(quote(zelv_refresh_points(list(c(1L, NA, 3L)))), "series 1 holds NA at position 2"),
  list(quote(zelv_refresh_points(list(c(1, 2), c(1, NA)))), "series 2 holds NA at position 2"),
  list(quote(zelv_refresh_points(list(c(1, 2), c(1, NaN)))), "series 2 holds NaN at position 2"),
  list(quote(zelv_refresh_points(list(x = c(1, 3, 2)))),
       "series 1 (x) decreases at position 3: 2 comes after 3"),
  list(quote(zelv_refresh_points(list(1:5, c(3L, 7L, 6L)))),
       "series 2 decreases at position 3: 6 comes after 7"),
  list(quote(zelv_refresh_points(list(.POSIXct(c(5, 5.25, 5.125), tz = "UTC")))),
       paste("series 1 decreases at position 3: 1970-01-01 00:00:05.125000 UTC comes after",
             "1970-01-01 00:00:05.250000 UTC")),
  list(quote(zelv_refresh_points(list(.Date(c(3, 2))))),
       "series 1 decreases at position 2: 1970-01-03 comes after 1970-01-04"),
  list(quote(zelv_refresh_points(list(c("1", "2")))),
       "series 1 is of class character; time stamps must be integer, double, POSIXct"),
  list(quote(zelv_refresh_points(list(1, factor(c(1, 2))))), "series 2 is of class factor"),
  list(quote(zelv_refresh_points(list(c(TRUE, FALSE)))), "series 1 is of class logical"),
  list(quote(zelv_refresh_points(list(as.POSIXlt(.POSIXct(1:2))))),
       "series 1 is of class POSIXlt/POSIXt"),
  list(quote(zelv_refresh_points(list(matrix(1:4, 2)))), "series 1 has 2 dimensions"),
  list(quote(zelv_refresh_points(list(.POSIXct(1, tz = "UTC"), 2))),
       "series 2 holds double stamps but series 1 holds POSIXct; give all series one kind"),
  list(quote(zelv_refresh_points(list(1:2, .Date(1)))),
       "series 2 holds Date stamps but series 1 holds integer"),
  list(quote(zelv_refresh_sample(list(1:2, 3:4))),
       "series 1 holds time stamps only: give xts or zoo series, or the observations"),
  list(quote(zelv_refresh_sample(list(1:2), values = list(1:3))),
       "series 1 has 2 time stamps but 3 observations"),
  list(quote(zelv_refresh_sample(list(1:2, 3:4), values = list(1:2))),
       "values must be a list with one element per series (2)"),
  list(quote(zelv_refresh_groups(list(a = 1:3, b = 2:4), list(g = c("a", "c")))),
       "group 1 (g) names c, which is not among the series' names"),
  list(quote(zelv_refresh_groups(list(a = 1:3, b = 2:4), list(1:3))),
       "group 1 must hold the names of series, or their positions from 1 to 2"),
  list(quote(zelv_refresh_groups(list(a = 1:3), list(g = character(0)))),
       "group 1 (g) holds no series"),
  list(quote(zelv_refresh_groups(list(a = 1:3), c("a"))), "groups must be a non-empty list"),
  list(quote(zelv_refresh_groups(list(a = 1:3, b = 2:4), list(g = c("a", "b", "a")),
                                 what = "points")),
       "group 1 (g) holds a twice"),
  list(quote(zelv_refresh_groups(list(a = 1:3, b = 2:4), list(1, c(2, 1, 2)), what = "points")),
       "group 2 holds series 2 twice"),
  list(quote(zelv_refresh_groups(list(a = 1:3, a = 2:4, b = 1:2), list(g = c("b", "a")))),
       "group 1 (g) names a, which more than one series is called"),
  list(quote(zelv_refresh_points(data.frame(symbol = c("x", "y"), time = 1:2))),
       "for a long table of ticks, one row per observation, give by="),
  list(quote(zelv_refresh_points(data.frame(symbol = c("x", "y"), time = 1:2), by = "symbol")),
       "a long table of ticks needs by= (its column of series names) and on= (its column of"),
  list(quote(zelv_refresh_points(data.frame(symbol = c("x", "y"), time = 1:2), on = "time")),
       "by= is missing"),
  list(quote(zelv_refresh_points(data.frame(symbol = "x", time = 1), by = "sym", on = "time")),
       "by= must name one column of the table; its columns are symbol, time"),
  list(quote(zelv_refresh_points(list(x = 1:2), by = "symbol", on = "time")),
       "by= and on= name the columns of a long table of ticks (a data frame or data.table"),
  list(quote(zelv_refresh_sample(data.frame(s = "x", t = 1, p = 2), "price", by = "s", on = "t")),
       "values= must name the table's value columns"),
  list(quote(zelv_refresh_points(data.frame(s = NA_character_, t = 1), by = "s", on = "t")),
       "no series: the column s holds no series names"),
  list(quote(zelv_refresh_points(data.frame(s = c("x", "y", "x"), t = c(2, 1, 1)),
                                 by = "s", on = "t")),
       "series 1 (x) decreases at position 2: 1 comes after 2"),
  list(quote(zelv_refresh_groups(list(a = 1:3, b = c(2, 1)), list(ok = "a", bad = c("a", "b")),
                                 what = "points")),
       "series 2 (b) decreases at position 2: 1 comes after 2"),
  # values= with names other than the series': never paired with the wrong series.
  list(quote(zelv_refresh_sample(list(a = 1:2, b = 3:4), values = list(a = 1:2, c = 3:4))),
       "the names of values (a, c) differ from those of the series (a, b): name each element"),
  list(quote(zelv_refresh_sample(list(1:2, 3:4), values = list(b = 1:2, a = 3:4))),
       "the names of values (b, a) differ from those of the series (none)"),
  list(quote(zelv_refresh_sample(list(a = 1:2, b = 3:4), values = list(a = 1:2, a = 3:4))),
       "the names of values (a, a) differ from those of the series (a, b)"),
  list(quote(zelv_refresh_sample(list(a = 1:2, a = 3:4), values = list(a = 1:2, b = 3:4))),
       "the names of values (a, b) differ from those of the series (a, a)"),
  list(quote(zelv_refresh_groups(list(a = 1:2, b = 3:4), list("a"), values = list(x = 1:2,
                                                                                 b = 3:4))),
       "the names of values (x, b) differ from those of the series (a, b)"),
  list(quote(zelv_pairwise_covariance(list(a = 1:2, b = 3:4), values = list(b = 1:2, B = 3:4))),
       "the names of values (b, B) differ from those of the series (a, b)"),
  list(quote(zelv_refresher_push(zelv_refresher(c("a", "b")), list(a = 1, b = 2),
                                 values = list(a = 1, c = 2))),
       "the names of values (a, c) differ from those of the chunks (a, b)"),
  # A long table's faults name the table's row, beside the series and the position in it.
  list(quote(zelv_refresh_points(data.frame(s = c("b", "b", "b", "b", "a", "b", "b", "b", "a"),
                                            t = c(1:4, 9, 5:7, 8)), by = "s", on = "t")),
       "series 1 (a) decreases at position 2: 8 comes after 9 (row 9 of the table, after row 5)"),
  list(quote(zelv_refresh_sample(data.frame(s = c("x", "y", "x"), t = c(1, 2, NA), p = 1:3),
                                 by = "s", on = "t")),
       "series 1 (x) holds NA at position 2 (row 3 of the table)"),
  list(quote(zelv_refresh_groups(data.frame(s = c("y", "x", "y", "x"), t = c(1, 2, 3, 1)),
                                 list("x", c("x", "y")), what = "points", by = "s", on = "t")),
       "series 1 (x) decreases at position 2: 1 comes after 2 (row 4 of the table, after row 2)"),
  list(quote(zelv_pairwise_covariance(data.frame(s = c("y", "x", "x"), t = c(1, 2, NaN),
                                                 p = 1:3), by = "s", on = "t")),
       "series 1 (x) holds NaN at position 2 (row 3 of the table)"),
  list(quote(zelv_refresher_push(zelv_refresher(c("x", "y")),
                                 data.frame(s = c("y", "x", "y", "x"), t = c(1, 2, 3, 1),
                                            p = 1:4), by = "s", on = "t")),
       paste("series 1 (x) goes back in time at position 2 (counting every chunk; row 4 of the",
             "table pushed): 1 comes after 2")),
  list(quote(zelv_refresher_push(zelv_refresher(c("x", "y")),
                                 data.frame(s = c("y", "x", "x"), t = c(1, 2, NA), p = 1:3),
                                 by = "s", on = "t")),
       "series 1 (x) holds NA at position 2 (counting every chunk; row 3 of the table pushed)"))
if (has_64) {
  cases <- c(cases, list(
    list(quote(zelv_refresh_points(list(bit64::as.integer64(c(1, NA))))),
         "series 1 holds NA at position 2"),
    list(quote(zelv_refresh_points(list(bit64::as.integer64(c(5, 4))))),
         "series 1 decreases at position 2: 4 comes after 5"),
    list(quote(zelv_refresh_points(list(
      nanotime::nanotime("2026-11-02T14:30:00.000000002+00:00") - 0:1))),
      paste("series 1 decreases at position 2: 2026-11-02T14:30:00.000000001+00:00 comes after",
            "2026-11-02T14:30:00.000000002+00:00")),
    list(quote(zelv_refresh_points(list(nanotime::nanotime(1), bit64::as.integer64(2)))),
         "series 2 holds integer64 stamps but series 1 holds nanotime")))
}
if (has_xts) {
  cases <- c(cases, list(
    list(quote(zelv_refresh_points(list(zoo::zoo(1:2, c("a", "b"))))),
         "series 1 is a zoo series whose index is of class character"),
    list(quote(zelv_refresh_points(list(zoo::zoo(1:2, zoo::as.yearmon(2026 + 0:1 / 12))))),
         "series 1 is a zoo series whose index is of class yearmon"),
    list(quote(zelv_refresh_sample(list(xts::xts(1:2, .Date(1:2))), values = list(1:2))),
         "series 1 is an xts series and holds its own observations"),
    list(quote(zelv_refresh_points(list(xts::xts(1:2, .Date(1:2)), .POSIXct(1)))),
         "series 2 holds POSIXct stamps but series 1 holds Date"),
    list(quote(zelv_refresh_points(list(xts::xts(1:2, .Date(1:2)),
                                        xts::xts(1:2, zoo::as.yearmon(2026 + 0:1 / 12))))),
         "series 2 is indexed by yearmon but series 1 by Date; give all xts series one index")))
}

for (case in cases) {
  message <- tryCatch({
    eval(case[[1]])
    "no error"
  }, error = conditionMessage)
  expect_true(grepl(case[[2]], message, fixed = TRUE),
              info = paste0(deparse1(case[[1]]), ": '", message, "' should hold '", case[[2]], "'"))
}

# The faults are told apart by the names the engine gives its status codes: every name the R code
# reads (a case of the switch in .zelv_fault and in .zelv_refresher_fault) is one of those (or
# "missing", the compiled code's own), so no renamed code falls through to the generic message.
switch_cases <- function(f) {
  cases <- character()
  visit <- function(e) {
    if (is.call(e)) {
      if (identical(e[[1]], as.name("switch"))) {
        cases <<- c(cases, setdiff(names(e), ""))
      }
      parts <- as.list(e)[-1]
      for (i in seq_along(parts)) {
        if (is.call(parts[[i]])) visit(parts[[i]]) # an empty argument is no call
      }
    }
  }
  visit(body(f))
  cases
}
engine_names <- zelv:::.zelv_status_names()
expect_identical(engine_names[1], "ok")
told_apart <- c(switch_cases(zelv:::.zelv_fault), switch_cases(zelv:::.zelv_refresher_fault))
expect_true(all(c("not_ascending", "not_a_number", "missing", "no_memory") %in% told_apart))
expect_true(all(told_apart %in% c(engine_names, "missing")),
            info = paste(setdiff(told_apart, c(engine_names, "missing")), collapse = ", "))
# The stamp kinds the R code hands the compiled code are the engine's, read by name.
kinds <- zelv:::.zelv$kinds
expect_identical(names(kinds)[kinds + 1L], names(kinds))
expect_true(all(c("int32", "int64", "double") %in% names(kinds)))
