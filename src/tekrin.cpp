// The dimension-wise search: screen every variable, keep the best by the
// alpha-quantile of AIC, then grow the kept models one kept variable at a
// time. The search is written once; what fits its models is a parameter:
// the registered routines' fastglm calls, the native engine, or an R
// function (the fastglm engine and parallel plans of tekrin()).
#include "tekrin_internal.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// The cap on models fitted per dimension: the number of pairs of kept variables.
int pair_count(arma::uword kept) {
  // 65536 kept variables make 2147450880 pairs; one more does not fit an int.
  if (kept > 65536) {
    throw std::length_error(std::to_string(kept) +
                            " variables were kept in dimension 1, too many to count their "
                            "pairs in a 32-bit integer; use a smaller `alpha`");
  }
  return binomial_coefficient(static_cast<int>(kept), 2);
}

void report(bool verbose, int dimension) {
  if (verbose) Rcpp::Rcout << "Completed models of dimension " << dimension << "\n";
}

// One more than the most design columns any model of `variables` has.
arma::uword batch_width(const arma::mat& variables, const std::vector<arma::uword>& sizes) {
  arma::uword widest = 0;
  for (arma::uword i = 0; i < variables.n_rows; ++i) {
    arma::uword columns = 0;
    for (arma::uword c = 0; c < variables.n_cols; ++c) {
      const double v = variables(i, c);
      columns += v >= 0 && v < sizes.size() ? sizes[static_cast<arma::uword>(v)] : 1;
    }
    widest = std::max(widest, columns);
  }
  return widest + 1;
}

BatchFit batch_from_list(const Rcpp::List& fits, const char* aic, const char* beta,
                         const char* p_value) {
  // Read in this order, so the first malformed part decides the error.
  BatchFit batch;
  batch.aic = Rcpp::as<arma::mat>(fits[aic]);
  batch.beta = Rcpp::as<arma::mat>(fits[beta]);
  batch.p_value = Rcpp::as<arma::mat>(fits[p_value]);
  return batch;
}

// The registered routines' own fitting: one-variable screening, then batch
// estimation, each calling fastglm through R.
class RegisteredFitter : public ModelFitter {
 public:
  RegisteredFitter(const arma::mat& X, const arma::vec& y, Rcpp::Nullable<Rcpp::List> family,
                   int method)
      : X_(X), y_(y), family_(family), method_(method) {}

  BatchFit fit(const arma::mat& variables, int dimension, arma::uword) override {
    if (dimension == 1) {
      return batch_from_list(run_estimation_model_one_dimension_cpp(X_, y_, family_, method_),
                             "mat_AIC_dim_1", "mat_beta_dim_1", "mat_p_value_dim_1");
    }
    return batch_from_list(
        estimate_all_model_combinations_cpp(X_, y_, variables, family_, method_), "mat_AIC",
        "mat_beta", "mat_p_value");
  }

 private:
  const arma::mat& X_;
  const arma::vec& y_;
  Rcpp::Nullable<Rcpp::List> family_;
  int method_;
};

// The native engine in this process; `progress(dimension, models, done)`, an
// R function, hears of every block of models fitted.
class NativeFitter : public ModelFitter {
 public:
  NativeFitter(const NativeProblem& problem, int threads, Rcpp::Function progress)
      : problem_(problem), threads_(threads), progress_(progress) {}
  BatchFit fit(const arma::mat& variables, int dimension, arma::uword width) override {
    const double models = static_cast<double>(variables.n_rows);
    return fit_native_batch(problem_, variables, width, threads_, [&](arma::uword done) {
      progress_(dimension, models, static_cast<double>(done));
    });
  }

 private:
  const NativeProblem& problem_;
  int threads_;
  Rcpp::Function progress_;
};

// An R function(variables, dimension, width) that returns a list of `aic`,
// `beta`, `p_value` and `flags` laid out as a BatchFit.
class RFunctionFitter : public ModelFitter {
 public:
  explicit RFunctionFitter(Rcpp::Function fitter) : fitter_(fitter) {}
  BatchFit fit(const arma::mat& variables, int dimension, arma::uword width) override {
    const Rcpp::List fits = fitter_(variables, dimension, static_cast<double>(width));
    BatchFit batch = batch_from_list(fits, "aic", "beta", "p_value");
    batch.flags = Rcpp::as<arma::imat>(fits["flags"]);
    const arma::uword m = variables.n_rows;
    if (batch.aic.n_rows != m || batch.beta.n_rows != m || batch.beta.n_cols != width ||
        batch.p_value.n_rows != m || batch.p_value.n_cols != width || batch.flags.n_rows != m ||
        batch.flags.n_cols != flag_count) {
      throw std::logic_error("the fitter returned results of the wrong shape");
    }
    return batch;
  }

 private:
  Rcpp::Function fitter_;
};

Rcpp::IntegerMatrix flag_matrix(const arma::imat& flags) {
  Rcpp::IntegerMatrix matrix = Rcpp::wrap(flags);
  Rcpp::colnames(matrix) = Rcpp::CharacterVector::create("rank", "converged", "boundary", "fitted");
  return matrix;
}

}  // namespace

