# Two real searches: diabetes in Pima women (MASS), and a simulated sparse
# logistic problem with 150 candidate variables of which three matter.
library(tekrin)

cat("== Pima Indians diabetes: which measurements predict diabetes? ==\n\n")
pima <- rbind(MASS::Pima.tr, MASS::Pima.te)
X <- as.matrix(pima[, c("npreg", "glu", "bp", "skin", "bmi", "ped", "age")])
y <- as.numeric(pima$type == "Yes")
pima_search <- tekrin(X, y, p_max = 4, alpha = 0.5)
print(pima_search)
cat("\n")
print(summary(pima_search), top = 3)

cat("\n== Simulated: 1,000 observations, 150 candidates, true model x7 + x42 + x101 ==\n\n")
source(file.path("tools", "simulated-problem.R"))
simulated <- simulated_problem()
elapsed <- system.time(search <- tekrin(simulated$X, simulated$y, p_max = 4, alpha = 0.05,
                                        verbose = TRUE))
cat("\n")
print(search)
cat(sprintf("\n%d models fitted in %.1f s\n", sum(vapply(search$lst_AIC, nrow, integer(1))),
            elapsed[["elapsed"]]))
