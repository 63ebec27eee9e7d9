# R CMD check runs the package's tinytest suite (inst/tinytest) on the installed package.
if (requireNamespace("tinytest", quietly = TRUE)) {
  tinytest::test_package("zelv")
}
