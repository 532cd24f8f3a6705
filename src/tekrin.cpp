// The registered search routine: the dimension-wise search with the
// registered routines' own fitting, fastglm called through R.
#include "fastglm_fitter.h"
#include "search.h"

namespace {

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

}  // namespace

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

