# Real searches: low birth weight (MASS) through the formula interface, with
# race as a factor; diabetes in Pima women; and a simulated sparse logistic
# problem with 150 candidate variables of which three matter.
library(tekrin)

cat("== Low birth weight: which risk factors go together? ==\n\n")
births <- MASS::birthwt
births$race <- factor(births$race, labels = c("white", "black", "other"))
births_search <- tekrin(low ~ age + lwt + race + smoke + ptl + ht + ui + ftv, data = births,
                        p_max = 4, alpha = 0.6)
print(births_search)
cat("\nThe best kept model, refitted by glm():\n")
print(summary(get_model(births_search)))

cat("\n== Pima Indians diabetes: which measurements predict diabetes? ==\n\n")
pima <- rbind(MASS::Pima.tr, MASS::Pima.te)
pima_search <- tekrin(type ~ npreg + glu + bp + skin + bmi + ped + age, data = pima,
                      p_max = 4, alpha = 0.5)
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
cat(sprintf("\n%d models fitted in %.2f s by the %s engine\n",
            sum(vapply(search$lst_AIC, nrow, integer(1))), elapsed[["elapsed"]],
            search$settings$engine))
