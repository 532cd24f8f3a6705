// promising.cpp: which of a dimension's candidates are worth fitting, from
// the score statistic of each one's new variable at the fit of the kept
// model it extends.
#ifndef TEKRIN_PROMISING_H
#define TEKRIN_PROMISING_H

#include "tekrin_internal.h"
#include "criterion.h"

struct DimensionScreen {
  int dimension;
  double alpha;
  const Criterion* keep_by;  // what selection keeps by (null: the AIC itself)
  const Criterion* ranking;  // the final choice's criterion (null: none)
  double best;               // the best value of `ranking` so far (NaN: none)
  bool last;                 // no dimension follows unless this one beats `best`
};

// A candidate as the enumeration built it: the kept model it extends (its
// row among the kept models) and the variable it adds.
struct BuiltFrom {
  arma::uword kept_row;
  int added;
};

// The rows of `candidates` (a dimension's models, each row sorted) to fit,
// ascending: those whose score promises a place among the kept models (with
// room to spare; unless the dimension is the last) or a value below the best
// so far, and those no score speaks for. Every row when the fitter gives no
// scores.
std::vector<arma::uword> promising_candidates(const Rcpp::NumericMatrix& candidates,
                                              const arma::mat& kept_models,
                                              const arma::vec& kept_rows, const BatchFit& parents,
                                              const std::vector<BuiltFrom>& built_from,
                                              const std::vector<arma::uword>& sizes,
                                              const DimensionScreen& screen, ModelFitter& fitter);

#endif
