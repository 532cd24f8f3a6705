// search.cpp, warm_starts.cpp: the dimension-wise search, whatever fits its
// models, and the starting values it hands its fitter.
#ifndef TEKRIN_SEARCH_H
#define TEKRIN_SEARCH_H

#include "tekrin_internal.h"
#include "combinations.h"
#include "criterion.h"
#include "search_record.h"

// Each variable's number of columns from `groups` (a 0-based variable per
// column of X, numbered without gaps), checked.
std::vector<arma::uword> variable_sizes_of(const Rcpp::IntegerVector& groups, arma::uword p);

// What a refusal for lack of memory advises.
extern const std::string lower_the_search;

struct SearchOptions {
  int p_max;
  double alpha;
  bool verbose;
  int seed;
  double max_models;  // NaN: the number of pairs of variables kept in dimension 1
  // What tekrin() adds; the registered search uses none of it.
  const std::vector<std::vector<int>>* margins = nullptr;  // per variable, those it needs
  const std::vector<std::vector<int>>* exclusions = nullptr;  // per variable, those it excludes
  const ModelRule* rule = nullptr;  // a rule every model must satisfy
  const Criterion* keep_by = nullptr;  // what selection keeps by (null: the AIC itself)
  const Criterion* ranking = nullptr;  // the final choice's criterion
  int patience = 0;          // stop after this many dimensions without a better model (0: never)
  bool warm_starts = false;  // start each candidate from the coefficients of the model it extends
  arma::uword forced = 0;    // design columns every model holds besides its variables
  bool screen = false;       // fit only the candidates whose score statistics promise
  // Past the first dimension, keep at most as many models as the first kept.
  bool kept_as_first = false;
  // With warm starts, the coefficients dimension 1 starts from (those of the
  // null model: its intercept and forced columns), 0 for each variable.
  std::vector<double> first_start;
};
struct SearchOutcome {
  SearchRecord record;
  Rcpp::List flags;                // per dimension, the fitter's flags of its models
  std::vector<double> candidates;  // per dimension, the candidates before any subsample
  std::vector<double> screened_out;  // per dimension, the candidates the scores left unfitted
  std::vector<double> thresholds;  // per dimension, the value models were kept at or below
};
SearchOutcome run_search(const std::vector<arma::uword>& variable_sizes,
                         const SearchOptions& options, ModelFitter& fitter);
// One more than the most design columns any model of `variables` has.
arma::uword batch_width(const arma::mat& variables, const std::vector<arma::uword>& sizes);
// Starting coefficients for `model` (d sorted 0-based variables) from the
// fit of `parent` (parent_d of them, sorted): the intercept, forced columns
// and the coefficients of the variables they share, 0 for the rest (and for
// the parent's aliased ones). Rows of `parent_beta` and `start` are strided.
void start_from_parent(const double* model, arma::uword d, const double* parent,
                       arma::uword parent_d, const double* parent_beta, std::size_t beta_stride,
                       const std::vector<arma::uword>& sizes, arma::uword forced, double* start,
                       std::size_t start_stride);

// Starting coefficients for each candidate (raw rows `ids` of `enumeration`,
// their variables in `candidates`) from the kept model it extends: the kept
// models, their rows among `parents`' fits, and those fits.
Rcpp::NumericMatrix warm_starts(const CandidateEnumeration& enumeration,
                                const std::vector<std::uint32_t>& ids,
                                const Rcpp::NumericMatrix& candidates, const arma::mat& kept_models,
                                const arma::vec& kept_rows, const BatchFit& parents,
                                const std::vector<arma::uword>& sizes, arma::uword forced,
                                arma::uword width);

#endif
