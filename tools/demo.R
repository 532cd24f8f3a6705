# What tekrin does, on real data: first a search with no tuning (the
# settings tekrin chooses), its ranked table, weights, importance and the
# chosen model; then posterior probabilities, a rule, and a search run
# exactly as asked among 150 simulated candidates.
library(tekrin)
options(width = 90)
section <- function(title) cat(sprintf("\n== %s ==\n\n", title))

section("Low birth weight (MASS::birthwt): a search with no tuning")
births <- MASS::birthwt
births$race <- factor(births$race, labels = c("white", "black", "other"))
search <- tekrin(low ~ age + lwt + race + smoke + ptl + ht + ui + ftv, data = births)
print(search)

cat("\nThe ranked table, best first (every model of the eight candidates, the null model too):\n")
print(head(models(search)[, c("variables", "df", "AIC", "BIC", "delta", "weight")], 8),
      digits = 4)
cat("\nThe 95 % confidence set:", nrow(models(search, set = 0.95)), "models\n")
cat("\nVariable importance (summed weights):\n")
print(variable_importance(search), digits = 3)
cat("\nThe chosen model, refitted by glm():\n")
print(summary(get_model(search)))

section("The same search read as posterior probabilities (BIC, beta-binomial prior)")
print(models(search, prior = beta_binomial(), occam = 20)[
  , c("variables", "BIC", "prior", "weight")], digits = 3)
print(variable_importance(search, prior = beta_binomial()), digits = 3)
print(summary(model_average(search, prior = beta_binomial())), digits = 3)

section("Boston housing: ten variables and their 45 interactions, by AIC, beside stepAIC")
boston <- tekrin(medv ~ (crim + zn + indus + nox + rm + age + dis + tax + ptratio + lstat)^2,
                 data = MASS::Boston, family = gaussian(), criterion = "AIC")
print(boston)
full <- glm(medv ~ (crim + zn + indus + nox + rm + age + dis + tax + ptratio + lstat)^2,
            data = MASS::Boston)
cat(sprintf("\nstepAIC() both ways from the model of every term: AIC %.2f\n",
            AIC(MASS::stepAIC(full, trace = 0))))

section("Simulated: 1,000 observations, 150 candidates, true model x7 + x42 + x101")
source(file.path("tools", "simulated-problem.R"))
simulated <- simulated_problem()
elapsed <- system.time(chosen <- tekrin(simulated$X, simulated$y))
print(chosen)
cat(sprintf("\n%d models fitted in %.2f s by the %s engine, with no tuning\n",
            nrow(models(chosen)) - 1L, elapsed[["elapsed"]], chosen$settings$engine))
cat("\nThe same problem searched exactly as asked: alpha = 0.05, p_max = 4\n\n")
print(tekrin(simulated$X, simulated$y, p_max = 4, alpha = 0.05, verbose = TRUE))
