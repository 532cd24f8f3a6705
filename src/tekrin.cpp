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
#include <new>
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
// variables (doubles, then integers in the result), AIC, starting values,
// coefficients and p-values, and flags.
double bytes_per_fit(arma::uword d, double width) { return 12.0 * d + 8 + 24.0 * width + 16; }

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

  BatchFit fit(const Rcpp::NumericMatrix&, const arma::mat& view, int dimension, arma::uword,
               const Rcpp::NumericMatrix&, bool) override {
    if (dimension == 1) {
      return batch_from_list(run_estimation_model_one_dimension_cpp(X_, y_, family_, method_),
                             "mat_AIC_dim_1", "mat_beta_dim_1", "mat_p_value_dim_1");
    }
    return batch_from_list(estimate_all_model_combinations_cpp(X_, y_, view, family_, method_),
                           "mat_AIC", "mat_beta", "mat_p_value");
  }

 private:
  const arma::mat& X_;
  const arma::vec& y_;
  Rcpp::Nullable<Rcpp::List> family_;
  int method_;
};

// An R function(variables, dimension, width, start, refining) that returns
// a list of `aic`, `beta`, `p_value` and `flags` laid out as a BatchFit, and
// optionally an R function(model, beta, candidates) giving the gains of
// additions (see .addition_gains()).
class RFunctionFitter : public ModelFitter {
 public:
  RFunctionFitter(Rcpp::Function fitter, Rcpp::Nullable<Rcpp::Function> scorer)
      : fitter_(fitter), scorer_(scorer) {}

  bool gains(const std::vector<int>& model, const std::vector<double>& beta,
             const std::vector<int>& candidates, std::vector<double>* out) override {
    if (scorer_.isNull()) return false;
    // Held before the call: a bare wrap() result is unprotected while the
    // next one allocates.
    const Rcpp::IntegerVector model_r = Rcpp::wrap(model);
    const Rcpp::NumericVector beta_r = Rcpp::wrap(beta);
    const Rcpp::IntegerVector candidates_r = Rcpp::wrap(candidates);
    const Rcpp::NumericVector values = Rcpp::Function(scorer_.get())(model_r, beta_r, candidates_r);
    if (values.size() != static_cast<R_xlen_t>(candidates.size())) {
      throw std::logic_error("the scorer returned gains of the wrong length");
    }
    out->assign(values.begin(), values.end());
    return true;
  }

