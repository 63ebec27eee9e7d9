# Installs both shared objects the build made, the package's glue (zelv.so) and the ZELV library
# (libZELV.so), and the symbol tables of the objects that R CMD check reads when the build made
# them, which R CMD INSTALL alone would do for the glue only.
files <- c(paste0("zelv", SHLIB_EXT), paste0("libZELV", SHLIB_EXT))
dest <- file.path(R_PACKAGE_DIR, paste0("libs", R_ARCH))
dir.create(dest, recursive = TRUE, showWarnings = FALSE)
stopifnot(all(file.copy(files, dest, overwrite = TRUE)))
if (file.exists("symbols.rds")) {
  file.copy("symbols.rds", dest, overwrite = TRUE)
}
