#' tekrin: quantile-guided search for small generalised linear models
#'
#' [tekrin()] fits every one-variable GLM, keeps the models whose AIC is at or
#' below an `alpha`-quantile, and grows the kept models one variable per
#' dimension up to `p_max`. Models are fitted with [fastglm::fastglm()].
#'
#' @keywords internal
#' @name tekrin-package
#' @docType package
#' @useDynLib tekrin, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom fastglm fastglm
#' @importFrom stats binomial formula nobs family getCall coef predict
NULL
