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
#'     weights of the fitted models that hold it ([variable_importance()]);
#'     past an exhaustive search, its axis says over what the weights are.}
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
    room <- graphics::par("din")[1] - 0.3
    names <- distinct_cuts(paste0(leaders$variables, fit_marks(leaders)), room, 0.75,
                           paste0(seq_len(nrow(leaders)), ". "))
    graphics::mtext(names, side = 1, line = 3.2 + seq_along(names) - 1,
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
  # (past an exhaustive search, over what the weights are)
  if (!isTRUE(attr(importance, "complete"))) {
    sampler <- refined_of(x)$sampler
    xlab <- paste0(xlab, "\n", if (is.null(sampler) || anyNA(sampler$error)) {
      "over the models the search fitted only"
    } else sprintf("estimated over the model space by a sampler (Monte Carlo error <= %.3f)",
                   max(sampler$error)))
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

# Each text cut (and marked "...") to fit `inches` at size `cex`: at its
# end, or with `keep_end` in its middle, half of what is kept from each end.
fitted_text <- function(texts, inches, cex, keep_end = FALSE) {
  fits <- function(text) graphics::strwidth(text, "inches", cex = cex) <= inches
  cut_to <- function(text, kept) {
    if (!keep_end) return(paste0(substr(text, 1, kept), "..."))
    tail <- kept %/% 2
    paste0(substr(text, 1, kept - tail), "...", substr(text, nchar(text) - tail + 1, nchar(text)))
  }
  vapply(texts, function(text) {
    if (fits(text)) return(text)
    for (kept in seq(nchar(text) - 1, 1)) {
      cut <- cut_to(text, kept)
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

#' The best models at a glance
#'
#' `image()` of a search draws its best models (rows, the best on top)
#' against the variables they hold (columns, the most important first), as
#' the image of BAS and MuMIn's plot of a model selection table do: each
#' cell coloured by the sign of the variable's coefficient in that model,
#' grey where its coefficients have no one sign (a factor's, a multinomial
#' model's, or those of a fitting function, which the search does not
#' keep), and blank where the model lacks it. On the right, each model's
#' weight, or the weights summed down to it.
#'
#' @param x A result of [tekrin()].
#' @param top How many of the best models to draw: a whole number of at
#'   least 1 (20 by default; all when fewer were ranked).
#' @param by What the right-hand axis reads: `"weight"` (the default), each
#'   model's weight, or `"cumulative"`, the weights summed from the best.
#' @inheritParams models
#' @param ... Further graphical parameters for [graphics::image()], such as
#'   `main`; they take the place of the method's own choices.
#' @return `x`, invisibly.
#' @seealso [models()] for the table behind it, [plot.tekrin()] for the
#'   criterion and importance views.
#' @examples
#' births <- MASS::birthwt
#' births$race <- factor(births$race, labels = c("white", "black", "other"))
#' search <- tekrin(low ~ age + lwt + race + smoke + ptl + ht + ui, data = births,
#'                  threads = 1)
#' image(search)
#' image(search, top = 40, by = "cumulative", prior = beta_binomial())
#' @exportS3Method graphics::image
image.tekrin <- function(x, top = 20, by = c("weight", "cumulative"), criterion = NULL,
                         gamma = NULL, prior = NULL, ...) {
  top <- check_whole(top, "top", lower = 1, what = "a whole number of at least 1")
  by <- match.arg(by)
  table <- models(x, criterion, gamma, prior)
  table <- utils::head(table[!is.na(table$delta), ], top)
  signs <- model_signs(x, table)
  held <- colSums(is.na(signs) | signs != 0) > 0
  if (!any(held)) {
    plot_nothing("The best models hold no candidate variable")
    return(invisible(x))
  }
  importance <- variable_importance(x, criterion, gamma, prior)
  shown <- intersect(importance$variable, colnames(signs)[held])
  signs <- signs[, shown, drop = FALSE]
  side <- if (by == "weight") table$weight else cumsum(table$weight)
  draw_model_image(signs, side, by, attr(table, "criterion"), ...)
  invisible(x)
}

# Each model of `table` (rows of models()) against every variable: 1 or -1
# for the sign of its one coefficient, NA where its coefficients have no one
# sign, 0 where the model lacks it.
model_signs <- function(x, table) {
  labels <- variable_labels(x)
  members <- variable_members(x)
  forced <- length(forced_columns(x))
  single <- lengths(members) == 1 & parameter_blocks(x) == 1
  signs <- matrix(0, nrow(table), length(labels), dimnames = list(NULL, labels))
  for (i in seq_len(nrow(table))) {
    d <- table$dimension[i]
    if (d == 0) next
    variables <- model_variables(x, d, table$row[i], table$refined[i])
    beta <- record_of(x, table$refined[i])$lst_estimated_beta[[d]][table$row[i], ]
    # a variable's first coefficient: after the intercept, the forced
    # columns and the columns of the variables before it
    at <- 1 + forced + cumsum(c(0, lengths(members[variables])))[seq_along(variables)] + 1
    signs[i, variables] <- ifelse(single[variables], sign(beta[at]), NA)
  }
  signs
}

# The image of `signs` (models x variables, see model_signs()) with
# `side` (a weight per model) on the right, sized to its labels.
draw_model_image <- function(signs, side, by, criterion, ...) {
  models <- nrow(signs)
  variables <- ncol(signs)
  saved <- graphics::par(c("mar", "mgp"))
  on.exit(graphics::par(saved))
  label_size <- if (variables > 40) 0.6 else 0.8
  names <- distinct_cuts(colnames(signs), 0.35 * graphics::par("din")[2], label_size)
  name_lines <- max(graphics::strwidth(names, "inches", cex = label_size)) / graphics::par("csi")
  graphics::par(mar = c(name_lines * label_size / 0.8 + 1.5, 3.5, 4.5, 4.2), mgp = c(2.2, 0.5, 0))
  # 2: positive, 1: negative, 3: held with no one sign, 0: absent
  codes <- ifelse(is.na(signs), 3, ifelse(signs > 0, 2, ifelse(signs < 0, 1, 0)))
  colours <- c("grey96", "#0072B2", "#D55E00", "grey55")
  settings <- list(x = seq_len(variables), y = seq_len(models),
                   z = t(codes[rev(seq_len(models)), , drop = FALSE]),
                   col = colours, breaks = c(-0.5, 0.5, 1.5, 2.5, 3.5), axes = FALSE,
                   xlab = "", ylab = "Model (best on top)",
                   main = sprintf("The %s best models by %s", format_count(models), criterion))
  settings <- utils::modifyList(settings, list(...))
  # the title above the legend, which sits on the plotting region
  main <- settings$main
  settings$main <- NULL
  do.call(graphics::image, settings)
  graphics::title(main = main, line = 2.8)
  # cell borders, so that neighbouring cells of one colour stay apart
  graphics::abline(v = seq_len(variables + 1) - 0.5, h = seq_len(models + 1) - 0.5,
                   col = "white", lwd = if (models > 60) 0.5 else 1)
  graphics::box(col = "grey70")
  graphics::axis(1, at = seq_len(variables), labels = names, las = 2, cex.axis = label_size,
                 tick = FALSE)
  # as many row labels as there are lines for
  rows <- rev(seq_len(models))
  every <- max(1, ceiling(models * graphics::par("csi") * 0.75 / graphics::par("pin")[2]))
  labelled <- seq(1, models, by = every)
  graphics::axis(2, at = rows[labelled], labels = labelled, las = 1, cex.axis = 0.75, tick = FALSE)
  graphics::axis(4, at = rows[labelled], labels = format(round(side[labelled], 3), nsmall = 3),
                 las = 1, cex.axis = 0.75, tick = FALSE)
  graphics::mtext(if (by == "weight") "Weight" else "Cumulative weight", side = 4, line = 3.2)
  top <- graphics::grconvertY(graphics::grconvertY(graphics::par("usr")[4], "user", "inches") +
                                0.05, "inches", "user")
  graphics::legend(mean(graphics::par("usr")[1:2]), top, xjust = 0.5, yjust = 0, xpd = TRUE,
                   horiz = TRUE, bty = "n",
                   legend = c("positive", "negative", "in the model", "not in it"),
                   fill = colours[c(3, 2, 4, 1)], border = "grey70", cex = 0.8)
}

# Each text, after its `prefix` (a rank, "1. "), cut to fit `inches` at
# size `cex`, no two texts cut alike: cut at the end, or where that would
# make two alike, in the middle, which keeps both ends.
distinct_cuts <- function(texts, inches, cex, prefix = "") {
  full <- paste0(prefix, texts)
  cut <- fitted_text(full, inches, cex)
  body <- substring(cut, nchar(prefix) + 1)
  alike <- cut != full & (duplicated(body) | duplicated(body, fromLast = TRUE))
  if (any(alike)) cut[alike] <- fitted_text(full[alike], inches, cex, keep_end = TRUE)
  cut
}
