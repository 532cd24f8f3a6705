# Two real searches: diabetes in Pima women (MASS), and a simulated sparse
# logistic problem with 150 candidate variables of which three matter.
library(tekrin)

cat("== Pima Indians diabetes: which measurements predict diabetes? ==\n\n")
pima <- rbind(MASS::Pima.tr, MASS::Pima.te)
X <- as.matrix(pima[, c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")])
y <- as.numeric(pima$type == "Yes")
print(tekrin(X, y, p_max = 4, alpha = 0.5))

cat("\n== Simulated: 1,000 observations, 150 candidates, true model x7 + x42 + x101 ==\n\n")
set.seed(2026)
n <- 1000
p <- 150
X <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
eta <- -0.5 + 1.2 * X[, 7] - 1.0 * X[, 42] + 0.8 * X[, 101]
y <- rbinom(n, 1, plogis(eta))
elapsed <- system.time(search <- tekrin(X, y, p_max = 4, alpha = 0.05, verbose = TRUE))
cat("\n")
print(search)
cat(sprintf("\n%d models fitted in %.1f s\n", sum(vapply(search$lst_AIC, nrow, integer(1))),
            elapsed[["elapsed"]]))
