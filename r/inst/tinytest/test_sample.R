# The sampled table against what users write today, na.locf(merge(...)), at the refresh times
# of the definition, on seeded random series with missing values; and its layout for every kind
# of input.
source("reference.R", local = TRUE)
library(zelv)
has_xts <- requireNamespace("xts", quietly = TRUE) && requireNamespace("zoo", quietly = TRUE)

# Stamps and values given apart: a data frame with the time first and each series' column in
# its own type.
result <- zelv_refresh_sample(list(a = c(1, 3, 4, 8, 9), b = c(2, 5, 6, 10)),
                              values = list(c(10, 11, 12, 13, 14), c("p", "q", "r", "s")))
expect_identical(result, data.frame(time = c(2, 5, 8, 10), a = c(10, 12, 13, 14),
                                    b = c("p", "q", "r", "s")))

# Several columns of one series, named and not; names made unique.
result <- zelv_refresh_sample(
  list(q = 1:3, c(0L, 2L, 3L), time = 2:3),
  values = list(cbind(bid = 1:3, ask = 11:13), data.frame(x = 4:6, y = c("u", "v", "w")),
                factor(c("lo", "hi"))))
expect_identical(names(result), c("time", "q.bid", "q.ask", "x", "y", "time.1"))
expect_identical(result$q.ask, 12:13)
expect_identical(result$y, c("v", "w"))
expect_identical(result$time.1, factor(c("lo", "hi")))
result <- zelv_refresh_sample(list(1:3, 2:4), values = list(cbind(1:3, 4:6), 7:9))
expect_identical(names(result), c("time", "series1.1", "series1.2", "series2"))

# A missing value is passed over: the value current at a refresh time is the last one at or
# before it that is not missing (NA when there is none), column by column; its stamp still
# counts as an observation, so the refresh times and counts are those of the stamps.
stamps <- list(a = c(1, 2, 3, 4), b = c(2.5, 3, 4))
values <- list(cbind(bid = c(1, NA, NA, 4), ask = c(NA, 12, NA, NA)),
               data.frame(x = c(NA, "u", NA), n = c(7L, NA, NA)))
expect_identical(zelv_refresh_points(stamps)$counts, cbind(a = 2:4, b = 1:3))
expect_identical(zelv_refresh_sample(stamps, values = values),
                 data.frame(time = c(2.5, 3, 4), a.bid = c(1, 1, 4), a.ask = c(12, 12, 12),
                            b.x = c(NA, "u", "u"), b.n = c(7L, 7L, 7L)))
expect_identical(zelv_refresh_sample(list(c(1, 2), c(1, 2)), values = list(c(NA, 5), c(NaN, 6))),
                 data.frame(time = c(1, 2), series1 = c(NA, 5), series2 = c(NA, 6)))

if (has_xts) {
  # Random xts series with fractional POSIXct stamps (distinct within each series, as merge
  # needs them), and some stamps shared across series.
  set.seed(test_seed)
  zones <- c("America/New_York", "UTC", "Asia/Tokyo")
  for (case in 1:40) {
    integers <- lapply(seq_len(sample(1:5, 1)), function(i) {
      sort(sample(0:80, sample(1:30, 1)))
    })
    zone <- sample(zones, 1)
    # About one value in four missing, which na.locf carries the last valid value over.
    series <- lapply(seq_along(integers), function(s) {
      stamps <- .POSIXct(1.7825e9 + integers[[s]] / 64, tz = zone)
      observed <- round(rnorm(length(stamps)), 3)
      observed[stats::runif(length(stamps)) < 0.25] <- NA
      xts::xts(observed, stamps)
    })
    names(series) <- paste0("s", seq_along(series))
    info <- sprintf("seed %d, case %d", test_seed, case)
    result <- zelv_refresh_sample(series)

    reference <- reference_points(integers)
    merged <- zoo::na.locf(do.call(merge, unname(series)))
    expected <- merged[match(1.7825e9 + reference$times / 64, as.numeric(zoo::index(merged)))]
    expect_identical(zoo::index(result), zoo::index(expected), info = info)
    expect_identical(unname(zoo::coredata(result)), unname(zoo::coredata(expected)), info = info)
    expect_identical(colnames(result), names(series), info = info)
    expect_identical(xts::tzone(result), zone, info = info)

    # The same series as zoo give a data frame of the same values.
    table <- zelv_refresh_sample(lapply(series, zoo::as.zoo))
    expect_identical(table$time, .POSIXct(1.7825e9 + reference$times / 64, tz = zone),
                     info = info)
    expect_identical(unname(as.matrix(table[-1])), unname(zoo::coredata(expected)), info = info)
  }

  # The index class of the first series, and several columns of one xts series.
  days <- xts::xts(cbind(open = 1:4, close = 5:8), as.Date("2026-11-02") + c(0, 1, 3, 4))
  other <- xts::xts(c(0.5, 0.25), as.Date("2026-11-02") + c(1, 4))
  result <- zelv_refresh_sample(list(d = days, o = other))
  expect_identical(xts::tclass(result), "Date")
  expect_identical(as.numeric(zoo::index(result)), as.numeric(as.Date("2026-11-02") + c(1, 4)))
  expect_identical(colnames(result), c("d.open", "d.close", "o"))
  expect_identical(zoo::coredata(result)[, "d.close"], c(6, 8))
  # Without names, a series keeps its own column names.
  expect_identical(colnames(zelv_refresh_sample(list(days, other))),
                   c("open", "close", "series2"))
  # One refresh point of a series of several columns: a row of values, with no row name (once
  # its first column's name).
  one <- zelv_refresh_sample(list(d = days[1:2], o = other[1]))
  expect_identical(attributes(zoo::coredata(one)),
                   list(dim = c(1L, 3L), dimnames = list(NULL, c("d.open", "d.close", "o"))))
  expect_null(attr(one, ".ROWNAMES"))
}
