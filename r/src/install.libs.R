# Installs both shared objects the build made: the package's glue (zelv.so) and the ZELV library
# (libZELV.so), which R CMD INSTALL alone would leave behind.
files <- c(paste0("zelv", SHLIB_EXT), paste0("libZELV", SHLIB_EXT))
dest <- file.path(R_PACKAGE_DIR, paste0("libs", R_ARCH))
dir.create(dest, recursive = TRUE, showWarnings = FALSE)
stopifnot(all(file.copy(files, dest, overwrite = TRUE)))
