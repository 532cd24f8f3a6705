/*
 * Turns the R lists and vectors that describe a search into the C++ structures it runs on,
 * stopping with a `tekrin_bad_input` error where a checked input breaks its rules. `plan_of()`
 * builds the search settings, passing its criteria and variable rules through their own readers.
 * The three problem builders take the design matrix, the column-to-variable map and the response
 * data for one kind of model each. They share `columns_of()` for the map and `numeric_field()` for
 * vectors that must match the rows of `X`. Derived values are computed last, from fields already
 * filled in.
 */
#include "plan.h"

#include <cmath>
#include <string>

#include "fit/native_fitter.h"

using tkr::Criterion;
using tkr::CriterionKind;

// Counts the design columns of each variable, so the result has one entry per variable and its sum
// is `p`. Here `p` counts columns of `X`; in the rule readers below it counts variables. The
// columns of one variable need not stand side by side.
std::vector<std::size_t> variable_sizes_of(const Rcpp::IntegerVector& groups, std::size_t p) {
  if (static_cast<std::size_t>(groups.size()) != p) {
    stop_tekrin("tekrin_bad_input", "`groups` must assign every column of `X` to a variable");
  }
  std::vector<std::size_t> sizes;
  for (const int group : groups) {
    // A variable number past the columns cannot be numbered without gaps.
    if (group == NA_INTEGER || group < 0 || static_cast<std::size_t>(group) >= p) {
      stop_tekrin("tekrin_bad_input",
                  "`groups` must hold variable numbers from 0 to one less than the columns of `X`");
    }
    // Growing the vector fills skipped numbers with 0, and a 0 still there after the loop is a
    // gap. With groups 0, 2, 2 the sizes end as 1, 0, 2, and the search for a zero below refuses
    // them.
    if (static_cast<std::size_t>(group) >= sizes.size()) sizes.resize(group + 1);
    ++sizes[group];
  }
  if (std::find(sizes.begin(), sizes.end(), 0) != sizes.end()) {
    stop_tekrin("tekrin_bad_input", "`groups` must number the variables from 0 without gaps");
  }
  return sizes;
}

// `largest` is the biggest model size to prepare for, and only EBIC uses it. The numeric entries
// are read whatever the kind, so `parts` must hold all of them even where the criterion has no use
// for one.
Criterion criterion_of(const Rcpp::List& parts, double largest) {
  Criterion criterion;
  const std::string kind = Rcpp::as<std::string>(parts["kind"]);
  if (kind == "AIC") {
    criterion.kind = CriterionKind::aic;
  } else if (kind == "BIC") {
    criterion.kind = CriterionKind::bic;
  } else if (kind == "EBIC") {
    criterion.kind = CriterionKind::ebic;
  } else if (kind == "QAIC") {
    criterion.kind = CriterionKind::qaic;
  } else if (kind == "AICc") {
    criterion.kind = CriterionKind::aicc;
  } else if (kind == "QAICc") {
    criterion.kind = CriterionKind::qaicc;
  } else {
    stop_tekrin("tekrin_bad_input",
                "`criterion` must be \"AIC\", \"AICc\", \"BIC\", \"EBIC\", \"QAIC\" or \"QAICc\"");
  }
  criterion.n = Rcpp::as<double>(parts["nobs"]);
  criterion.log_n = std::log(criterion.n);
  criterion.extra = Rcpp::as<double>(parts["extra"]);
  criterion.gamma = Rcpp::as<double>(parts["gamma"]);
  criterion.p = Rcpp::as<double>(parts["p"]);
  criterion.chat = Rcpp::as<double>(parts["chat"]);
  if (criterion.kind == CriterionKind::ebic) {
    // R's own lchoose(), so that the search and R's tables agree to the last digit
    const double sizes = std::min(criterion.p, std::max(largest, 0.0)) + 1;
    // Entry k is the log of the number of ways to choose k out of `p`, so the table is indexed
    // directly by size, from 0. With `p` = 10 and `largest` = 3 it holds four entries, the logs of
    // 1, 10, 45 and 120. A negative `largest` still leaves the entry for size 0.
    for (double k = 0; k < sizes; ++k) criterion.log_choose.push_back(R::lchoose(criterion.p, k));
  }
  return criterion;
}

