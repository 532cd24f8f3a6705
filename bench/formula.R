# The formula path against the matrix path on wide problems: seconds for
# tekrin() through a formula of p terms and through the same columns as a
# matrix, then get_model(), predict() and cross_validate() of the formula
# search. Run from the project root:
#   Rscript bench/formula.R
library(tekrin)
options(width = 120)
seconds <- function(expr) system.time(expr)[["elapsed"]]
rows <- lapply(c(1000, 2000, 5000), function(p) {
  set.seed(1)
  n <- 300
  X <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
  y <- rbinom(n, 1, plogis(X[, 1] - X[, 2]))
  frame <- data.frame(y = y, X)
  formula <- reformulate(colnames(X), "y")
  matrix_s <- seconds(tekrin(X, y))
  formula_s <- seconds(search <- tekrin(formula, data = frame))
  data.frame(terms = p, matrix = matrix_s, formula = formula_s,
             get_model = seconds(get_model(search)),
             predict = seconds(predict(search, newdata = frame[1:5, ])),
             cross_validate = seconds(cross_validate(search, folds = 5)))
})
print(do.call(rbind, rows), row.names = FALSE)
