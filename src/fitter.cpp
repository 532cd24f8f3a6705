// The outside GLM fitter: `fastglm::fastglm` and its summary, called through
// R's evaluator. Nothing here is cached between calls, so a reloaded fastglm
// or a changed family is always picked up.
//
// One adapter serves both users of fastglm, with its failure mode as a
// parameter: the registered routines store what fastglm returns and stop at
// the first model that fails (its R error passing through unchanged); the
// "fastglm" engine of tekrin() records such a model as not fitted and goes
// on, with aliased coefficients NA as glm() has them.
#include "fastglm_fitter.h"

#include <map>
#include <stdexcept>
#include <string>

#include "native_family.h"
#include "search.h"

GlmFitter resolve_fitter(const arma::vec& y, Rcpp::Nullable<Rcpp::List> family, int method) {
  // Taken from the namespace's own frame: the summary method need not be exported.
  const Rcpp::Environment fastglm = Rcpp::Environment::namespace_env("fastglm");
  const Rcpp::Function fit = fastglm.get("fastglm");
  const Rcpp::Function summarise = fastglm.get("summary.fastglm");
  const Rcpp::Environment stats = Rcpp::Environment::namespace_env("stats");
  const Rcpp::Function binomial = stats.get("binomial");

  // A family that is not a list yet goes through as.list(), once for all fits.
  const Rcpp::List family_list =
      family.isNull() ? Rcpp::List(binomial()) : Rcpp::List(family.get());
  // The response is the same for every model: convert it to its n x 1 matrix once.
  return GlmFitter{fit, summarise, family_list, Rcpp::NumericMatrix(Rcpp::wrap(y)),
                   Rcpp::IntegerVector::create(method)};
}

arma::mat intercept_augmented(const arma::mat& X) {
  arma::mat augmented(X.n_rows, X.n_cols + 1, arma::fill::ones);
  // Fails with Armadillo's range error when X has no columns.
  augmented.cols(1, X.n_cols) = X;
  return augmented;
}

ModelFit fit_model(const GlmFitter& fitter, const arma::mat& augmented,
                   const arma::uvec& columns) {
  // The design matrix is cut straight into the R matrix handed to the fitter,
  // which needs no zero fill first.
  Rcpp::NumericMatrix x(Rcpp::no_init(augmented.n_rows, columns.n_elem));
  arma::mat design(x.begin(), x.nrow(), x.ncol(), false, true);
  design = augmented.cols(columns);

  const Rcpp::List fit = fitter.fit(Rcpp::Named("x") = x, Rcpp::Named("y") = fitter.response,
                                    Rcpp::Named("family") = fitter.family,
                                    Rcpp::Named("method") = fitter.method);
  const Rcpp::List summary = fitter.summarise(fit);
  return ModelFit{fit, summary};
}

// A fit must give a coefficient and a summary row (with its p-value in the
// fourth column) for each design column; fastglm returns fewer when its fit
// collapses (rank 0). `exact` asks for no more than that either. Empty when
// the fit can be used, else what is wrong with it.
std::string fit_shape_problem(const ModelFit& model, const arma::mat& table, arma::uword columns,
                              bool exact) {
  const arma::uword coefficients = Rcpp::as<arma::vec>(model.fit["coefficients"]).n_elem;
  const bool too_few = coefficients < columns || table.n_rows < columns || table.n_cols < 4;
  const bool too_many = exact && (coefficients != columns || table.n_rows != columns);
  if (!too_few && !too_many) return "";
  std::string rank;
  if (model.fit.containsElementNamed("rank")) {
    rank = " (its rank is " + r_number(Rcpp::as<double>(model.fit["rank"])) + ")";
  }
  return "the fitter returned " + std::to_string(coefficients) +
         " coefficients and a summary table of " + std::to_string(table.n_rows) + " x " +
         std::to_string(table.n_cols) + " for " + std::to_string(columns) + " design columns" +
         rank;
}

void check_fit_shape(const ModelFit& model, const arma::mat& table, arma::uword columns,
                     bool exact, const std::string& which) {
  const std::string problem = fit_shape_problem(model, table, columns, exact);
  if (!problem.empty()) stop_tekrin("tekrin_not_fittable", which + " could not be used: " + problem);
}

