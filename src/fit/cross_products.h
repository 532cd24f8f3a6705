// Least squares from cross-products. For the gaussian
// family with the identity link, a model's fit follows from the weighted,
// centred cross-products of its columns and the response: once those are
// held, each model costs a Cholesky of its own small matrix, with no pass
// over the rows.
#ifndef TEKRIN_FIT_CROSS_PRODUCTS_H
#define TEKRIN_FIT_CROSS_PRODUCTS_H

#include <unordered_map>
#include <vector>

#include "core/models.h"
#include "fit/native_model.h"

namespace tkr {

class CrossProducts {
 public:
  // The weighted means of the response (less its offset) and of every
  // column, and each column's cross-products with itself and the response:
  // one pass over X.
  explicit CrossProducts(const NativeProblem& problem);
  // (Each call takes the problem it was built from; the fitter that owns
  // this cache keeps the problem too.)
  // Holds the cross-products of the `anchors` columns with the `targets`
  // columns (sorted; empty: every column), as far as the memory they may
  // take allows; products already held are kept. Few targets cost far less
  // than all of them: a search's dimensions use only the kept variables.
  void hold(const NativeProblem& problem, const std::vector<arma::uword>& anchors,
            const std::vector<arma::uword>& targets);
  // The fit of the model of `columns` (design columns of X, the intercept
  // aside), or false (nothing done) when a pair of its columns is not held,
  // its matrix is near singular, or its residual sum of squares is too small
  // a part of the total to trust the difference it comes from.
  bool fit(const NativeProblem& problem, const std::vector<arma::uword>& columns,
           ModelWorkspace& ws, NativeFit* out) const;
  // What adding each candidate column (-1: not one column, no estimate) to
  // the model of `columns` lowers its AIC by, before the candidate's own
  // parameter, as addition_gains() gives it, exactly and with no pass over
  // the rows; +Inf where there is no estimate; and the model's own AIC.
  // False when a column of the model is not held, or the model's matrix is
  // near singular.
  bool gains(const NativeProblem& problem, const std::vector<arma::uword>& columns,
             const std::vector<long>& candidates, std::vector<double>* out,
             double* model_aic) const;

 private:
  arma::vec mean_;          // weighted mean of each column
  arma::vec square_;        // sum w (x - mean)^2, per column
  arma::vec with_response_; // sum w (x - mean)(z - mean z), per column
  double weight_sum_ = 0;
  double response_mean_ = 0;
  double response_square_ = 0;  // sum w (z - mean z)^2
  // per anchor, its products with every column, NaN where not computed
  std::unordered_map<arma::uword, arma::vec> held_;
};

// The design columns of a batch's models, sorted.
std::vector<arma::uword> batch_columns(const NativeProblem& problem, const ModelSet& models);

// The columns of the batch's models whose
// cross-products are worth holding: those in more than one model, the most
// frequent first.
std::vector<arma::uword> shared_columns(const NativeProblem& problem, const ModelSet& models);

}  // namespace tkr

#endif
