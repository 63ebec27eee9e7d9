# The covariance estimators the covariance functions take besides "realized": small objects of
# class "zelv_estimator" whose parameters are checked when they are made; see ?zelv_preaveraged
# and ?zelv_kernel.

zelv_preaveraged <- function(theta = NULL, bias_correction = TRUE, window = NULL) {
  if (!is.null(theta) && !is.null(window)) {
    stop("give theta or window, not both: the window is ceiling(theta * sqrt(n)) (n^0.6 ",
         "without the bias correction), or theta follows from the window", call. = FALSE)
  }
  if (!isTRUE(bias_correction) && !isFALSE(bias_correction)) {
    stop("bias_correction must be TRUE or FALSE", call. = FALSE)
  }
  if (is.null(window)) {
    theta <- .zelv_theta(if (is.null(theta)) .zelv$theta else theta)
  } else {
    window <- .zelv_whole(window, "window", 2)
  }
  structure(list(kind = "preaveraged", theta = theta, window = window,
                 bias_correction = bias_correction), class = "zelv_estimator")
}

zelv_kernel <- function(bandwidth, jitter = 1) {
  structure(list(kind = "kernel", bandwidth = .zelv_whole(bandwidth, "bandwidth", 0),
                 jitter = .zelv_whole(jitter, "jitter", 1)), class = "zelv_estimator")
}

format.zelv_estimator <- function(x, ...) {
  if (identical(x$kind, "kernel")) {
    return(paste0("realized kernel with Parzen's weights: bandwidth ", x$bandwidth, ", jitter ",
                  x$jitter))
  }
  if (!identical(x$kind, "preaveraged") || !is.logical(x$bias_correction)) {
    return(paste("an estimator of no kind the package makes:", deparse1(unclass(x))))
  }
  root <- if (x$bias_correction) "sqrt(n)" else "n^0.6"
  paste0("pre-averaged covariance: ",
         if (is.null(x$window)) {
           paste0("theta ", format(x$theta), ", window ceiling(theta * ", root, ")")
         } else {
           paste0("window ", x$window, ", theta window / ", root)
         },
         if (x$bias_correction) ", with" else ", without", " the bias correction")
}

print.zelv_estimator <- function(x, ...) {
  cat("<zelv_estimator> ", format(x), "\n", sep = "")
  invisible(x)
}

# Theta, one finite number above 0, as a double, checked.
.zelv_theta <- function(theta) {
  if (!is.numeric(theta) || length(theta) != 1 || !isTRUE(is.finite(theta) && theta > 0)) {
    stop("theta must be one finite number above 0 (", .zelv$theta, " is usual)", call. = FALSE)
  }
  as.double(theta)
}

# One whole number from `least` to the largest integer, as a double, checked: the engine's
# windows, bandwidths and jitters are counts of refresh points, which never pass it.
.zelv_whole <- function(x, name, least) {
  whole <- is.numeric(x) && length(x) == 1 &&
    isTRUE(x >= least & x %% 1 == 0 & x <= .Machine$integer.max)
  if (!whole) {
    stop(name, " must be one whole number, ", least, " or more", call. = FALSE)
  }
  as.double(x)
}

# The estimator as the compiled code takes it: NULL for realized, else the fields of the
# engine's zelv_engine_estimator as doubles, the kind as the engine numbers its name (-1 for a
# name it does not know, which it refuses), 0 for what the kind does not read and for a window
# from theta. Stops for anything but "realized" and a zelv_estimator.
.zelv_estimator_fields <- function(estimator) {
  if (identical(estimator, "realized")) {
    return(NULL)
  }
  if (!inherits(estimator, "zelv_estimator")) {
    given <- if (is.character(estimator) && length(estimator) == 1) {
      paste0(" (\"", estimator, "\" is none of them)")
    } else {
      ""
    }
    stop("estimator must be \"realized\", zelv_preaveraged(theta, bias_correction, window) or ",
         "zelv_kernel(bandwidth, jitter)", given, call. = FALSE)
  }
  kind <- .zelv$estimators[as.character(estimator$kind)[1]]
  fields <- list(kind = if (is.na(kind)) -1 else as.double(kind), theta = 0, window = 0,
                 bias_correction = 0, bandwidth = 0, jitter = 0)
  given <- Filter(Negate(is.null), unclass(estimator)[intersect(names(fields)[-1],
                                                                 names(estimator))])
  fields[names(given)] <- lapply(given, as.double)
  fields
}