  BatchFit fit(const Rcpp::NumericMatrix& variables, const arma::mat&, int dimension,
               arma::uword width, const Rcpp::NumericMatrix& start, bool refining) override {
    const Rcpp::RObject starts(start.nrow() == 0 ? R_NilValue : static_cast<SEXP>(start));
    const Rcpp::List fits =
        fitter_(variables, dimension, static_cast<double>(width), starts, refining);
    BatchFit batch = batch_from_list(fits, "aic", "beta", "p_value");
    batch.flags = Rcpp::IntegerMatrix(static_cast<SEXP>(fits["flags"]));
    const int m = variables.nrow();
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
  Rcpp::Nullable<Rcpp::Function> scorer_;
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
  // subsample takes 8 bytes of key for each. A fifth more covers what the
  // threads' workspaces and the record's copies into R add at the peak.
  const auto needed = [&](double candidates) {
    return 1.2 * (candidates * (candidates > cap ? 12.0 : 4.0) +
                  std::min(candidates, cap) * bytes_per_fit(d, width));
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
  // A batch of millions of models is a gigabyte of cells to fill (seconds
  // of first touches): look for an interrupt between slices.
  constexpr R_xlen_t slice = 1 << 22;
  for (Rcpp::NumericMatrix* cells : {&batch.beta, &batch.p_value}) {
    for (R_xlen_t from = 0; from < cells->size(); from += slice) {
      Rcpp::checkUserInterrupt();
      std::fill(cells->begin() + from, cells->begin() + std::min(from + slice, cells->size()), NA_REAL);
    }
  }
  Rcpp::colnames(batch.flags) =
      Rcpp::CharacterVector::create("rank", "converged", "boundary", "fitted");
  return batch;
}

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

void start_from_parent(const double* model, arma::uword d, const double* parent,
                       arma::uword parent_d, const double* parent_beta, std::size_t beta_stride,
                       const std::vector<arma::uword>& sizes, arma::uword forced, double* start,
                       std::size_t start_stride) {
  const auto coefficient = [&](std::size_t column) {
    const double value = parent_beta[column * beta_stride];
    return ISNAN(value) ? 0.0 : value;  // an aliased column starts from nothing
  };
  std::size_t to = 0;
  for (; to < 1 + forced; ++to) start[to * start_stride] = coefficient(to);
  // Both rows are sorted: walk them together, each variable's block of
  // columns in turn.
  std::size_t from = 1 + forced;
  arma::uword j = 0;
  for (arma::uword i = 0; i < d; ++i) {
    const double v = model[i];
    while (j < parent_d && parent[j] < v) from += sizes[static_cast<arma::uword>(parent[j++])];
    const arma::uword columns = sizes[static_cast<arma::uword>(v)];
    const bool shared = j < parent_d && parent[j] == v;
    for (arma::uword c = 0; c < columns; ++c, ++to) {
      start[to * start_stride] = shared ? coefficient(from + c) : 0.0;
    }
  }
}

namespace {

// The variables screened in dimension 1: all, or with margins only those
// that need no other (an interaction enters after its margins).
Rcpp::NumericMatrix screened_variables(arma::uword p, const std::vector<std::vector<int>>* margins) {
  std::vector<double> screened;
  for (arma::uword j = 0; j < p; ++j) {
    if (margins == nullptr || (*margins)[j].empty()) screened.push_back(static_cast<double>(j));
  }
  Rcpp::NumericMatrix matrix(Rcpp::no_init(static_cast<int>(screened.size()), 1));
  std::copy(screened.begin(), screened.end(), matrix.begin());
  return matrix;
}

// The variables later dimensions add: those kept in dimension 1, and with
// margins every variable whose margins all are among them (repeatedly, so
// a:b:c follows a:b), ascending.
arma::vec variables_to_add(const arma::vec& kept, const std::vector<std::vector<int>>* margins) {
  if (margins == nullptr) return kept;
  std::vector<char> in(margins->size(), 0);
  for (const double v : kept) in[static_cast<std::size_t>(v)] = 1;
  for (bool grew = true; grew;) {
    grew = false;
    for (std::size_t v = 0; v < margins->size(); ++v) {
      if (in[v] || (*margins)[v].empty()) continue;
      const bool ready = std::all_of((*margins)[v].begin(), (*margins)[v].end(),
                                     [&in](int margin) { return in[margin] != 0; });
      if (ready) in[v] = grew = 1;
    }
  }
  std::vector<double> added;
  for (std::size_t v = 0; v < in.size(); ++v) {
    if (in[v]) added.push_back(static_cast<double>(v));
  }
  return arma::vec(added);
}

// What selection keeps by: each model's AIC, or the criterion it asks for.
arma::vec keeping_values(const BatchFit& fits, const Criterion* keep_by, int dimension) {
  const arma::uword m = fits.aic.nrow();
  arma::vec values(m);
  for (arma::uword i = 0; i < m; ++i) {
    values[i] = keep_by == nullptr
                    ? fits.aic[i]
                    : keep_by->value(fits.aic[i], fits.flags[flag_rank * m + i], dimension);
  }
  return values;
}

// The lowest criterion among the fitted models of a batch (NaN if none).
double best_value(const BatchFit& fits, const Criterion& ranking, int dimension) {
  const arma::uword m = fits.aic.nrow();
  double best = R_NaN;
  for (arma::uword i = 0; i < m; ++i) {
    const double value = ranking.value(fits.aic[i], fits.flags[flag_rank * m + i], dimension);
    if (!ISNAN(value) && (ISNAN(best) || value < best)) best = value;
  }
  return best;
}

// Starting coefficients for each candidate from the kept model it extends.
Rcpp::NumericMatrix warm_starts(const CandidateEnumeration& enumeration,
                                const std::vector<std::uint32_t>& ids,
                                const Rcpp::NumericMatrix& candidates, const arma::mat& kept_models,
                                const arma::vec& kept_rows, const BatchFit& parents,
                                const std::vector<arma::uword>& sizes, arma::uword forced,
                                arma::uword width) {
  const arma::uword m = ids.size();
  const arma::uword d = candidates.ncol();
  Rcpp::NumericMatrix start(Rcpp::no_init(static_cast<int>(m), static_cast<int>(width)));
  std::fill(start.begin(), start.end(), NA_REAL);
  const std::size_t parent_rows = parents.beta.nrow();
  std::vector<double> model(d), parent(d - 1);
  for (arma::uword i = 0; i < m; ++i) {
    // Millions of rows take seconds: look for an interrupt now and then.
    if ((i & 0xFFFF) == 0xFFFF) Rcpp::checkUserInterrupt();
    const arma::uword r = enumeration.parent(ids[i]);
    const arma::uword row = static_cast<arma::uword>(kept_rows[r]);
    if (parents.flags.ncol() != flag_count || parents.flags[flag_fitted * parent_rows + row] != 1 ||
        parents.flags[flag_converged * parent_rows + row] != 1) {
      continue;
    }
    for (arma::uword c = 0; c < d; ++c) model[c] = candidates[c * static_cast<std::size_t>(m) + i];
    for (arma::uword c = 0; c + 1 < d; ++c) parent[c] = kept_models(r, c);
    std::sort(parent.begin(), parent.end());
    start_from_parent(model.data(), d, parent.data(), d - 1, parents.beta.begin() + row,
                      parent_rows, sizes, forced, start.begin() + i, m);
  }
  return start;
}

}  // namespace

SearchOutcome run_search(const std::vector<arma::uword>& variable_sizes,
                         const SearchOptions& options, ModelFitter& fitter) {
  SearchOutcome outcome;
  const auto record = [&outcome](const BatchFit& fits, const Rcpp::RObject& var_mat,
                                 const Rcpp::List& selection, double candidates, double threshold) {
    const Rcpp::RObject kept_models = selection["mat_of_variables_selected_models"];
    const Rcpp::RObject kept_rows = selection["id_selected_models"];
    append_dimension(outcome.record, fits.beta, fits.aic, var_mat, kept_models, kept_rows,
                     fits.p_value);
    outcome.candidates.push_back(candidates);
    outcome.thresholds.push_back(threshold);
    if (fits.flags.ncol() == flag_count) outcome.flags.push_back(fits.flags);
  };
  const Rcpp::NumericMatrix no_start(0, 0);
  double threshold = 0;

  Rcpp::NumericMatrix screened = screened_variables(variable_sizes.size(), options.margins);
  arma::mat screened_view = view_of(screened);
  const arma::uword screened_width = batch_width(screened_view, variable_sizes) + options.forced;
  Rcpp::NumericMatrix first_start = no_start;
  if (options.warm_starts && !options.first_start.empty()) {
    first_start = Rcpp::NumericMatrix(screened.nrow(), static_cast<int>(screened_width));
    for (std::size_t j = 0; j < options.first_start.size() && j < screened_width; ++j) {
      std::fill(first_start.begin() + j * screened.nrow(),
                first_start.begin() + (j + 1) * screened.nrow(), options.first_start[j]);
    }
  }
  BatchFit fits = fitter.fit(screened, screened_view, 1, screened_width, first_start, false);
  Rcpp::List selection = select_at_quantile(
      screened_view, keeping_values(fits, options.keep_by, 1), options.alpha, &threshold);
  record(fits, screened, selection, static_cast<double>(screened.nrow()), threshold);
  // Every later candidate is built from these; a variable dropped now never returns.
  const arma::vec selected_variables = variables_to_add(
      arma::vectorise(Rcpp::as<arma::mat>(selection["mat_of_variables_selected_models"])),
      options.margins);
  const double max_models = std::isnan(options.max_models)
                                ? pair_count(selected_variables.n_elem)
                                : options.max_models;
  report(options.verbose, 1);
  double best = options.ranking == nullptr ? R_NaN : best_value(fits, *options.ranking, 1);
  int best_dimension = 1;

  for (int d = 2; d <= options.p_max; ++d) {
    const arma::mat kept_models = Rcpp::as<arma::mat>(selection["mat_of_variables_selected_models"]);
    const arma::vec kept_rows = Rcpp::as<arma::vec>(selection["id_selected_models"]);
    const CandidateEnumeration enumeration(kept_models, selected_variables, options.margins,
                                           options.exclusions);
    double available = 0;
    const std::vector<std::uint32_t> ids =
        rows_to_fit(enumeration, d, max_models, options.seed,
                    widest_possible(variable_sizes, d) + options.forced, &available);
    if (ids.empty()) break;

    Rcpp::NumericMatrix candidates = candidate_matrix(enumeration, ids, d);
    arma::mat candidates_view = view_of(candidates);
    const arma::uword width = batch_width(candidates_view, variable_sizes) + options.forced;
    const Rcpp::NumericMatrix start =
        options.warm_starts ? warm_starts(enumeration, ids, candidates, kept_models, kept_rows,
                                          fits, variable_sizes, options.forced, width)
                            : no_start;
    fits = fitter.fit(candidates, candidates_view, d, width, start, false);
    selection = select_at_quantile(candidates_view, keeping_values(fits, options.keep_by, d),
                                   options.alpha, &threshold);
    record(fits, candidates, selection, available, threshold);
    report(options.verbose, d);

    // With a stopping rule, the search ends once `patience` dimensions in a
    // row have not improved on the best model.
    if (options.patience > 0) {
      const double value = best_value(fits, *options.ranking, d);
      if (!ISNAN(value) && (ISNAN(best) || value < best)) {
        best = value;
        best_dimension = d;
      }
      if (d - best_dimension >= options.patience) break;
    }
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
  return finish_result(outcome.record, Rcpp::wrap(X), y, p_max, alpha, family, method);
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

namespace {

// A rule per variable (0-based variable numbers: its margins, or the
// variables it excludes), checked: a list of one integer vector per variable.
std::vector<std::vector<int>> variable_rules(const Rcpp::List& rules, arma::uword p,
                                             const std::string& name) {
  if (static_cast<arma::uword>(rules.size()) != p) {
    stop_tekrin("tekrin_bad_input", "`" + name + "` must hold one vector per variable");
  }
  std::vector<std::vector<int>> of_variable(p);
  for (arma::uword v = 0; v < p; ++v) {
    const Rcpp::IntegerVector of(static_cast<SEXP>(rules[v]));
    for (const int other : of) {
      if (other == NA_INTEGER || other < 0 || static_cast<arma::uword>(other) >= p ||
          static_cast<arma::uword>(other) == v) {
        stop_tekrin("tekrin_bad_input", "`" + name + "` must name other variables, numbered from 0");
      }
      of_variable[v].push_back(other);
    }
  }
  return of_variable;
}

}  // namespace

// The search behind tekrin(): variables are groups of columns of X (`groups`,
// the 0-based variable of each column), and the models are fitted by an R
// function(variables, dimension, width, start, refining), the engine of
// tekrin(). `options`: margins and exclusions (NULL, or per variable a
// vector of the 0-based variables it needs, or may not be with), keep_by and ranking (NULL or a criterion, see criterion_of()),
// patience, warm_starts, forced (design columns in every model), refine,
// max_steps and from_full (the refinement's start from every variable),
// first_start (NULL, or where dimension 1 starts: the null model) and
// scorer (NULL, or the refinement's function(model, beta, candidates) that
// tells which additions and swaps to fit).
// [[Rcpp::export(name = ".search_models")]]
Rcpp::List search_models(const Rcpp::NumericMatrix& X, const arma::vec& y, const Rcpp::IntegerVector& groups,
                         int p_max, double alpha, bool verbose, int seed, double max_models,
                         Rcpp::Function fitter, Rcpp::Nullable<Rcpp::List> family, int method,
                         Rcpp::List options) {
  const std::vector<arma::uword> variable_sizes = variable_sizes_of(groups, X.ncol());
  if (!std::isnan(max_models) && !(max_models >= 1)) {
    stop_tekrin("tekrin_bad_input",
                "`max_models` must be NaN (the pairs of kept variables), a whole number of at "
                "least 1, or Inf");
  }
  SearchOptions search{p_max, alpha, verbose, seed, max_models};
  std::vector<std::vector<int>> margins, exclusions;
  if (!Rf_isNull(options["margins"])) {
    margins = variable_rules(options["margins"], variable_sizes.size(), "margins");
    search.margins = &margins;
  }
  if (options.containsElementNamed("exclusions") && !Rf_isNull(options["exclusions"])) {
    exclusions = variable_rules(options["exclusions"], variable_sizes.size(), "exclusions");
    search.exclusions = &exclusions;
  }
  Criterion keep_by, ranking;
  if (!Rf_isNull(options["keep_by"])) {
    keep_by = criterion_of(options["keep_by"]);
    search.keep_by = &keep_by;
  }
  if (!Rf_isNull(options["ranking"])) {
    ranking = criterion_of(options["ranking"]);
    search.ranking = &ranking;
  }
  search.patience = Rcpp::as<int>(options["patience"]);
  search.warm_starts = Rcpp::as<bool>(options["warm_starts"]);
  search.forced = Rcpp::as<int>(options["forced"]);
  if (!Rf_isNull(options["first_start"])) {
    search.first_start = Rcpp::as<std::vector<double>>(options["first_start"]);
  }
  if (search.patience > 0 && search.ranking == nullptr) {
    stop_tekrin("tekrin_bad_input", "a stopping rule needs the criterion it follows");
  }

  if (Rcpp::as<bool>(options["refine"]) && search.ranking == nullptr) {
    stop_tekrin("tekrin_bad_input", "refining needs a criterion");
  }

  RFunctionFitter r_fitter{fitter, options["scorer"]};
  SearchOutcome outcome;
  Rcpp::List refined;
  // The memory checks work from estimates; what they did not foresee still
  // ends in a refusal that says what to lower, never in a bare bad_alloc.
  try {
    outcome = run_search(variable_sizes, search, r_fitter);
    if (Rcpp::as<bool>(options["refine"])) {
      const RefineOptions refine{p_max,
                                 search.margins,
                                 search.exclusions,
                                 search.ranking,
                                 search.forced,
                                 search.warm_starts,
                                 Rcpp::as<int>(options["max_steps"]),
                                 Rcpp::as<bool>(options["from_full"])};
      refined = refine_search(outcome, variable_sizes, refine, r_fitter);
    }
  } catch (const std::bad_alloc&) {
    stop_tekrin("tekrin_too_large", "the search ran out of memory; " + lower_the_search);
  }
  // X goes into the result as the caller gave it, names and all: a copy
  // without them would cost as much memory as X itself.
  Rcpp::List result = finish_result(outcome.record, X, y, p_max, alpha, family, method);
  result.attr("flags") = outcome.flags;
  result.attr("candidates") = Rcpp::wrap(outcome.candidates);
  result.attr("thresholds") = Rcpp::wrap(outcome.thresholds);
  if (refined.size() > 0) result.attr("refined") = refined;
  return result;
}

// The native engine on one batch of models (rows of 0-based variable
// numbers), on `threads` threads, each model from its row of `start`
// (NULL: glm()'s start for all); `progress(done)`, when given, hears of
// every block of models fitted.
// [[Rcpp::export(name = ".native_fits", rng = false)]]
Rcpp::List native_fits(const arma::mat& X, const Rcpp::IntegerVector& groups, Rcpp::List problem,
                       const arma::mat& variables, double width,
                       Rcpp::Nullable<Rcpp::NumericMatrix> start, int threads,
                       Rcpp::Nullable<Rcpp::Function> progress) {
  const int usable = usable_threads(threads);
  if (!(width >= 1 && width < 2147483647.0)) {
    stop_tekrin("tekrin_bad_input", "`width` must be a whole number of at least 1");
  }
  const NativeProblem native = native_problem(X, groups, problem);
  const Rcpp::NumericMatrix starts =
      start.isNull() ? Rcpp::NumericMatrix(0, 0) : Rcpp::NumericMatrix(start.get());
  const arma::mat start_view(const_cast<double*>(starts.begin()), starts.nrow(), starts.ncol(),
                             false, true);
  const BatchFit fits =
      fit_native_batch(native, variables, static_cast<arma::uword>(width), start_view, usable,
                       [&progress](arma::uword done) {
                         if (progress.isNotNull()) {
                           Rcpp::Function(progress.get())(static_cast<double>(done));
                         }
                       });
  return Rcpp::List::create(Rcpp::Named("aic") = fits.aic, Rcpp::Named("beta") = fits.beta,
                            Rcpp::Named("p_value") = fits.p_value,
                            Rcpp::Named("flags") = fits.flags);
}

// What adding each of `candidates` (0-based variables) could lower the AIC of
// the fitted model of `model` (0-based variables of the columns `groups`
// gives, coefficients `beta` in its design's order) by, before the
// candidate's own penalty: see addition_gains().
// [[Rcpp::export(name = ".addition_gains", rng = false)]]
Rcpp::NumericVector addition_gains_of(const arma::mat& X, const Rcpp::IntegerVector& groups,
                                      Rcpp::List problem, const std::vector<int>& model,
                                      const std::vector<double>& beta,
                                      const std::vector<int>& candidates) {
  const NativeProblem native = native_problem(X, groups, problem);
  const int p = static_cast<int>(native.variable_columns.size());
  arma::uword width = 1;
  for (const int v : model) {
    if (v < 0 || v >= p) stop_tekrin("tekrin_bad_input", "`model` must hold 0-based variable numbers");
    width += native.variable_columns[v].size();
  }
  for (const int v : candidates) {
    if (v < 0 || v >= p) stop_tekrin("tekrin_bad_input", "`candidates` must hold 0-based variable numbers");
  }
  if (beta.size() < width) stop_tekrin("tekrin_bad_input", "`beta` must hold a coefficient per design column");
  return Rcpp::wrap(addition_gains(native, model, beta.data(), candidates));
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

// The criterion of models of the given AIC, rank and number of variables.
// [[Rcpp::export(name = ".criterion_values", rng = false)]]
Rcpp::NumericVector criterion_of_models(const Rcpp::NumericVector& aic,
                                        const Rcpp::NumericVector& rank,
                                        const Rcpp::NumericVector& variables,
                                        const Rcpp::List& parts) {
  return criterion_values(aic, rank, variables, parts);
}
