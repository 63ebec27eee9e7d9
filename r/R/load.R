# The package's one shared object, zelv.so (the .Call glue with the engine compiled in), is
# loaded by useDynLib() in NAMESPACE, and unloaded with the package.
.onUnload <- function(libpath) {
  library.dynam.unload("zelv", libpath)
}