SearchOutcome run_search(const std::vector<arma::uword>& variable_sizes,
                         const SearchOptions& options, ModelFitter& fitter) {
  SearchOutcome outcome;
  const auto record_fits = [&outcome](const BatchFit& fits, arma::uword candidates) {
    outcome.candidates.push_back(static_cast<double>(candidates));
    if (fits.flags.n_cols == flag_count) outcome.flags.push_back(flag_matrix(fits.flags));
  };

  arma::mat screened(variable_sizes.size(), 1);
  for (arma::uword j = 0; j < screened.n_rows; ++j) screened(j, 0) = j;
  const BatchFit screening = fitter.fit(screened, 1, batch_width(screened, variable_sizes));
  Rcpp::List selection = identify_selected_combinations_cpp(screened, screening.aic, options.alpha);
  append_dimension(outcome.record, Rcpp::wrap(screening.beta), Rcpp::wrap(screening.aic),
                   Rcpp::wrap(screened), selection["mat_of_variables_selected_models"],
                   selection["id_selected_models"], Rcpp::wrap(screening.p_value));
  record_fits(screening, screened.n_rows);
  // Every later candidate is built from these; a variable dropped now never returns.
  const arma::vec selected_variables =
      arma::vectorise(Rcpp::as<arma::mat>(selection["mat_of_variables_selected_models"]));
  const double max_models = std::isnan(options.max_models)
                                ? pair_count(selected_variables.n_elem)
                                : options.max_models;
  report(options.verbose, 1);

  for (int d = 2; d <= options.p_max; ++d) {
    arma::mat candidates = compute_all_possible_variable_combinations_cpp(
        Rcpp::as<arma::mat>(selection["mat_of_variables_selected_models"]), selected_variables);
    const arma::uword available = candidates.n_rows;
    // Reseeding right before each draw makes a dimension's subsample depend on
    // the seed and the counts alone.
    if (available > max_models) {
      seed_generator(static_cast<unsigned int>(options.seed));
      const arma::uvec drawn =
          draw_distinct_indices(available, static_cast<arma::uword>(max_models));
      candidates = arma::mat(candidates.rows(drawn));
    }
    if (candidates.n_rows == 0) break;

    const BatchFit fits = fitter.fit(candidates, d, batch_width(candidates, variable_sizes));
    selection = identify_selected_combinations_cpp(candidates, fits.aic, options.alpha);
    append_dimension(outcome.record, Rcpp::wrap(fits.beta), Rcpp::wrap(fits.aic),
                     Rcpp::wrap(candidates), selection["mat_of_variables_selected_models"],
                     selection["id_selected_models"], Rcpp::wrap(fits.p_value));
    record_fits(fits, available);
    report(options.verbose, d);
  }
  return outcome;
}

// [[Rcpp::export(name = ".tekrin_search")]]
Rcpp::List tekrin(const arma::mat& X, const arma::vec& y, int p_max,
                  Rcpp::Nullable<Rcpp::List> family, int method, double alpha, bool verbose,
                  int seed) {
  RegisteredFitter fitter(X, y, family, method);
  const std::vector<arma::uword> one_column_each(X.n_cols, 1);
  SearchOutcome outcome =
      run_search(one_column_each, SearchOptions{p_max, alpha, verbose, seed, R_NaN}, fitter);
  return finish_result(outcome.record, X, y, p_max, alpha, family, method);
}

// The search behind tekrin(): variables are groups of columns of X, and the
// models are fitted natively (`fitter` NULL, reporting to `progress`) or by
// an R function.
// [[Rcpp::export(name = ".search_models")]]
Rcpp::List search_models(const arma::mat& X, const arma::vec& y, Rcpp::List problem, int p_max,
                         double alpha, bool verbose, int seed, double max_models,
                         Rcpp::Nullable<Rcpp::Function> fitter, int threads,
                         Rcpp::Function progress) {
  const Rcpp::IntegerVector groups = problem["groups"];
  std::vector<arma::uword> variable_sizes;
  for (const int group : groups) {
    if (group < 0) throw std::invalid_argument("`groups` must hold variable numbers from 0");
    if (static_cast<arma::uword>(group) >= variable_sizes.size()) variable_sizes.resize(group + 1);
    ++variable_sizes[group];
  }
  const SearchOptions options{p_max, alpha, verbose, seed, max_models};

  SearchOutcome outcome;
  if (fitter.isNull()) {
    const NativeProblem native = native_problem(X, problem);
    NativeFitter native_fitter(native, threads, progress);
    outcome = run_search(variable_sizes, options, native_fitter);
  } else {
    RFunctionFitter r_fitter{Rcpp::Function(fitter.get())};
    outcome = run_search(variable_sizes, options, r_fitter);
  }
  Rcpp::List result =
      finish_result(outcome.record, X, y, p_max, alpha,
                    Rcpp::Nullable<Rcpp::List>(static_cast<SEXP>(problem["family_object"])),
                    Rcpp::as<int>(problem["method"]));
  result.attr("flags") = outcome.flags;
  result.attr("candidates") = Rcpp::wrap(outcome.candidates);
  return result;
}

// The native engine on one batch of models, as a future's worker runs it.
// [[Rcpp::export(name = ".native_fits")]]
Rcpp::List native_fits(const arma::mat& X, Rcpp::List problem, const arma::mat& variables,
                       double width, int threads) {
  const NativeProblem native = native_problem(X, problem);
  const BatchFit fits = fit_native_batch(native, variables, static_cast<arma::uword>(width),
                                         threads, [](arma::uword) {});
  return Rcpp::List::create(Rcpp::Named("aic") = fits.aic, Rcpp::Named("beta") = fits.beta,
                            Rcpp::Named("p_value") = fits.p_value,
                            Rcpp::Named("flags") = flag_matrix(fits.flags));
}
