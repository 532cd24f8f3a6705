#' Plot a tekrin search
#'
#' Two views, with base graphics:
#' \describe{
#'   \item{`"aic"`}{the AIC of every fitted model, one column of points per
#'     dimension, the models of each dimension sorted by AIC from left to
#'     right; kept models are filled, and a dashed line marks each
#'     dimension's threshold, the `alpha`-quantile at or below which models
#'     were kept. The best kept model of each dimension is joined to the next
#'     by a line, so you see where one more variable stops paying; the best
#'     few models overall are labelled, and a dotted line marks the AIC of
#'     the null model (intercept only). Models whose AIC is not a number are
#'     left out.}
#'   \item{`"importance"`}{for each variable kept in dimension 1, its
#'     importance: the sum of the Akaike weights of the kept models that
#'     hold it ([variable_importance()]).}
#' }
#'
#' @param x A result of [tekrin()].
#' @param which The view: `"aic"` (the default) or `"importance"`.
#' @param labels How many of the best kept models the `"aic"` view labels.
#' @param ... Further graphical parameters for [graphics::plot.default()]
#'   (`"aic"`) or [graphics::barplot()] (`"importance"`), such as `main` or
#'   `col`; they take the place of the method's own choices.
#' @return `x`, invisibly.
#' @seealso [models()] and [variable_importance()] for the figures behind
#'   both views.
#' @examples
#' X <- as.matrix(MASS::Pima.tr[, c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")])
#' y <- as.numeric(MASS::Pima.tr$type == "Yes")
#' search <- tekrin(X, y, p_max = 3, alpha = 0.5, threads = 1)
#' plot(search)
#' plot(search, which = "importance")
#' @export
plot.tekrin <- function(x, which = c("aic", "importance"), labels = 3, ...) {
  refuse <- function(...) stop_tekrin('`which` must be "aic" or "importance"')
  # match.arg() would take NULL for the first view; only text names a view.
  if (!is.character(which)) refuse()
  which <- tryCatch(match.arg(which), error = refuse)
  if (!is.numeric(labels) || length(labels) != 1 || is.na(labels) || labels < 0) {
    stop_tekrin("`labels` must be a single number of at least 0")
  }
  if (which == "aic") plot_aic(x, labels, ...) else plot_importance(x, ...)
  invisible(x)
}

plot_aic <- function(x, labels, ...) {
  dims <- seq_along(x$lst_AIC)
  # Each dimension spreads its models, sorted by AIC, over [d - 0.35, d + 0.35].
  points_of <- lapply(dims, function(d) {
    aic <- x$lst_AIC[[d]][, 1]
    kept <- is_kept(x, d)
    shown <- order(aic)[seq_len(sum(!is.na(aic)))]
    offset <- if (length(shown) == 1) 0 else seq(-0.35, 0.35, length.out = length(shown))
    data.frame(at = d + offset, aic = aic[shown], kept = kept[shown],
               dimension = rep(d, length(shown)), row = shown)
  })
  drawn <- do.call(rbind, points_of)
  if (nrow(drawn) == 0) return(plot_nothing("No fitted model has an AIC"))
  thresholds <- kept_thresholds(x)
  null <- attr(x, "null_model")$AIC

  # Room on the right for the labels of the last dimension's models.
  settings <- list(x = drawn$at, y = drawn$aic,
                   xlim = c(0.5, length(dims) + if (labels > 0) 1 else 0.5),
                   ylim = range(drawn$aic, thresholds, null, finite = TRUE), xaxt = "n",
                   xlab = "Dimension (models sorted by AIC)", ylab = "AIC",
                   main = sprintf("AIC of every fitted model (alpha = %s)", format(x$alpha)),
                   pch = ifelse(drawn$kept, 19, 1),
                   col = ifelse(drawn$kept, "#1b6ca8", "grey55"))
  do.call(graphics::plot, utils::modifyList(settings, list(...)))
  graphics::axis(1, at = dims)
  graphics::segments(dims - 0.45, thresholds, dims + 0.45, thresholds, lty = 2, col = "#c0392b")
  if (length(null) && is.finite(null)) {
    graphics::abline(h = null, lty = 3, col = "grey30")
    graphics::text(0.5, null, "null model", adj = c(0, 1.4), cex = 0.8, col = "grey30")
  }

  # The best kept model of each dimension, joined into a path.
  kept <- drawn[drawn$kept, ]
  best <- kept[!duplicated(kept$dimension), ]
  graphics::lines(best$at, best$aic, col = "#1b6ca8", lwd = 2)
  table <- models(x)
  leaders <- utils::head(table[table$kept, ], labels)
  if (nrow(leaders)) {
    at <- drawn$at[match(paste(leaders$dimension, leaders$row), paste(drawn$dimension, drawn$row))]
    graphics::text(at, leaders$AIC, leaders$variables, pos = 4, cex = 0.7, xpd = TRUE)
  }
  # Above the plotting region: no corner of it is sure to be free of points.
  graphics::legend("bottom", inset = c(0, 1), xpd = TRUE, horiz = TRUE, bty = "n",
                   legend = c("kept", "not kept", "best per dimension", "alpha-quantile"),
                   pch = c(19, 1, NA, NA), lty = c(NA, NA, 1, 2), lwd = c(NA, NA, 2, 1),
                   col = c("#1b6ca8", "grey55", "#1b6ca8", "#c0392b"), cex = 0.8)
}

plot_importance <- function(x, ...) {
  importance <- variable_importance(x)
  if (nrow(importance) == 0) return(plot_nothing("No variable was kept"))
  # barplot() draws from the bottom up: the most important variable goes on top.
  bottom_up <- rev(seq_len(nrow(importance)))
  heights <- stats::setNames(importance$importance[bottom_up], importance$variable[bottom_up])

  # Room on the left for the longest name, and smaller names past two dozen.
  label_size <- min(1, 24 / max(1, length(heights)))
  margins <- graphics::par("mar")
  on.exit(graphics::par(mar = margins))
  name_lines <- max(graphics::strwidth(names(heights), units = "inches", cex = label_size)) /
    graphics::par("csi")
  graphics::par(mar = c(margins[1], name_lines + 1.5, margins[3:4]))

  settings <- list(height = heights, horiz = TRUE, las = 1, xlim = c(0, 1),
                   cex.names = label_size, col = "#1b6ca8",
                   xlab = "Sum of the Akaike weights of the kept models holding the variable",
                   main = "Variable importance")
  do.call(graphics::barplot, utils::modifyList(settings, list(...)))
}

# An empty frame that says why there is nothing to draw.
plot_nothing <- function(message) {
  graphics::plot.new()
  graphics::text(0.5, 0.5, message)
}
