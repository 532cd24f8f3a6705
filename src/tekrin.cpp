// The dimension-wise search: screen every variable, keep the best by the
// alpha-quantile of AIC, then grow the kept models one kept variable at a
// time. The search is written once; what fits its models is a parameter:
// the registered routines' fastglm calls, the native engine, or an R
// function (the fastglm engine and parallel plans of tekrin()).
//
// Every R object the search makes is held by an Rcpp object from the moment
// it exists: building the next one can run R's garbage collector, which
// frees whatever is not protected.
#include "tekrin_internal.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

// The cap on models fitted per dimension: the number of pairs of kept variables.
int pair_count(arma::uword kept) {
  // 65536 kept variables make 2147450880 pairs; one more does not fit an int.
  if (kept > 65536) {
    stop_tekrin("tekrin_too_large",
                std::to_string(kept) +
                    " variables were kept in dimension 1, too many to count their pairs in a "
                    "32-bit integer; use a smaller `alpha`");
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

// The most design columns a model of d variables can have, intercept included.
double widest_possible(const std::vector<arma::uword>& sizes, arma::uword d) {
  std::vector<arma::uword> largest(sizes);
  const arma::uword taken = std::min<arma::uword>(d, largest.size());
  std::partial_sort(largest.begin(), largest.begin() + taken, largest.end(),
                    std::greater<arma::uword>());
  double width = 1;
  for (arma::uword i = 0; i < taken; ++i) width += static_cast<double>(largest[i]);
  return width;
}

// What one fitted model of d variables holds in the search: its row of
// variables (doubles, then integers in the result), AIC, coefficients and
// p-values, and flags.
double bytes_per_fit(arma::uword d, double width) { return 12.0 * d + 8 + 16.0 * width + 16; }

const std::string lower_the_search =
    "a smaller `alpha` keeps fewer models and variables, a smaller `max_models` fits fewer "
    "models per dimension";

BatchFit batch_from_list(const Rcpp::List& fits, const char* aic, const char* beta,
                         const char* p_value) {
  // Read in this order, so the first malformed part decides the error.
  BatchFit batch;
  batch.aic = Rcpp::NumericMatrix(static_cast<SEXP>(fits[aic]));
  batch.beta = Rcpp::NumericMatrix(static_cast<SEXP>(fits[beta]));
  batch.p_value = Rcpp::NumericMatrix(static_cast<SEXP>(fits[p_value]));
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

// An R function(variables, dimension, width) that returns a list of `aic`,
// `beta`, `p_value` and `flags` laid out as a BatchFit.
class RFunctionFitter : public ModelFitter {
 public:
  explicit RFunctionFitter(Rcpp::Function fitter) : fitter_(fitter) {}
  BatchFit fit(const arma::mat& variables, int dimension, arma::uword width) override {
    const Rcpp::List fits = fitter_(variables, dimension, static_cast<double>(width));
    BatchFit batch = batch_from_list(fits, "aic", "beta", "p_value");
    batch.flags = Rcpp::IntegerMatrix(static_cast<SEXP>(fits["flags"]));
    const int m = static_cast<int>(variables.n_rows);
    const int w = static_cast<int>(width);
    if (batch.aic.nrow() != m || batch.beta.nrow() != m || batch.beta.ncol() != w ||
        batch.p_value.nrow() != m || batch.p_value.ncol() != w || batch.flags.nrow() != m ||
        batch.flags.ncol() != flag_count) {
      throw std::logic_error("the fitter returned results of the wrong shape");
    }
    return batch;
  }

 private:
  Rcpp::Function fitter_;
};

// A dense double view of an R matrix, without a copy.
arma::mat view_of(Rcpp::NumericMatrix& matrix) {
  return arma::mat(matrix.begin(), matrix.nrow(), matrix.ncol(), false, true);
}

// A dimension's candidates: their rows of variables, each as fitted.
Rcpp::NumericMatrix candidate_matrix(const CandidateEnumeration& enumeration,
                                     const std::vector<std::uint32_t>& ids, arma::uword d) {
  Rcpp::NumericMatrix candidates(Rcpp::no_init(static_cast<int>(ids.size()), static_cast<int>(d)));
  enumeration.write_rows(ids.data(), ids.size(), candidates.begin());
  return candidates;
}

// The raw rows of a dimension's candidates to fit: all of them, or a seeded
// random subsample of `cap` when there are more. The memory they and their
// fits take is checked before anything is kept.
std::vector<std::uint32_t> rows_to_fit(const CandidateEnumeration& enumeration, int d,
                                       double cap, int seed, double width, double* available) {
  const double raw = static_cast<double>(enumeration.raw_rows());
  // Survivors are kept as raw row numbers (4 bytes each); drawing a
  // subsample takes 8 bytes of key for each.
  const auto needed = [&](double candidates) {
    return candidates * (candidates > cap ? 12.0 : 4.0) +
           std::min(candidates, cap) * bytes_per_fit(d, width);
  };
  if (needed(raw) > memory_budget_bytes()) {
    // The bound counted every raw row; count the candidates themselves.
    const double candidates = static_cast<double>(enumeration.count());
    require_memory(needed(candidates),
                   "dimension " + std::to_string(d) + ", " + r_number(candidates) +
                       " candidates and the fits of " + r_number(std::min(candidates, cap)) +
                       " of them,",
                   lower_the_search);
  }
  std::vector<std::uint32_t> ids = enumeration.survivors();
  *available = static_cast<double>(ids.size());
  // Reseeding right before each draw makes a dimension's subsample depend on
  // the seed and the counts alone.
  if (*available > cap) {
    seed_generator(static_cast<unsigned int>(seed));
    const arma::uvec drawn = draw_distinct_indices(ids.size(), static_cast<arma::uword>(cap));
    std::vector<std::uint32_t> chosen(drawn.n_elem);
    for (arma::uword i = 0; i < drawn.n_elem; ++i) chosen[i] = ids[drawn(i)];
    return chosen;
  }
  return ids;
}

}  // namespace

BatchFit empty_batch(arma::uword m, arma::uword width) {
  BatchFit batch;
  batch.aic = Rcpp::NumericMatrix(Rcpp::no_init(static_cast<int>(m), 1));
  batch.beta = Rcpp::NumericMatrix(Rcpp::no_init(static_cast<int>(m), static_cast<int>(width)));
  batch.p_value = Rcpp::NumericMatrix(Rcpp::no_init(static_cast<int>(m), static_cast<int>(width)));
  batch.flags = Rcpp::IntegerMatrix(static_cast<int>(m), static_cast<int>(flag_count));
  std::fill(batch.aic.begin(), batch.aic.end(), R_NaN);
  std::fill(batch.beta.begin(), batch.beta.end(), NA_REAL);
  std::fill(batch.p_value.begin(), batch.p_value.end(), NA_REAL);
  Rcpp::colnames(batch.flags) =
      Rcpp::CharacterVector::create("rank", "converged", "boundary", "fitted");
  return batch;
}

SearchOutcome run_search(const std::vector<arma::uword>& variable_sizes,
                         const SearchOptions& options, ModelFitter& fitter) {
  SearchOutcome outcome;
  const auto record = [&outcome](const BatchFit& fits, const Rcpp::RObject& var_mat,
                                 const Rcpp::List& selection, double candidates) {
    const Rcpp::RObject kept_models = selection["mat_of_variables_selected_models"];
    const Rcpp::RObject kept_rows = selection["id_selected_models"];
    append_dimension(outcome.record, fits.beta, fits.aic, var_mat, kept_models, kept_rows,
                     fits.p_value);
    outcome.candidates.push_back(candidates);
    if (fits.flags.ncol() == flag_count) outcome.flags.push_back(fits.flags);
  };

  const arma::uword p = variable_sizes.size();
  Rcpp::NumericMatrix screened(Rcpp::no_init(static_cast<int>(p), 1));
  for (arma::uword j = 0; j < p; ++j) screened[j] = static_cast<double>(j);
  arma::mat screened_view = view_of(screened);
  BatchFit screening = fitter.fit(screened_view, 1, batch_width(screened_view, variable_sizes));
  Rcpp::List selection =
      identify_selected_combinations_cpp(screened_view, view_of(screening.aic), options.alpha);
  record(screening, screened, selection, static_cast<double>(p));
  // Every later candidate is built from these; a variable dropped now never returns.
  const arma::vec selected_variables =
      arma::vectorise(Rcpp::as<arma::mat>(selection["mat_of_variables_selected_models"]));
  const double max_models = std::isnan(options.max_models)
                                ? pair_count(selected_variables.n_elem)
                                : options.max_models;
  report(options.verbose, 1);

  for (int d = 2; d <= options.p_max; ++d) {
    const arma::mat kept_models = Rcpp::as<arma::mat>(selection["mat_of_variables_selected_models"]);
    const CandidateEnumeration enumeration(kept_models, selected_variables);
    double available = 0;
    const std::vector<std::uint32_t> ids = rows_to_fit(
        enumeration, d, max_models, options.seed, widest_possible(variable_sizes, d), &available);
    if (ids.empty()) break;

    Rcpp::NumericMatrix candidates = candidate_matrix(enumeration, ids, d);
    arma::mat candidates_view = view_of(candidates);
    BatchFit fits = fitter.fit(candidates_view, d, batch_width(candidates_view, variable_sizes));
    selection = identify_selected_combinations_cpp(candidates_view, view_of(fits.aic), options.alpha);
    record(fits, candidates, selection, available);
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

// Each variable's number of columns, from `groups`: the 0-based variable of
// every column of X, numbered from 0 without gaps.
std::vector<arma::uword> variable_sizes_of(const Rcpp::IntegerVector& groups, arma::uword p) {
  if (static_cast<arma::uword>(groups.size()) != p) {
    stop_tekrin("tekrin_bad_input", "`groups` must assign every column of `X` to a variable");
  }
  std::vector<arma::uword> sizes;
  for (const int group : groups) {
    // A variable number past the columns cannot be numbered without gaps.
    if (group == NA_INTEGER || group < 0 || static_cast<arma::uword>(group) >= p) {
      stop_tekrin("tekrin_bad_input",
                  "`groups` must hold variable numbers from 0 to one less than the columns of `X`");
    }
    if (static_cast<arma::uword>(group) >= sizes.size()) sizes.resize(group + 1);
    ++sizes[group];
  }
  if (std::find(sizes.begin(), sizes.end(), 0) != sizes.end()) {
    stop_tekrin("tekrin_bad_input", "`groups` must number the variables from 0 without gaps");
  }
  return sizes;
}

// The search behind tekrin(): variables are groups of columns of X (`groups`,
// the 0-based variable of each column), and the models are fitted by an R
// function(variables, dimension, width), the engine of tekrin().
// [[Rcpp::export(name = ".search_models")]]
Rcpp::List search_models(const arma::mat& X, const arma::vec& y, const Rcpp::IntegerVector& groups,
                         int p_max, double alpha, bool verbose, int seed, double max_models,
                         Rcpp::Function fitter, Rcpp::Nullable<Rcpp::List> family, int method) {
  const std::vector<arma::uword> variable_sizes = variable_sizes_of(groups, X.n_cols);
  if (!std::isnan(max_models) && !(max_models >= 1)) {
    stop_tekrin("tekrin_bad_input",
                "`max_models` must be NaN (the pairs of kept variables), a whole number of at "
                "least 1, or Inf");
  }
  RFunctionFitter r_fitter{fitter};
  SearchOutcome outcome =
      run_search(variable_sizes, SearchOptions{p_max, alpha, verbose, seed, max_models}, r_fitter);
  Rcpp::List result = finish_result(outcome.record, X, y, p_max, alpha, family, method);
  result.attr("flags") = outcome.flags;
  result.attr("candidates") = Rcpp::wrap(outcome.candidates);
  return result;
}

// The native engine on one batch of models (rows of 0-based variable
// numbers), on `threads` threads; `progress(done)`, when given, hears of
// every block of models fitted.
// [[Rcpp::export(name = ".native_fits", rng = false)]]
Rcpp::List native_fits(const arma::mat& X, const Rcpp::IntegerVector& groups, Rcpp::List problem,
                       const arma::mat& variables, double width, int threads,
                       Rcpp::Nullable<Rcpp::Function> progress) {
  const int usable = usable_threads(threads);
  if (!(width >= 1 && width < 2147483647.0)) {
    stop_tekrin("tekrin_bad_input", "`width` must be a whole number of at least 1");
  }
  const NativeProblem native = native_problem(X, groups, problem);
  const BatchFit fits =
      fit_native_batch(native, variables, static_cast<arma::uword>(width), usable,
                       [&progress](arma::uword done) {
                         if (progress.isNotNull()) {
                           Rcpp::Function(progress.get())(static_cast<double>(done));
                         }
                       });
  return Rcpp::List::create(Rcpp::Named("aic") = fits.aic, Rcpp::Named("beta") = fits.beta,
                            Rcpp::Named("p_value") = fits.p_value,
                            Rcpp::Named("flags") = fits.flags);
}

// The "fastglm" engine on one batch of models: each model's design is the
// intercept and its variables' columns of X, fitted with the problem's
// response, weights, offset, family and method through `guard` (see
// guarded_call() in R). A model fastglm cannot fit is recorded as not fitted;
// the warnings and errors of the batch come back counted in `messages`.
// [[Rcpp::export(name = ".fastglm_fits", rng = false)]]
Rcpp::List fastglm_batch(const arma::mat& X, const Rcpp::IntegerVector& groups,
                         Rcpp::List problem, const arma::mat& variables, double width,
                         Rcpp::Function guard, Rcpp::Nullable<Rcpp::Function> progress) {
  return fastglm_fits(X, groups, problem, variables, width, guard, progress);
}

// The families and links the native engine fits, in the order of its table.
// [[Rcpp::export(name = ".native_families", rng = false)]]
Rcpp::DataFrame native_family_table() { return native_families(); }
