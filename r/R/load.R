# The ZELV library the package carries, and its refreshpoints as the compiled glue takes it.
.zelv <- new.env(parent = emptyenv())

.onLoad <- function(libname, pkgname) {
  # libZELV.so sits beside the package's own zelv.so (src/install.libs.R puts it there). It is
  # loaded by name and its refreshpoints, looked up by name, goes to the glue as a pointer: the
  # calls reach this library whatever else the session has loaded.
  dll <- library.dynam("libZELV", pkgname, libname)
  .zelv$refreshpoints <- getNativeSymbolInfo("refreshpoints", dll)$address
}

.onUnload <- function(libpath) {
  library.dynam.unload("zelv", libpath)
  library.dynam.unload("libZELV", libpath)
}
