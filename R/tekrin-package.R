#' tekrin: quantile-guided search for small generalised linear models
#'
#' [tekrin()] looks for small sets of explanatory variables that give good
#' generalised linear models. It fits every one-variable model, keeps those
#' whose AIC is at or below the `alpha`-quantile of their dimension, and
#' grows the kept models one variable per dimension up to `p_max`, keeping
#' the best of each dimension the same way.
#'
#' @section A search, step by step:
#' 1. Search: `search <- tekrin(y ~ ., data = mydata, family = binomial)` with
#'    a formula, as for [stats::glm()] (factors, `poly()`, splines and
#'    interactions enter as one variable each), or `tekrin(X, y)` with a
#'    matrix of candidates. `alpha` sets how many models each dimension
#'    keeps, `p_max` the largest model.
#' 2. Read it: `print(search)` names the best model beside the null model
#'    and sums up each dimension; [models()] ranks every fitted model with
#'    its AIC, delta and Akaike weight; [variable_importance()] weighs each
#'    variable by the support of the models that hold it; `summary()` shows
#'    the kept models with their coefficients; `plot()` draws both views.
#' 3. Use the models: [get_model()] returns a kept model as a [stats::glm()]
#'    fit, for `summary()`, `confint()`, `anova()` and `predict()`; `coef()`
#'    and `predict()` work on the search itself.
#' 4. Refine: `update(search, alpha = 0.2)` reruns it with other settings.
#'
#' The vignette "Choosing alpha and p_max, and reading a search" walks
#' through these steps on real data: `vignette("tekrin", package = "tekrin")`.
#'
#' Models are fitted by the package's own multi-threaded engine for R's
#' binomial, poisson, gaussian, Gamma and inverse.gaussian families, and by
#' [fastglm::fastglm()] otherwise, when the fastglm package is installed
#' (see [tekrin()]).
#'
#' @name tekrin-package
#' @aliases tekrin-package
#' @docType package
#' @useDynLib tekrin, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom stats binomial formula nobs family getCall coef predict
"_PACKAGE"
