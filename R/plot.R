#' Plot a tekrin search
#'
#' Two views, with base graphics:
#' \describe{
#'   \item{`"aic"`}{the search's criterion (AIC unless it chose another) of
#'     every fitted model, one column of points per dimension, the models of
#'     each dimension sorted by it from left to right; kept models are
#'     filled, those the refinement fitted are triangles, and on the AIC
#'     scale a dashed line marks each dimension's threshold, the
#'     `alpha`-quantile at or below which models were kept. The best model of
#'     each dimension is joined to the next by a line, so you see where one
#'     more variable stops paying; the best few models overall are labelled
#'     (with a mark when their fit did not converge or reached the
#'     boundary), and a dotted line marks the null model (intercept only).
#'     Models whose criterion is not a finite number are left out.}
#'   \item{`"importance"`}{for each variable, its importance: the sum of the
#'     weights of the fitted models that hold it ([variable_importance()]).}
#' }
#'
#' @param x A result of [tekrin()].
#' @param which The view: `"aic"` (the default) or `"importance"`.
#' @param labels How many of the best models the `"aic"` view labels.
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

# What the criterion view draws: every fitted model's value of the search's
# criterion, spread by dimension, the best few to label, the thresholds (on
# the scale the search kept by) and the null model's value.
criterion_view <- function(x, labels) {
  table <- models(x)
  criterion <- attr(table, "criterion")
  table$value <- table[[criterion]]
  # The table is best first, so each dimension's models come sorted; each
  # dimension spreads them over [d - 0.35, d + 0.35].
  drawn <- table[table$dimension > 0 & is.finite(table$value), ]
  spread <- function(rows) if (length(rows) == 1) 0 else seq(-0.35, 0.35, length.out = length(rows))
  drawn$at <- drawn$dimension + stats::ave(seq_len(nrow(drawn)), drawn$dimension, FUN = spread)
  list(criterion = criterion, drawn = drawn, leaders = utils::head(drawn, labels),
       thresholds = if (criterion == kept_by(x)) kept_thresholds(x) else NULL,
       null = table$value[table$dimension == 0],
       title = sprintf("%s of every fitted model (alpha = %s)", criterion, format(x$alpha)))
}

plot_aic <- function(x, labels, ...) {
  view <- criterion_view(x, labels)
  criterion <- view$criterion
  drawn <- view$drawn
  null <- view$null
  thresholds <- view$thresholds
  if (nrow(drawn) == 0) return(plot_nothing(sprintf("No fitted model has a finite %s", criterion)))
  dims <- seq_len(max(drawn$dimension))
  refined <- any(drawn$refined)

  # Room on the right for the labels of the last dimension's models.
  settings <- list(x = drawn$at, y = drawn$value,
                   xlim = c(0.5, length(dims) + if (labels > 0) 1 else 0.5),
                   ylim = range(drawn$value, thresholds, null, finite = TRUE), xaxt = "n",
                   xlab = sprintf("Dimension (models sorted by %s)", criterion), ylab = criterion,
                   main = view$title,
                   pch = ifelse(drawn$refined, 17, ifelse(drawn$kept, 19, 1)),
                   col = ifelse(drawn$kept | drawn$refined, "#1b6ca8", "grey55"))
  do.call(graphics::plot, utils::modifyList(settings, list(...)))
  graphics::axis(1, at = dims)
  if (length(thresholds)) {
    graphics::segments(seq_along(thresholds) - 0.45, thresholds, seq_along(thresholds) + 0.45,
                       thresholds, lty = 2, col = "#c0392b")
  }
  if (length(null) && is.finite(null)) {
    graphics::abline(h = null, lty = 3, col = "grey30")
    graphics::text(0.5, null, "null model", adj = c(0, 1.4), cex = 0.8, col = "grey30")
  }

  # The best model of each dimension, joined into a path, and the best few
  # overall labelled; fits that did not converge or reached the boundary
  # carry a mark after their name.
  best <- drawn[!duplicated(drawn$dimension), ]
  graphics::lines(best$at, best$value, col = "#1b6ca8", lwd = 2)
  leaders <- view$leaders
  if (nrow(leaders)) {
    graphics::text(leaders$at, leaders$value, paste0(leaders$variables, fit_marks(leaders)),
                   pos = 4, cex = 0.7, xpd = TRUE)
  }
  # Above the plotting region: no corner of it is sure to be free of points.
  legend <- data.frame(
    text = c("kept", "not kept", "refined", "best per dimension", "alpha-quantile"),
    pch = c(19, 1, 17, NA, NA), lty = c(NA, NA, NA, 1, 2), lwd = c(NA, NA, NA, 2, 1),
    col = c("#1b6ca8", "grey55", "#1b6ca8", "#1b6ca8", "#c0392b"))
  legend <- legend[c(TRUE, TRUE, refined, TRUE, length(thresholds) > 0), ]
  graphics::legend("bottom", inset = c(0, 1), xpd = TRUE, horiz = TRUE, bty = "n",
                   legend = legend$text, pch = legend$pch, lty = legend$lty, lwd = legend$lwd,
                   col = legend$col, cex = 0.8)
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
                   xlab = sprintf("Sum of the %s weights of the models holding the variable",
                                  weight_name(attr(importance, "criterion"))),
                   main = "Variable importance")
  do.call(graphics::barplot, utils::modifyList(settings, list(...)))
}

# An empty frame that says why there is nothing to draw.
plot_nothing <- function(message) {
  graphics::plot.new()
  graphics::text(0.5, 0.5, message)
}
