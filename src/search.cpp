// The dimension-wise search: screen every variable, keep the best by the
// alpha-quantile of AIC, then grow the kept models one kept variable at a
// time. The search is written once; what fits its models is a parameter:
// the registered routines' fastglm calls, the native engine, or an R
// function (the fastglm engine and parallel plans of tekrin()).
//
// Every R object the search makes is held by an Rcpp object from the moment
// it exists: building the next one can run R's garbage collector, which
// frees whatever is not protected.
#include "search.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <new>
#include <string>

#include "memory.h"
#include "promising.h"
#include "quantile_selection.h"
#include "seeding.h"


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
  if (!fits_in_memory(needed(raw))) {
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

const std::string lower_the_search =
    "a smaller `alpha` keeps fewer models and variables, a smaller `max_models` fits fewer "
    "models per dimension";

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

namespace {

// Whether the rule allows variable `v` alone in a model.
bool allowed_alone(const ModelRule* rule, int v) {
  return rule == nullptr || rule->allows(nullptr, 0, v);
}

// The variables screened in dimension 1: all, or with margins only those
// that need no other (an interaction enters after its margins), and only
// those a rule allows alone.
Rcpp::NumericMatrix screened_variables(arma::uword p, const std::vector<std::vector<int>>* margins,
                                       const ModelRule* rule) {
  std::vector<double> screened;
  for (arma::uword j = 0; j < p; ++j) {
    if ((margins == nullptr || (*margins)[j].empty()) && allowed_alone(rule, static_cast<int>(j))) {
      screened.push_back(static_cast<double>(j));
    }
  }
  Rcpp::NumericMatrix matrix(Rcpp::no_init(static_cast<int>(screened.size()), 1));
  std::copy(screened.begin(), screened.end(), matrix.begin());
  return matrix;
}

// The variables later dimensions add: those kept in dimension 1, those a
// rule keeps out of models of one variable (never screened, they may join
// others), and with margins every variable whose margins all are among
// them (repeatedly, so a:b:c follows a:b), ascending.
arma::vec variables_to_add(const arma::vec& kept, arma::uword p,
                           const std::vector<std::vector<int>>* margins, const ModelRule* rule) {
  if (margins == nullptr && rule == nullptr) return kept;
  std::vector<char> in(p, 0);
  for (const double v : kept) in[static_cast<std::size_t>(v)] = 1;
  const auto no_margins = [margins](std::size_t v) { return margins == nullptr || (*margins)[v].empty(); };
  for (std::size_t v = 0; v < p; ++v) {
    if (no_margins(v) && !allowed_alone(rule, static_cast<int>(v))) in[v] = 1;
  }
  for (bool grew = true; grew;) {
    grew = false;
    for (std::size_t v = 0; v < p; ++v) {
      if (in[v] || no_margins(v)) continue;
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

// The quantile level that keeps at most `most` (at least one) of `m` models
// (ties aside): `alpha` if it keeps no more. The level sits a step above
// the most-th value's position, so rounding never keeps one fewer.
double share_kept(double alpha, double most, double m) {
  most = std::max(most, 1.0);
  if (m <= 1 || alpha * (m - 1) + 1 <= most) return alpha;
  return std::min(alpha, std::nextafter((most - 1) / (m - 1), 1.0));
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

}  // namespace

SearchOutcome run_search(const std::vector<arma::uword>& variable_sizes,
                         const SearchOptions& options, ModelFitter& fitter) {
  SearchOutcome outcome;
  const auto record = [&outcome](const BatchFit& fits, const Rcpp::RObject& var_mat,
                                 const Rcpp::List& selection, double candidates, double threshold,
                                 double screened_out) {
    const Rcpp::RObject kept_models = selection["mat_of_variables_selected_models"];
    const Rcpp::RObject kept_rows = selection["id_selected_models"];
    append_dimension(outcome.record, fits.beta, fits.aic, var_mat, kept_models, kept_rows,
                     fits.p_value);
    outcome.candidates.push_back(candidates);
    outcome.thresholds.push_back(threshold);
    outcome.screened_out.push_back(screened_out);
    if (fits.flags.ncol() == flag_count) outcome.flags.push_back(fits.flags);
  };
  const Rcpp::NumericMatrix no_start(0, 0);
  double threshold = 0;

  Rcpp::NumericMatrix screened =
      screened_variables(variable_sizes.size(), options.margins, options.rule);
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
  record(fits, screened, selection, static_cast<double>(screened.nrow()), threshold, 0);
  // Every later candidate is built from these; a variable dropped now never returns.
  const arma::vec selected_variables = variables_to_add(
      arma::vectorise(Rcpp::as<arma::mat>(selection["mat_of_variables_selected_models"])),
      variable_sizes.size(), options.margins, options.rule);
  const double max_models = std::isnan(options.max_models)
                                ? pair_count(selected_variables.n_elem)
                                : options.max_models;
  const double first_kept = Rcpp::as<arma::vec>(selection["id_selected_models"]).n_elem;
  report(options.verbose, 1);
  double best = options.ranking == nullptr ? R_NaN : best_value(fits, *options.ranking, 1);
  int best_dimension = 1;

  for (int d = 2; d <= options.p_max; ++d) {
    const arma::mat kept_models = Rcpp::as<arma::mat>(selection["mat_of_variables_selected_models"]);
    const arma::vec kept_rows = Rcpp::as<arma::vec>(selection["id_selected_models"]);
    const CandidateEnumeration enumeration(kept_models, selected_variables, options.margins,
                                           options.exclusions, options.rule);
    double available = 0;
    const std::vector<std::uint32_t> ids =
        rows_to_fit(enumeration, d, max_models, options.seed,
                    widest_possible(variable_sizes, d) + options.forced, &available);
    if (ids.empty()) break;

    Rcpp::NumericMatrix candidates = candidate_matrix(enumeration, ids, d);
    const double alpha = options.kept_as_first
                             ? share_kept(options.alpha, first_kept, static_cast<double>(ids.size()))
                             : options.alpha;
    std::vector<std::uint32_t> fitted(ids);
    if (options.screen) {
      // The kept models of the last dimension extend nothing, nor do those
      // of the last the stopping rule allows unless it improves.
      const bool last = d == options.p_max ||
                        (options.patience > 0 && d - best_dimension >= options.patience);
      const DimensionScreen screen{d, alpha, options.keep_by, options.ranking, best, last};
      std::vector<BuiltFrom> built_from(ids.size());
      for (std::size_t i = 0; i < ids.size(); ++i) {
        built_from[i] = BuiltFrom{enumeration.parent(ids[i]), enumeration.added(ids[i])};
      }
      const std::vector<arma::uword> rows =
          promising_candidates(candidates, kept_models, kept_rows, fits, built_from,
                               variable_sizes, screen, fitter);
      if (rows.size() < ids.size()) {
        fitted.clear();
        for (const arma::uword row : rows) fitted.push_back(ids[row]);
        candidates = candidate_matrix(enumeration, fitted, d);
      }
    }
    // Candidates the screen left out count as worse than every fitted one.
    const arma::uword unfitted = ids.size() - fitted.size();
    arma::mat candidates_view = view_of(candidates);
    const arma::uword width = batch_width(candidates_view, variable_sizes) + options.forced;
    const Rcpp::NumericMatrix start =
        options.warm_starts ? warm_starts(enumeration, fitted, candidates, kept_models, kept_rows,
                                          fits, variable_sizes, options.forced, width)
                            : no_start;
    fits = fitter.fit(candidates, candidates_view, d, width, start, false);
    selection = select_at_quantile(candidates_view, keeping_values(fits, options.keep_by, d),
                                   alpha, &threshold, unfitted);
    record(fits, candidates, selection, available, threshold, static_cast<double>(unfitted));
    report(options.verbose, d);

    if (options.ranking == nullptr) continue;
    const double value = best_value(fits, *options.ranking, d);
    if (!ISNAN(value) && (ISNAN(best) || value < best)) {
      best = value;
      best_dimension = d;
    }
    // With a stopping rule, the search ends once `patience` dimensions in a
    // row have not improved on the best model.
    if (options.patience > 0 && d - best_dimension >= options.patience) break;
  }
  return outcome;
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

