# Groups of one day's series: each group's result is that of sampling the group alone.
source("reference.R", local = TRUE)
library(zelv)

set.seed(test_seed)
day <- lapply(1:8, function(i) .POSIXct(1.7825e9 + sort(sample(0:400, 60)) / 16, tz = "UTC"))
names(day) <- paste0("asset", 1:8)
prices <- lapply(day, function(t) round(100 + cumsum(rnorm(length(t))), 2))
groups <- list(pair = c("asset1", "asset2"), sector = c("asset3", "asset5", "asset8"),
               all = 1:8, alone = "asset4", again = c(2, 1))

sampled <- zelv_refresh_groups(day, groups, values = prices)
points <- zelv_refresh_groups(day, groups, what = "points")
expect_identical(names(sampled), names(groups))
for (g in names(groups)) {
  members <- if (is.character(groups[[g]])) match(groups[[g]], names(day)) else groups[[g]]
  expect_identical(sampled[[g]], zelv_refresh_sample(day[members], values = prices[members]),
                   info = g)
  expect_identical(points[[g]], zelv_refresh_points(day[members]), info = g)
}

# Series that no group holds are not read: a broken one does no harm.
broken <- c(day, list(unused = c("not", "stamps")))
expect_identical(zelv_refresh_groups(broken, groups["pair"], what = "points"), points["pair"])