namespace {

// fastglm's own warnings of these kinds become flags of the model.
const char* const not_converged = "fit_glm: algorithm did not converge";
bool is_boundary_warning(const std::string& message) {
  return message == "fit_glm: fitted probabilities numerically 0 or 1 occurred" ||
         message == "fit_glm: fitted rates numerically 0 occurred";
}

// The messages of a batch: how many models said each, and the first of them.
struct MessageCount {
  int count = 0;  // models that said it (a model that says it twice counts once)
  int row = 0;
  int last = 0;
};

// A call made through the R function `guard(f, ...)`, which returns
// list(value, messages): the value, or the error condition when the call
// failed, with the warnings it raised (muffled).
struct Guarded {
  Rcpp::RObject value;
  Rcpp::CharacterVector messages;
  bool failed() const { return value.inherits("error"); }
  std::string error() const {
    return Rcpp::as<std::string>(Rcpp::List(value)["message"]);
  }
};

Guarded guarded(const Rcpp::List& outcome) {
  return Guarded{outcome["value"], outcome["messages"]};
}

}  // namespace

// The "fastglm" engine on one batch of models: each model's design is the
// intercept and its variables' columns of X (`groups`: the 0-based variable
// of each column), fitted with the problem's response, weights, offset,
// family and method. A model fastglm cannot fit is recorded as not fitted;
// the warnings and errors of the batch come back counted in `messages`
// (those starting like one of `problem$warned`, said already, are left out).
Rcpp::List fastglm_fits(const arma::mat& X, const Rcpp::IntegerVector& groups,
                        Rcpp::List problem, const arma::mat& variables, double width,
                        Rcpp::Function guard, Rcpp::Nullable<Rcpp::Function> progress) {
  const std::vector<arma::uword> sizes = variable_sizes_of(groups, X.n_cols);
  std::vector<std::vector<arma::uword>> columns_of(sizes.size());
  for (arma::uword c = 0; c < X.n_cols; ++c) columns_of[groups[c]].push_back(c);
  const arma::uword m = variables.n_rows;
  if (!(width >= 1 && width < 2147483647.0)) {
    stop_tekrin("tekrin_bad_input", "`width` must be a whole number of at least 1");
  }
  BatchFit batch = empty_batch(m, static_cast<arma::uword>(width));

  const Rcpp::Environment namespace_env = Rcpp::Environment::namespace_env("fastglm");
  const Rcpp::Function fastglm = namespace_env.get("fastglm");
  const Rcpp::Function summarise = namespace_env.get("summary.fastglm");
  const Rcpp::RObject response = problem["response"];
  const Rcpp::RObject family = problem["family"];
  const Rcpp::RObject weights = problem["prior_weights"];
  const Rcpp::RObject offset = problem["offset"];
  const Rcpp::NumericVector case_weights = problem["weights"];
  const Rcpp::NumericVector proportions = problem["y"];
  const Rcpp::IntegerVector maxit = Rcpp::IntegerVector::create(Rcpp::as<int>(problem["maxit"]));
  const std::string family_name = Rcpp::as<std::string>(Rcpp::List(family)["family"]);
  const bool binomial = family_name == "binomial" || family_name == "quasibinomial";
  const Rcpp::IntegerVector method = Rcpp::IntegerVector::create(Rcpp::as<int>(problem["method"]));
  const Rcpp::CharacterVector warned = problem["warned"];
  const auto said_already = [&warned](const std::string& message) {
    for (const Rcpp::String prefix : warned) {
      if (message.compare(0, std::string(prefix).size(), std::string(prefix)) == 0) return true;
    }
    return false;
  };
  std::map<std::string, MessageCount> messages;
  const auto note = [&messages](const std::string& message, arma::uword row) {
    MessageCount& seen = messages[message];
    const int one_based = static_cast<int>(row) + 1;
    if (seen.count > 0 && seen.last == one_based) return;
    if (seen.count++ == 0) seen.row = one_based;
    seen.last = one_based;
  };

  const arma::uword n = X.n_rows;
  int* flags = batch.flags.begin();
  for (arma::uword i = 0; i < m; ++i) {
    std::vector<arma::uword> model_columns;
    for (arma::uword c = 0; c < variables.n_cols; ++c) {
      const double v = variables(i, c);
      if (!(v >= 0 && v < columns_of.size())) {
        stop_tekrin("tekrin_bad_input", "row " + std::to_string(i + 1) + " of `variables` holds " +
                                            r_number(v) + ", which is not a 0-based variable number");
      }
      for (const arma::uword column : columns_of[static_cast<arma::uword>(v)]) {
        model_columns.push_back(column);
      }
    }
    const arma::uword k = model_columns.size() + 1;
    if (k > batch.beta.ncol()) stop_tekrin("tekrin_bad_input", "a model is wider than its batch");
    Rcpp::NumericMatrix x(Rcpp::no_init(static_cast<int>(n), static_cast<int>(k)));
    std::fill(x.begin(), x.begin() + n, 1.0);
    for (arma::uword j = 1; j < k; ++j) {
      const double* column = X.colptr(model_columns[j - 1]);
      std::copy(column, column + n, x.begin() + static_cast<std::size_t>(j) * n);
    }

    const Guarded fit = guarded(guard(fastglm, Rcpp::Named("x") = x, Rcpp::Named("y") = response,
                                      Rcpp::Named("family") = family,
                                      Rcpp::Named("method") = method,
                                      Rcpp::Named("weights") = weights,
                                      Rcpp::Named("offset") = offset,
                                      Rcpp::Named("maxit") = maxit));
    if (progress.isNotNull()) Rcpp::Function(progress.get())(1.0);
    bool boundary = false;
    // Convergence and the boundary become flags; other warnings are counted.
    const auto read_messages = [&](const Guarded& call) {
      for (const Rcpp::String message : call.messages) {
        const std::string text(message);
        if (is_boundary_warning(text)) {
          boundary = true;
        } else if (text != not_converged && !said_already(text)) {
          note(text, i);
        }
      }
    };
    read_messages(fit);
    if (fit.failed()) {
      note("could not be fitted: " + fit.error(), i);
      continue;
    }
    const Guarded summary = guarded(guard(summarise, fit.value));
    read_messages(summary);
    if (summary.failed()) {
      note("could not be fitted: " + summary.error(), i);
      continue;
    }
    const ModelFit model{Rcpp::List(fit.value), Rcpp::List(summary.value)};
    const arma::mat table = Rcpp::as<arma::mat>(model.summary["coefficients"]);
    const double rank = Rcpp::as<double>(model.fit["rank"]);
    flags[flag_rank * m + i] = static_cast<int>(rank);
    const std::string problem_text = fit_shape_problem(model, table, k, true);
    if (!problem_text.empty()) {
      note("could not be fitted: " + problem_text, i);
      continue;
    }
    const arma::vec coefficients = Rcpp::as<arma::vec>(model.fit["coefficients"]);
    const Rcpp::NumericVector fitted_values = model.fit["fitted.values"];
    flags[flag_converged * m + i] =
        Rcpp::as<bool>(model.fit["converged"]) &&
        !(binomial && static_cast<arma::uword>(fitted_values.size()) == n &&
          separated(proportions.begin(), fitted_values.begin(), case_weights.begin(), n));
    flags[flag_boundary * m + i] = boundary;
    flags[flag_fitted * m + i] = 1;
    batch.aic[i] = Rcpp::as<double>(model.fit["aic"]);
    for (arma::uword j = 0; j < k; ++j) {
      const double p_value = table(j, 3);
      // fastglm leaves made-up values for the columns it found aliased: NA,
      // as glm() has them.
      const bool aliased = rank < k && ISNAN(p_value);
      batch.beta[j * m + i] = aliased ? NA_REAL : coefficients(j);
      batch.p_value[j * m + i] = p_value;
    }
  }

  Rcpp::List counted;
  Rcpp::CharacterVector texts;
  for (const auto& entry : messages) {
    counted.push_back(Rcpp::List::create(Rcpp::Named("count") = entry.second.count,
                                         Rcpp::Named("row") = entry.second.row));
    texts.push_back(entry.first);
  }
  counted.attr("names") = texts;
  return Rcpp::List::create(Rcpp::Named("aic") = batch.aic, Rcpp::Named("beta") = batch.beta,
                            Rcpp::Named("p_value") = batch.p_value,
                            Rcpp::Named("flags") = batch.flags, Rcpp::Named("messages") = counted);
}
