#' Plot a tekrin search
#'
#' Two views, with base graphics:
#' \describe{
#'   \item{`"aic"`}{the AIC of every fitted model, one column of points per
#'     dimension, the models of each dimension sorted by AIC from left to
#'     right; kept models are filled, and a dashed line marks each
#'     dimension's threshold, the `alpha`-quantile at or below which models
#'     were kept. Models whose AIC is not a number are left out.}
#'   \item{`"frequency"`}{for each variable kept in dimension 1, the share of
#'     kept models that hold it: among the kept models of the highest
#'     dimension reached, and among the kept models of all dimensions.}
#' }
#'
#' @param x A result of [tekrin()].
#' @param which The view: `"aic"` (the default) or `"frequency"`.
#' @param ... Further graphical parameters for [graphics::plot.default()]
#'   (`"aic"`) or [graphics::barplot()] (`"frequency"`), such as `main` or
#'   `col`; they take the place of the method's own choices.
#' @return `x`, invisibly.
#' @seealso [summary.tekrin()] for the figures behind both views.
#' @examples
#' X <- as.matrix(MASS::Pima.tr[, c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")])
#' y <- as.numeric(MASS::Pima.tr$type == "Yes")
#' search <- tekrin(X, y, p_max = 3, alpha = 0.5)
#' plot(search)
#' plot(search, which = "frequency")
#' @export
plot.tekrin <- function(x, which = c("aic", "frequency"), ...) {
  refuse <- function(...) stop('`which` must be "aic" or "frequency"', call. = FALSE)
  # match.arg() would take NULL for the first view; only text names a view.
  if (!is.character(which)) refuse()
  which <- tryCatch(match.arg(which), error = refuse)
  if (which == "aic") plot_aic(x, ...) else plot_frequency(x, ...)
  invisible(x)
}

plot_aic <- function(x, ...) {
  dims <- seq_along(x$lst_AIC)
  # Each dimension spreads its models, sorted by AIC, over [d - 0.35, d + 0.35].
  points_of <- lapply(dims, function(d) {
    aic <- x$lst_AIC[[d]][, 1]
    kept <- is_kept(x, d)
    shown <- order(aic)[seq_len(sum(!is.na(aic)))]
    offset <- if (length(shown) == 1) 0 else seq(-0.35, 0.35, length.out = length(shown))
    data.frame(at = d + offset, aic = aic[shown], kept = kept[shown])
  })
  drawn <- do.call(rbind, points_of)
  if (nrow(drawn) == 0) return(plot_nothing("No fitted model has an AIC"))
  thresholds <- kept_thresholds(x)

  settings <- list(x = drawn$at, y = drawn$aic, xlim = c(0.5, length(dims) + 0.5),
                   ylim = range(drawn$aic, thresholds, finite = TRUE), xaxt = "n",
                   xlab = "Dimension (models sorted by AIC)", ylab = "AIC",
                   main = sprintf("AIC of every fitted model (alpha = %s)", format(x$alpha)),
                   pch = ifelse(drawn$kept, 19, 1),
                   col = ifelse(drawn$kept, "#1b6ca8", "grey55"))
  do.call(graphics::plot, utils::modifyList(settings, list(...)))
  graphics::axis(1, at = dims)
  graphics::segments(dims - 0.45, thresholds, dims + 0.45, thresholds, lty = 2, col = "#c0392b")
  # Above the plotting region: no corner of it is sure to be free of points.
  graphics::legend("bottom", inset = c(0, 1), xpd = TRUE, horiz = TRUE, bty = "n",
                   legend = c("kept", "not kept", "alpha-quantile"),
                   pch = c(19, 1, NA), lty = c(NA, NA, 2),
                   col = c("#1b6ca8", "grey55", "#c0392b"))
}

plot_frequency <- function(x, ...) {
  counts <- summary.tekrin(x)
  frequency <- counts$frequency
  if (nrow(frequency) == 0) return(plot_nothing("No variable was kept"))
  share <- function(count, total) if (total == 0) 0 * count else count / total
  # barplot() draws from the bottom up; the most frequent variable goes on
  # top, and within it the highest dimension above all dimensions.
  bottom_up <- rev(seq_len(nrow(frequency)))
  heights <- rbind(share(frequency$all_dimensions, counts$kept_all),
                   share(frequency$highest_dimension, counts$kept_highest))[, bottom_up,
                                                                            drop = FALSE]
  colnames(heights) <- rev(frequency$variable)

  # Room on the left for the longest name, and smaller names past two dozen.
  label_size <- min(1, 24 / max(1, ncol(heights)))
  margins <- graphics::par("mar")
  on.exit(graphics::par(mar = margins))
  name_lines <- max(graphics::strwidth(colnames(heights), units = "inches", cex = label_size)) /
    graphics::par("csi")
  graphics::par(mar = c(margins[1], name_lines + 1.5, margins[3:4]))

  settings <- list(height = heights, beside = TRUE, horiz = TRUE, las = 1, xlim = c(0, 1),
                   cex.names = label_size, col = c("#a9cce3", "#1b6ca8"),
                   xlab = "Share of kept models holding the variable",
                   main = "Variables among the kept models",
                   legend.text = c("all dimensions",
                                   paste("dimension", counts$settings$dimensions)),
                   # just above the bars, clear of them
                   args.legend = list(x = "bottom", inset = c(0, 1), xpd = TRUE, horiz = TRUE,
                                      bty = "n"))
  do.call(graphics::barplot, utils::modifyList(settings, list(...)))
}

# An empty frame that says why there is nothing to draw.
plot_nothing <- function(message) {
  graphics::plot.new()
  graphics::text(0.5, 0.5, message)
}
