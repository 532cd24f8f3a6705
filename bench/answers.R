# The best model with no tuning, on everyday data: tekrin() given only the
# formula, data, family and criterion, against MASS::stepAIC() in both
# directions from the full model and from the null model, and against every
# model fitted by glm() (where there are few enough to fit them all; with
# interactions, every model that keeps each beside its margins). For AIC and
# for BIC, the best model's criterion and the time each took. Run from the
# project root:
#   Rscript bench/answers.R
library(tekrin)
options(width = 120)

boston_pairs <- medv ~ (crim + zn + indus + nox + rm + age + dis + tax + ptratio + lstat)^2
births <- MASS::birthwt
births$race <- factor(births$race, labels = c("white", "black", "other"))
ships <- subset(MASS::ships, service > 0)
ships$year <- factor(ships$year)
ships$period <- factor(ships$period)
biopsy <- na.omit(MASS::biopsy)[, -1]
biopsy$class <- as.numeric(biopsy$class == "malignant")
# recurrence in the colon cancer trial, differ and extent factors: 115 columns
# with every pair
colon_vars <- c("rx", "sex", "age", "obstruct", "perfor", "adhere", "nodes", "differ", "extent",
                "surg", "node4")
colon <- survival::colon[survival::colon$etype == 2, ]
colon$differ <- factor(colon$differ)
colon$extent <- factor(colon$extent)
colon <- colon[complete.cases(colon[c("status", colon_vars)]), ]
colon_pairs <- reformulate(sprintf("(%s)^2", paste(colon_vars, collapse = " + ")), "status")
# death in the primary biliary cirrhosis trial: twelve and their pairs, 78 columns
pbc <- na.omit(survival::pbc[c("status", "age", "sex", "ascites", "hepato", "spiders", "edema",
                               "bili", "albumin", "copper", "alk.phos", "ast", "protime")])
pbc$dead <- as.numeric(pbc$status == 2)
pbc_pairs <- dead ~ (age + sex + ascites + hepato + spiders + edema + bili + albumin + copper +
                       alk.phos + ast + protime)^2

problems <- list(
  list(name = "birthwt, race a factor", data = births, family = binomial(),
       formula = low ~ age + lwt + race + smoke + ptl + ht + ui + ftv),
  list(name = "Boston", data = MASS::Boston, family = gaussian(), formula = medv ~ .),
  list(name = "Pima.tr", data = MASS::Pima.tr, family = binomial(), formula = type ~ .),
  list(name = "esoph, cbind()", data = esoph, family = binomial(),
       formula = cbind(ncases, ncontrols) ~ agegp + alcgp + tobgp),
  list(name = "Insurance, offset", data = MASS::Insurance, family = poisson(),
       formula = Claims ~ District + Group + Age + offset(log(Holders))),
  list(name = "UScrime", data = MASS::UScrime, family = gaussian(), formula = y ~ .),
  list(name = "Boston, 10 variables and their 45 interactions", data = MASS::Boston,
       family = gaussian(), formula = boston_pairs, exhaustive = FALSE),
  # factor interactions with empty cells: rank-deficient models
  list(name = "ships, factors and their pairs, offset", data = ships, family = poisson(),
       formula = incidents ~ (type + year + period)^2 + offset(log(service))),
  list(name = "quine, four factors and all their interactions", data = MASS::quine,
       family = poisson(), formula = Days ~ Eth * Sex * Age * Lrn),
  list(name = "birthwt, six and their pairs", data = births, family = binomial(),
       formula = low ~ (age + lwt + race + smoke + ht + ui)^2, exhaustive = FALSE),
  list(name = "attitude, six and their pairs", data = attitude, family = gaussian(),
       formula = rating ~ (complaints + privileges + learning + raises + critical + advance)^2,
       exhaustive = FALSE),
  list(name = "UScrime, nine and their pairs", data = MASS::UScrime, family = gaussian(),
       formula = y ~ (M + So + Ed + Po1 + LF + M.F + Pop + NW + U1)^2, exhaustive = FALSE),
  list(name = "biopsy, nine and their pairs", data = biopsy, family = binomial(),
       formula = class ~ (V1 + V2 + V3 + V4 + V5 + V6 + V7 + V8 + V9)^2, exhaustive = FALSE),
  list(name = "Boston, 11 variables and their pairs (66 columns)", data = MASS::Boston,
       family = gaussian(), exhaustive = FALSE,
       formula = medv ~ (crim + zn + indus + nox + rm + age + dis + rad + tax + ptratio + lstat)^2),
  list(name = "pbc, twelve and their pairs (78 columns)", data = pbc, family = binomial(),
       formula = pbc_pairs, exhaustive = FALSE),
  list(name = "colon, eleven and their pairs (115 columns)", data = colon, family = binomial(),
       formula = colon_pairs, exhaustive = FALSE)
)