// Reads one list of related variables per variable; `name` serves only the error messages. NULL
// gives an empty outer vector, not `p` empty ones, so a caller must test for that before indexing
// by variable. Repeated entries are kept, and a relation given for one variable is not mirrored
// onto the other.
std::vector<std::vector<int>> variable_rules(SEXP rules_object, std::size_t p,
                                             const std::string& name) {
  if (Rf_isNull(rules_object)) return {};
  const Rcpp::List rules(rules_object);
  if (static_cast<std::size_t>(rules.size()) != p) {
    stop_tekrin("tekrin_bad_input", "`" + name + "` must hold one vector per variable");
  }
  std::vector<std::vector<int>> of_variable(p);
  for (std::size_t v = 0; v < p; ++v) {
    const Rcpp::IntegerVector of(static_cast<SEXP>(rules[v]));
    for (const int other : of) {
      if (other == NA_INTEGER || other < 0 || static_cast<std::size_t>(other) >= p ||
          static_cast<std::size_t>(other) == v) {
        stop_tekrin("tekrin_bad_input", "`" + name + "` must name other variables, numbered from 0");
      }
      of_variable[v].push_back(other);
    }
  }
  return of_variable;
}

namespace {

// NULL gives a default rule. Otherwise each step must lie between `ModelRule::never` and p - 1;
// how the steps combine is taken as given.
tkr::ModelRule rule_of(SEXP steps_object, std::size_t p) {
  tkr::ModelRule rule;
  if (Rf_isNull(steps_object)) return rule;
  rule.steps = Rcpp::as<std::vector<int>>(steps_object);
  for (const int step : rule.steps) {
    if (step < tkr::ModelRule::never || step >= static_cast<int>(p)) {
      stop_tekrin("tekrin_bad_input", "`rule` must hold the steps of a compiled rule");
    }
  }
  return rule;
}

}  // namespace

