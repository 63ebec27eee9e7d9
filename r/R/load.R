# The package's one shared object, zelv.so (the .Call glue with the engine compiled in), is
# loaded by useDynLib() in NAMESPACE, and unloaded with the package.
.zelv <- new.env(parent = emptyenv())

.onLoad <- function(libname, pkgname) {
  # The engine's stamp kinds by name (int64, uint64, double, int32): the storage codes the glue
  # takes, read once from the engine rather than numbered here.
  .zelv$kinds <- .Call(C_zelv_r_stamp_kinds)
  # The engine's covariance estimators by name (realized, preaveraged, kernel), likewise.
  .zelv$estimators <- .Call(C_zelv_r_estimator_kinds)
  # The theta of zelv_preaveraged() given neither theta nor a window, the engine's.
  .zelv$theta <- .Call(C_zelv_r_preaveraged_theta)
}

.onUnload <- function(libpath) {
  library.dynam.unload("zelv", libpath)
}
