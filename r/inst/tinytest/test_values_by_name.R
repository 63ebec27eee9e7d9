# values= pairs with the series by name when it has names, in whatever order they come, and by
# position when it has none; every function that takes values alike. Names that are not the
# series' stop (test_errors.R).
library(zelv)

day <- list(a = c(1, 3, 4, 8, 9), b = c(2, 5, 6, 10), c = c(1.5, 7, 11))
prices <- list(a = c(10, 11, 12, 13, 14), b = c(20, 21, 22, 23), c = c(30, 31, 32))
shuffled <- prices[c("c", "a", "b")]
unnamed <- unname(prices)
groups <- list(ab = c("a", "b"), all = c("c", "b", "a"))

calls <- list(
  sample = function(values) zelv_refresh_sample(day, values = values),
  groups = function(values) zelv_refresh_groups(day, groups, values = values),
  pairwise = function(values) zelv_pairwise_covariance(day, values = values),
  "refresher, named chunks" = function(values) {
    refresher <- zelv_refresher(names(day))
    zelv_refresher_push(refresher, day, values = values)
    zelv_refresher_finish(refresher)
  },
  "refresher, chunks by position" = function(values) {
    refresher <- zelv_refresher(names(day))
    zelv_refresher_push(refresher, unname(day), values = values)
    zelv_refresher_finish(refresher)
  })
for (name in names(calls)) {
  expected <- calls[[name]](prices)
  expect_identical(calls[[name]](shuffled), expected, info = paste(name, "by name"))
  expect_identical(calls[[name]](unnamed), expected, info = paste(name, "by position"))
}

# The case as a user met it: values of b first, of a second.
expect_identical(zelv_refresh_sample(list(a = c(1, 3), b = c(2, 4)),
                                     values = list(b = c(20, 40), a = c(10, 30))),
                 data.frame(time = c(2, 4), a = c(10, 30), b = c(20, 40)))