// `p` is the number of variables, which sizes the margins and exclusions and bounds the rule's
// steps. Settings are copied as they come, apart from those rules and the last check, which looks
// at several fields together and so has to wait until they are set.
tkr::SearchPlan plan_of(const Rcpp::List& plan, std::size_t p, std::size_t forced) {
  tkr::SearchPlan out;
  out.p_max = Rcpp::as<int>(plan["p_max"]);
  out.alpha = Rcpp::as<double>(plan["alpha"]);
  out.verbose = Rcpp::as<bool>(plan["verbose"]);
  out.seed = Rcpp::as<int>(plan["seed"]);
  out.max_models = Rcpp::as<double>(plan["max_models"]);
  out.rules.margins = variable_rules(plan["margins"], p, "margins");
  out.rules.exclusions = variable_rules(plan["exclusions"], p, "exclusions");
  out.rules.rule = rule_of(plan["rule"], p);
  // Both criteria get the size limit, so an EBIC table reaches up to `p_max` variables or all of
  // them, whichever is fewer.
  const double largest = out.p_max;
  if (!Rf_isNull(plan["selection"])) {
    out.has_selection = true;
    out.selection = criterion_of(plan["selection"], largest);
  }
  if (!Rf_isNull(plan["ranking"])) {
    out.has_ranking = true;
    out.ranking = criterion_of(plan["ranking"], largest);
  }
  out.patience = Rcpp::as<int>(plan["patience"]);
  out.warm_starts = Rcpp::as<bool>(plan["warm_starts"]);
  out.forced = forced;
  out.blocks = static_cast<std::size_t>(Rcpp::as<int>(plan["blocks"]));
  out.prune = Rcpp::as<bool>(plan["prune"]);
  out.kept_as_first = Rcpp::as<bool>(plan["kept_as_first"]);
  out.every_allowed_model = Rcpp::as<bool>(plan["every_allowed_model"]);
  if (!Rf_isNull(plan["first_start"])) {
    out.first_start = Rcpp::as<std::vector<double>>(plan["first_start"]);
  }
  // Read even when `prune` is false, so the plan must always carry this list. The `sampler` list,
  // by contrast, is touched only when `sample` is true.
  const Rcpp::List pruning = plan["pruning"];
  out.pruning.keep_room = Rcpp::as<double>(pruning["keep_room"]);
  out.pruning.always_fitted = Rcpp::as<double>(pruning["always_fitted"]);
  out.pruning.score_room = Rcpp::as<double>(pruning["score_room"]);
  out.pruning.moves_always_fitted = Rcpp::as<double>(pruning["moves_always_fitted"]);
  out.pruning.moves_most = Rcpp::as<double>(pruning["moves_most"]);
  out.pruning.removals_most = Rcpp::as<double>(pruning["removals_most"]);
  out.refine = Rcpp::as<bool>(plan["refine"]);
  out.refine_steps = Rcpp::as<int>(plan["refine_steps"]);
  out.refine_from_full = Rcpp::as<bool>(plan["refine_from_full"]);
  out.refine_from_dimensions = Rcpp::as<std::vector<int>>(plan["refine_from_dimensions"]);
  out.prune_moves = Rcpp::as<bool>(plan["prune_moves"]);
  out.refine_work = Rcpp::as<double>(plan["refine_work"]);
  out.row_cost = Rcpp::as<double>(plan["row_cost"]);
  out.sample = Rcpp::as<bool>(plan["sample"]);
  if (out.sample) {
    const Rcpp::List sampler = plan["sampler"];
    out.sample_chains = Rcpp::as<int>(sampler["chains"]);
    out.sample_tolerance = Rcpp::as<double>(sampler["tolerance"]);
    out.sample_least_work = Rcpp::as<double>(sampler["least_work"]);
    out.sample_work_share = Rcpp::as<double>(sampler["work_share"]);
    out.sample_steps_least = Rcpp::as<double>(sampler["steps_least"]);
    out.sample_steps_most = Rcpp::as<double>(sampler["steps_most"]);
    out.null_aic = Rcpp::as<double>(sampler["null_aic"]);
    out.null_rank = Rcpp::as<double>(sampler["null_rank"]);
  }
  // What the search cannot do without, whoever built the plan.
  if ((out.patience > 0 || out.refine) && !out.has_ranking) {
    // A selection criterion alone does not satisfy this: patience above 0 or refinement needs
    // `ranking` to be given.
    stop_tekrin("tekrin_bad_input", "a stopping rule and the refinement need the criterion they follow");
  }
  return out;
}

namespace {

// The length check matters because the fitting loops walk these vectors through raw pointers for
// `n` rows, with no bounds check of their own.
arma::vec numeric_field(const Rcpp::List& problem, const char* name, arma::uword n) {
  const arma::vec values = Rcpp::as<arma::vec>(problem[name]);
  if (values.n_elem != n) {
    stop_tekrin("tekrin_bad_input", std::string("`") + name + "` must have one value per row of `X`");
  }
  return values;
}

std::vector<double> doubles(const Rcpp::List& problem, const char* name, std::size_t n) {
  return arma::conv_to<std::vector<double>>::from(numeric_field(problem, name, n));
}

// Each variable's design columns, from the 0-based variable of each column.
std::vector<std::vector<arma::uword>> columns_of(const Rcpp::IntegerVector& groups, std::size_t p) {
  // This call also validates `groups`, which is what keeps `groups[c]` a valid index below. Groups
  // 0, 1, 1, 0 give columns 0 and 3 to variable 0, and 1 and 2 to variable 1, in ascending order.
  const std::vector<std::size_t> sizes = variable_sizes_of(groups, p);
  std::vector<std::vector<arma::uword>> columns(sizes.size());
  for (std::size_t c = 0; c < p; ++c) columns[groups[c]].push_back(c);
  return columns;
}

}  // namespace