seconds <- function(expr) {
  started <- proc.time()[["elapsed"]]
  value <- expr
  list(value = value, seconds = proc.time()[["elapsed"]] - started)
}

# Every model of the formula's terms, the null model included (the offset()
# terms in all of them),
# fitted by glm(): the lowest AIC and BIC.
exhaustive <- function(problem) {
  terms <- terms(problem$formula, data = problem$data)
  labels <- attr(terms, "term.labels")
  offsets <- offsets_of(problem$formula, problem$data)
  # every subset, the empty one (y ~ 1) included, that keeps each
  # interaction beside its margins
  subsets <- unlist(lapply(0:length(labels), function(k) combn(labels, k, simplify = FALSE)),
                    recursive = FALSE)
  factors <- attr(terms, "factors")
  marginal <- vapply(subsets, function(s) {
    all(vapply(s, function(term) {
      inside <- colnames(factors)[colSums(factors[factors[, term] == 0, , drop = FALSE]) == 0 &
                                    colnames(factors) != term]
      all(inside %in% s)
    }, logical(1)))
  }, logical(1))
  subsets <- subsets[marginal]
  scores <- vapply(subsets, function(s) {
    rhs <- c(s, offsets)
    fit <- glm(reformulate(if (length(rhs)) rhs else "1", problem$formula[[2]]), data = problem$data,
               family = problem$family)
    c(AIC(fit), BIC(fit))
  }, numeric(2))
  c(AIC = min(scores[1, ]), BIC = min(scores[2, ]))
}

step_from_full <- function(problem, k) {
  full <- glm(problem$formula, data = problem$data, family = problem$family)
  MASS::stepAIC(full, direction = "both", trace = 0, k = k)
}

# The offset() terms of a formula, as text.
offsets_of <- function(formula, data) {
  terms <- terms(formula, data = data)
  vapply(attr(terms, "offset"), function(i) deparse(attr(terms, "variables")[[i + 1]]),
         character(1))
}

step_from_null <- function(problem, k) {
  null <- glm(reformulate(c("1", offsets_of(problem$formula, problem$data)), problem$formula[[2]]),
              data = problem$data, family = problem$family)
  # the scope's upper formula with its dot expanded, which stepAIC() cannot do
  upper <- formula(terms(problem$formula, data = problem$data))
  MASS::stepAIC(null, scope = list(lower = ~1, upper = upper), direction = "both", trace = 0,
                k = k)
}

rows <- list()
for (problem in problems) {
  message(problem$name)
  full <- glm(problem$formula, data = problem$data, family = problem$family)
  n <- nobs(full)
  brute <- if (isFALSE(problem$exhaustive)) NULL else seconds(exhaustive(problem))
  for (criterion in c("AIC", "BIC")) {
    k <- if (criterion == "AIC") 2 else log(n)
    search <- seconds(tekrin(problem$formula, data = problem$data, family = problem$family,
                             criterion = criterion))
    best <- models(search$value)[1, ]
    value_of <- function(fit) if (criterion == "AIC") AIC(fit) else BIC(fit)
    step <- seconds(step_from_full(problem, k))
    forward <- seconds(step_from_null(problem, k))
    rows[[length(rows) + 1]] <- data.frame(
      data = problem$name, criterion = criterion,
      candidates = length(search$value$variables$labels),
      tekrin = round(best[[criterion]], 2), tekrin_s = round(search$seconds, 2),
      refined = best$refined, stepAIC = round(value_of(step$value), 2),
      stepAIC_s = round(step$seconds, 2), from_null = round(value_of(forward$value), 2),
      from_null_s = round(forward$seconds, 2),
      exhaustive = if (is.null(brute)) NA else round(brute$value[[criterion]], 2),
      exhaustive_s = if (is.null(brute)) NA else round(brute$seconds, 2),
      check.names = FALSE)
  }
}
results <- do.call(rbind, rows)
results$verdict <- ifelse(
  !is.na(results$exhaustive),
  ifelse(abs(results$tekrin - results$exhaustive) < 0.005, "= exhaustive optimum", "MISSED"),
  ifelse(results$tekrin <= pmin(results$stepAIC, results$from_null) + 0.005, "<= stepAIC",
         "ABOVE stepAIC"))
# (a hundredth of a second is the timer's grain)
slower <- results$tekrin_s > results$stepAIC_s + 0.05
results$verdict[slower] <- paste(results$verdict[slower], "(slower than stepAIC)")
cat("== The best model with no tuning: its criterion, and seconds ==\n")
cat("tekrin: formula, data, family and criterion only; stepAIC: both directions from the full\n")
cat("model, from_null: from the null model (k = log(n) for BIC); exhaustive: every model of the\n")
cat("terms (each interaction beside its margins) fitted by glm()\n\n")
print(results, row.names = FALSE)
