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
#'     each size (the null model, intercept only, at 0) is joined to the
#'     next in size order, so you see where one more variable stops paying;
#'     the best few models overall are ringed on the plot and named under
#'     it in the ring's colour (with a mark when their fit did not converge
#'     or reached the boundary). Models whose criterion is not a finite number, and aliased
#'     models, are left out.}
#'   \item{`"importance"`}{for each variable, its importance: the sum of the
#'     weights of the fitted models that hold it ([variable_importance()]).}
#' }
#'
#' @param x A result of [tekrin()].
#' @param which The view: `"aic"` (the default) or `"importance"`.
#' @param prior For the importance view, `NULL` or a prior over models (see
#'   [priors]): inclusion probabilities instead of summed weights.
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
plot.tekrin <- function(x, which = c("aic", "importance"), labels = 3, prior = NULL, ...) {
  refuse <- function(...) stop_tekrin('`which` must be "aic" or "importance"')
  # match.arg() would take NULL for the first view; only text names a view.
  if (!is.character(which)) refuse()
  which <- tryCatch(match.arg(which), error = refuse)
  if (!is.numeric(labels) || length(labels) != 1 || is.na(labels) || labels < 0) {
    stop_tekrin("`labels` must be a single number of at least 0")
  }
  if (which == "aic") plot_aic(x, labels, ...) else plot_importance(x, prior, ...)
  invisible(x)
}

# What the criterion view draws: every ranked model's value of the search's
# criterion, spread by dimension, the best few to label, the thresholds (on
# the scale the search kept by), the null model's value, and the best model
# of each size in size order.
criterion_view <- function(x, labels) {
  table <- models(x)
  criterion <- attr(table, "criterion")
  table$value <- table[[criterion]]
  # The table is best first, so each dimension's models come sorted; each
  # dimension's best sits at d itself, where the path of the best joins it
  # (read off the axis, its minimum is at a whole size), and the others
  # spread over [d - 0.35, d + 0.35].
  ranked <- table[!is.na(table$delta), ]
  drawn <- ranked[ranked$dimension > 0, ]
  spread <- function(rows) {
    n <- length(rows)
    c(0, seq(-0.35, 0.35, length.out = n)[-ceiling(n / 2)])[seq_len(n)]
  }
  drawn$at <- drawn$dimension + stats::ave(seq_len(nrow(drawn)), drawn$dimension, FUN = spread)
  best <- ranked[!duplicated(ranked$dimension), ]
  best$at <- best$dimension
  best <- best[order(best$dimension), ]
  leaders <- utils::head(ranked, labels)
  leaders$at <- ifelse(leaders$dimension == 0, 0, drawn$at[match(
    paste(leaders$dimension, leaders$refined, leaders$row),
    paste(drawn$dimension, drawn$refined, drawn$row))])
  list(criterion = criterion, drawn = drawn, best = best, leaders = leaders,
       thresholds = if (criterion == kept_by(x)) kept_thresholds(x) else NULL,
       null = table$value[table$dimension == 0],
       title = sprintf("%s of every ranked model by size", criterion))
}