tkr::NativeProblem native_problem(const arma::mat& X, const Rcpp::IntegerVector& groups,
                                     const Rcpp::List& problem) {
  tkr::NativeProblem native{X};
  native.n = X.n_rows;
  native.variable_columns = columns_of(groups, X.n_cols);
  native.y = numeric_field(problem, "y", native.n);
  native.weights = numeric_field(problem, "weights", native.n);
  native.offset = numeric_field(problem, "offset", native.n);
  native.y_less_offset = native.y - native.offset;
  native.eta_start = numeric_field(problem, "eta_start", native.n);
  native.mu_start = numeric_field(problem, "mu_start", native.n);
  const Rcpp::List family = problem["family"];
  native.family = tkr::native_family(Rcpp::as<std::string>(family["family"]),
                                        Rcpp::as<std::string>(family["link"]));
  // Rows of zero weight do not count as observations, and the residual degrees of freedom start
  // from this number: 100 rows with 3 zero weights and a fit of rank 4 leave 93.
  native.observations = arma::accu(native.weights > 0);
  native.unit_weights = arma::all(native.weights == 1);
  native.aic_terms = tkr::aic_terms(native.family, native.y, native.weights,
                                       numeric_field(problem, "binomial_n", native.n));
  // A start fitting worse than the null model is no start; without the null
  // model's deviance, glm()'s own start is the yardstick.
  const Rcpp::List null = problem["null"];
  const double null_deviance = Rcpp::as<double>(null["deviance"]);
  // `fit_general()` keeps given coefficients only if their deviance is at most this. The small
  // relative slack lets a start that ties with the null model pass despite rounding: a null
  // deviance of 200 gives a limit of 200.000002. The fallback reads the family, `y`, `mu_start`
  // and weights, so they must be set before it.
  native.start_deviance =
      std::isfinite(null_deviance)
          ? null_deviance * (1 + 1e-8)
          : tkr::deviance(native.family, native.y.memptr(), native.mu_start.memptr(),
                             native.weights.memptr(), native.n);
  native.tol = Rcpp::as<double>(problem["tol"]);
  native.maxit = Rcpp::as<int>(problem["maxit"]);
  return native;
}

std::string family_of(const Rcpp::List& problem) {
  const Rcpp::List family = problem["family"];
  return Rcpp::as<std::string>(family["family"]);
}

tkr::CoxProblem cox_problem(const arma::mat& X, const Rcpp::IntegerVector& groups,
                            const Rcpp::List& problem) {
  tkr::CoxProblem cox{X};
  cox.n = X.n_rows;
  cox.variable_columns = columns_of(groups, X.n_cols);
  cox.stop = doubles(problem, "stop", cox.n);
  // Without start times `cox.start` stays as constructed, while a given vector must cover every
  // row.
  if (!Rf_isNull(problem["start"])) cox.start = doubles(problem, "start", cox.n);
  const std::vector<double> status = doubles(problem, "status", cox.n);
  cox.status.assign(status.begin(), status.end());
  cox.weights = doubles(problem, "weights", cox.n);
  cox.offset = doubles(problem, "offset", cox.n);
  const Rcpp::List family = problem["family"];
  // Any other name for the ties turns this off without an error.
  cox.efron = Rcpp::as<std::string>(family["ties"]) == "efron";
  const std::vector<double> strata = doubles(problem, "strata", cox.n);
  // Comes last because it works on the filled problem; the strata are handed over here as
  // integers.
  tkr::prepare_cox(cox, std::vector<int>(strata.begin(), strata.end()));
  return cox;
}

tkr::MultinomialProblem multinomial_problem(const arma::mat& X, const Rcpp::IntegerVector& groups,
                                            const Rcpp::List& problem) {
  tkr::MultinomialProblem multinomial{X};
  multinomial.n = X.n_rows;
  multinomial.variable_columns = columns_of(groups, X.n_cols);
  const std::vector<double> levels = doubles(problem, "y", multinomial.n);
  multinomial.y.assign(levels.begin(), levels.end());
  multinomial.levels = Rcpp::as<int>(problem["levels"]);
  // With `levels` = 3 the accepted values are 0, 1 and 2. A level that no row takes is not
  // refused.
  for (const int level : multinomial.y) {
    if (level < 0 || level >= multinomial.levels) {
      stop_tekrin("tekrin_bad_input", "`y` must hold levels from 0 to one less than `levels`");
    }
  }
  multinomial.weights = doubles(problem, "weights", multinomial.n);
  return multinomial;
}
