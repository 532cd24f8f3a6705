// The registered search routine: the dimension-wise search with the
// registered routines' own fitting, fastglm called through R.
#include "boundary.h"
#include "core/search.h"
#include "fastglm_fitter.h"
#include "quantile_selection.h"
#include "record.h"
#include "seeding.h"

namespace {

// The registered routines' own fitting: one-variable screening, then batch
// estimation, each calling fastglm through R, their matrices stored as
// they come.
class RegisteredFitter : public tkr::ModelFitter {
 public:
  RegisteredFitter(const arma::mat& X, const arma::vec& y, Rcpp::Nullable<Rcpp::List> family,
                   int method)
      : X_(X), y_(y), family_(family), method_(method) {}

  tkr::BatchFit fit(const tkr::ModelSet& models, const tkr::FitRequest& request) override {
    if (request.dimension == 1) {
      return batch_from(run_estimation_model_one_dimension_cpp(X_, y_, family_, method_),
                        "mat_AIC_dim_1", "mat_beta_dim_1", "mat_p_value_dim_1");
    }
    arma::mat variables(models.size(), models.dimension());
    for (std::size_t i = 0; i < models.size(); ++i) {
      for (std::size_t c = 0; c < models.dimension(); ++c) variables(i, c) = models.row(i)[c];
    }
    return batch_from(estimate_all_model_combinations_cpp(X_, y_, variables, family_, method_),
                      "mat_AIC", "mat_beta", "mat_p_value");
  }

 private:
  // A batch from the matrices of an estimation result, read in this order,
  // so the first malformed part decides the error.
  static tkr::BatchFit batch_from(const Rcpp::List& fits, const char* aic, const char* beta,
                                     const char* p_value) {
    const Rcpp::NumericMatrix aic_values(static_cast<SEXP>(fits[aic]));
    const Rcpp::NumericMatrix beta_values(static_cast<SEXP>(fits[beta]));
    const Rcpp::NumericMatrix p_values(static_cast<SEXP>(fits[p_value]));
    tkr::BatchFit batch;
    batch.models = aic_values.nrow();
    batch.width = beta_values.ncol();
    batch.aic.assign(aic_values.begin(), aic_values.begin() + aic_values.nrow());
    batch.beta.assign(beta_values.begin(), beta_values.end());
    batch.p_value.assign(p_values.begin(), p_values.end());
    return batch;
  }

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
  return at_r_boundary([&]() {
    check_alpha(alpha);
    RegisteredFitter fitter(X, y, family, method);
    tkr::SearchPlan plan;
    plan.p_max = p_max;
    plan.alpha = alpha;
    plan.verbose = verbose;
    plan.seed = seed;
    tkr::SearchRecord record =
        tkr::run_search(std::vector<std::size_t>(X.n_cols, 1), plan, fitter, r_search_hooks());
    return search_result(record, Rcpp::wrap(X), y, p_max, alpha, family, method);
  });
}