plot_aic <- function(x, labels, ...) {
  view <- criterion_view(x, labels)
  criterion <- view$criterion
  drawn <- view$drawn
  null <- view$null
  thresholds <- view$thresholds
  leaders <- view$leaders
  if (nrow(drawn) == 0) return(plot_nothing(sprintf("No fitted model has a finite %s", criterion)))
  dims <- 0:max(drawn$dimension)
  refined <- any(drawn$refined)

  # The names of the labelled models go in the bottom margin, one line each,
  # beside a coloured ring on each point: names on the points would overprint.
  margins <- graphics::par("mar")
  on.exit(graphics::par(mar = margins))
  graphics::par(mar = c(max(margins[1], 4.5 + nrow(leaders)), margins[2:4]))
  settings <- list(x = drawn$at, y = drawn$value, xlim = c(-0.4, max(dims) + 0.5),
                   ylim = range(drawn$value, thresholds, null, finite = TRUE), xaxt = "n",
                   xlab = "", ylab = criterion, main = view$title,
                   pch = ifelse(drawn$refined, 17, ifelse(drawn$kept, 19, 1)),
                   col = ifelse(drawn$kept | drawn$refined, "#1b6ca8", "grey55"))
  do.call(graphics::plot, utils::modifyList(settings, list(...)))
  graphics::axis(1, at = dims)
  graphics::mtext("Number of variables (the models of each size sorted by their value)", side = 1,
                  line = 2.2)
  if (length(thresholds)) {
    graphics::segments(seq_along(thresholds) - 0.45, thresholds, seq_along(thresholds) + 0.45,
                       thresholds, lty = 2, col = "#c0392b")
  }
  if (length(null) && is.finite(null)) {
    graphics::points(0, null, pch = 15, col = "grey30")
    graphics::text(0, null, "null", pos = 1, cex = 0.75, col = "grey30")
  }
  # The best model of each size, joined in size order: where one more
  # variable stops paying.
  graphics::lines(view$best$at, view$best$value, col = "#1b6ca8", lwd = 2)
  if (nrow(leaders)) {
    # a coloured ring per labelled model, wider by rank, its name under the
    # plot in the same colour: rings of neighbours never hide each other
    colours <- grDevices::hcl.colors(max(3, nrow(leaders)), "Dark 3")[seq_len(nrow(leaders))]
    graphics::points(leaders$at, leaders$value, pch = 1, lwd = 2, col = colours,
                     cex = 1.6 + 0.9 * (seq_len(nrow(leaders)) - 1))
    names <- paste0(seq_len(nrow(leaders)), ". ", leaders$variables, fit_marks(leaders))
    room <- graphics::par("din")[1] - 0.3
    graphics::mtext(fitted_text(names, room, 0.75), side = 1, line = 3.2 + seq_along(names) - 1,
                    adj = 0, cex = 0.75, col = colours,
                    at = graphics::grconvertX(0.15, "inches", "user"))
  }
  # Above the plotting region: no corner of it is sure to be free of points.
  legend <- data.frame(
    text = c("kept", "not kept", "refined", "best per size", "alpha-quantile"),
    pch = c(19, 1, 17, NA, NA), lty = c(NA, NA, NA, 1, 2), lwd = c(NA, NA, NA, 2, 1),
    col = c("#1b6ca8", "grey55", "#1b6ca8", "#1b6ca8", "#c0392b"))
  legend <- legend[c(TRUE, TRUE, refined, TRUE, length(thresholds) > 0), ]
  graphics::legend("bottom", inset = c(0, 1), xpd = TRUE, horiz = TRUE, bty = "n",
                   legend = legend$text, pch = legend$pch, lty = legend$lty, lwd = legend$lwd,
                   col = legend$col, cex = 0.8)
}

plot_importance <- function(x, prior = NULL, ...) {
  importance <- variable_importance(x, prior = prior)
  if (nrow(importance) == 0) return(plot_nothing("No variable was kept"))
  criterion <- attr(importance, "criterion")
  xlab <- if (is.null(prior)) {
    sprintf("Sum of the %s weights of the models holding the variable", weight_name(criterion))
  } else {
    sprintf("Inclusion probability by %s, %s prior", criterion, attr(importance, "prior"))
  }
  horizontal_bars(importance$importance, importance$variable, "Variable importance", xlab, ...)
}

# Bars of `values` (each in [0, 1], largest first) named by `labels`, as many
# from the top as the plot has lines for, each name on its own line
# (barplot() would drop names that overlap) and the left margin wide enough
# for the longest; a dashed line at `mark`, if given. The margins are put
# back afterwards.
horizontal_bars <- function(values, labels, title, xlab, mark = NULL, ...) {
  margins <- graphics::par("mar")
  on.exit(graphics::par(mar = margins))
  label_size <- 0.8
  line_height <- graphics::par("csi") * label_size * 1.15
  total <- length(values)
  shown <- min(total, max(1, floor(graphics::par("pin")[2] / line_height)))
  # barplot() draws from the bottom up: the first goes on top.
  bottom_up <- rev(seq_len(shown))
  heights <- stats::setNames(values[bottom_up], labels[bottom_up])
  name_lines <- max(graphics::strwidth(names(heights), units = "inches", cex = label_size)) /
    graphics::par("csi")
  graphics::par(mar = c(margins[1], name_lines + 1.5, margins[3:4]))
  settings <- list(height = heights, horiz = TRUE, las = 1, xlim = c(0, 1),
                   cex.names = label_size, col = "#1b6ca8", xlab = xlab,
                   main = if (shown < total) sprintf("%s (the first %d of %d)", title, shown, total)
                     else title)
  do.call(graphics::barplot, utils::modifyList(settings, list(...)))
  if (!is.null(mark)) graphics::abline(v = mark, lty = 2, col = "#c0392b")
}

# Each text cut (and marked "...") to fit `inches` at size `cex`.
fitted_text <- function(texts, inches, cex) {
  fits <- function(text) graphics::strwidth(text, "inches", cex = cex) <= inches
  vapply(texts, function(text) {
    if (fits(text)) return(text)
    for (kept in seq(nchar(text) - 1, 1)) {
      cut <- paste0(substr(text, 1, kept), "...")
      if (fits(cut)) return(cut)
    }
    "..."
  }, character(1), USE.NAMES = FALSE)
}

# An empty frame that says why there is nothing to draw.
plot_nothing <- function(message) {
  graphics::plot.new()
  graphics::text(0.5, 0.5, message)
}
