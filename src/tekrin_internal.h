// What the units of the library call of each other. Every routine here is
// called directly, never through R.
#ifndef TEKRIN_INTERNAL_H
#define TEKRIN_INTERNAL_H

#include <RcppArmadillo.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Out-of-range indices must fail with Armadillo's messages, not read past a
// matrix: R builds with -DNDEBUG, so make sure nobody switched the checks off.
#if defined(ARMA_NO_DEBUG)
#error "tekrin relies on Armadillo's bounds checks; do not define ARMA_NO_DEBUG"
#endif

// conditions.cpp: errors as classed R conditions, raised on the calling
// thread only. Kinds: "tekrin_bad_input", "tekrin_too_large",
// "tekrin_not_fittable".
[[noreturn]] void stop_tekrin(const char* kind, const std::string& message);
// `threads` checked (a whole number of at least 1) and capped at the cores.
int usable_threads(int threads);

// memory.cpp: refuse, before allocating, what the machine cannot hold.
double memory_budget_bytes();
std::string gigabytes(double bytes);
// Stops with "<what> needs N GB, more than the M GB of memory available; <advice>".
void require_memory(double bytes, const std::string& what, const std::string& advice);

// combinations.cpp: candidate models and the cleaning of variable-index rows.
arma::mat removeRowsWithDuplicates(const arma::mat& mat);
arma::mat removeDuplicateRowsRegardlessOfOrder(const arma::mat& mat);
arma::mat sort_rows(const arma::mat& mat);
arma::mat compute_all_possible_variable_combinations_cpp(const arma::mat& kept_models,
                                                         const arma::vec& kept_variables);
int binomial_coefficient(int n, int k);

// What a KeySet answers for a key it does not hold (no row can have this id).
constexpr std::uint32_t absent_id = 0xFFFFFFFF;

// Sorted integer rows of one width, each remembered under an id, in an
// open-addressing table sized once for `capacity` keys. Only membership
// matters, so the table keeps no key of its own: a slot holds the id (the
// caller rebuilds the key from it) beside the key's hash; 0 marks a free slot.
class KeySet {
 public:
  KeySet(std::size_t width, std::size_t capacity) : width_(width) {
    std::size_t size = 16;
    while (size < 2 * capacity) size *= 2;
    slots_.assign(size, 0);
  }

  // The id `key` was first remembered under; remembers it under `id` if new.
  // `key_of(id)` gives back the key of a remembered id.
  template <class KeyOf>
  std::uint32_t insert(const int* key, std::uint32_t id, KeyOf key_of) {
    const std::uint32_t tag = hash(key);
    std::uint64_t& slot = slots_[probe(key, tag, key_of)];
    if (slot == 0) slot = (static_cast<std::uint64_t>(tag) << 32) | (id + std::uint64_t{1});
    return static_cast<std::uint32_t>(slot) - 1;
  }

  // The id `key` was remembered under, or `absent_id`.
  template <class KeyOf>
  std::uint32_t find(const int* key, KeyOf key_of) const {
    const std::uint64_t slot = slots_[probe(key, hash(key), key_of)];
    return slot == 0 ? absent_id : static_cast<std::uint32_t>(slot) - 1;
  }

 private:
  // The slot that holds `key`, or the free slot where it would go.
  template <class KeyOf>
  std::size_t probe(const int* key, std::uint32_t tag, KeyOf key_of) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) return i;
      if (static_cast<std::uint32_t>(slot >> 32) == tag &&
          std::equal(key, key + width_, key_of(static_cast<std::uint32_t>(slot) - 1))) {
        return i;
      }
    }
  }

  std::uint32_t hash(const int* key) const {
    std::uint64_t h = 0x9E3779B97F4A7C15ULL;
    for (std::size_t i = 0; i < width_; ++i) {
      h = (h ^ static_cast<std::uint32_t>(key[i])) * 0xBF58476D1CE4E5B9ULL;
      h ^= h >> 29;
    }
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  }

  std::size_t width_;
  std::vector<std::uint64_t> slots_;
};

// The candidates of the next dimension (every kept model beside every kept
// variable, without repeats), read off the kept models without building the
// raw rows. A raw row is numbered j * m + r for model r beside variable j;
// the survivors come in the order the raw rows would. `margins`, when given,
// holds for each variable number the variables a model must hold before
// that one may join it; `exclusions`, those it may never join.
class CandidateEnumeration {
 public:
  CandidateEnumeration(const arma::mat& kept_models, const arma::vec& kept_variables,
                       const std::vector<std::vector<int>>* margins = nullptr,
                       const std::vector<std::vector<int>>* exclusions = nullptr);
  ~CandidateEnumeration();
  std::uint64_t raw_rows() const { return static_cast<std::uint64_t>(m_) * k_; }
  std::uint64_t count() const;
  std::vector<std::uint32_t> survivors() const;
  // The sorted rows of the raw rows `ids` into the column-major `out` (count x (d + 1)).
  void write_rows(const std::uint32_t* ids, arma::uword count, double* out) const;
  // The kept model a raw row extends.
  arma::uword parent(std::uint32_t id) const;

 private:
  template <class Visit>
  void each(Visit visit) const;
  const int* model_key(std::uint32_t r) const;
  arma::uword first_block(int variable) const;

  const arma::mat& kept_models_;
  const arma::vec& kept_variables_;
  const std::vector<std::vector<int>>* margins_;
  const std::vector<std::vector<int>>* exclusions_;
  arma::uword m_, d_, k_;
  std::vector<int> models_;     // each kept model's variables, sorted
  std::vector<int> variables_;  // the kept variables
  std::vector<std::pair<int, arma::uword>> blocks_;
  std::unique_ptr<KeySet> model_rows_;
  std::vector<std::uint32_t> first_row_;
  std::vector<arma::uword> cell_block_;
};
// A number as R prints it (NaN, Inf), for error messages.
std::string r_number(double value);

// fitter.cpp: the outside GLM fitter, resolved once per estimation call.
struct GlmFitter {
  Rcpp::Function fit;
  Rcpp::Function summarise;
  Rcpp::List family;
  Rcpp::NumericMatrix response;
  Rcpp::IntegerVector method;
};
struct ModelFit {
  Rcpp::List fit;
  Rcpp::List summary;
};
GlmFitter resolve_fitter(const arma::vec& y, Rcpp::Nullable<Rcpp::List> family, int method);
arma::mat intercept_augmented(const arma::mat& X);
ModelFit fit_model(const GlmFitter& fitter, const arma::mat& augmented,
                   const arma::uvec& columns);
void check_fit_shape(const ModelFit& model, const arma::mat& table, arma::uword columns,
                     bool exact, const std::string& which);
// The "fastglm" engine of tekrin() on one batch of models (see .fastglm_fits()).
Rcpp::List fastglm_fits(const arma::mat& X, const Rcpp::IntegerVector& groups,
                        Rcpp::List problem, const arma::mat& variables, double width,
                        Rcpp::Function guard, Rcpp::Nullable<Rcpp::Function> progress);

// estimate_batch.cpp, screening.cpp: fits of whole sets of models.
Rcpp::List estimate_all_model_combinations_cpp(const arma::mat& X, const arma::vec& y,
                                               const arma::mat& variables,
                                               Rcpp::Nullable<Rcpp::List> family, int method);
Rcpp::List run_estimation_model_one_dimension_cpp(const arma::mat& X, const arma::vec& y,
                                                  Rcpp::Nullable<Rcpp::List> family,
                                                  int method);

// quantile_selection.cpp: the models at or below a quantile of their AIC.
double compute_quantile(const arma::vec& values, double alpha);
Rcpp::List identify_selected_combinations_cpp(const arma::mat& variables,
                                              const arma::mat& criterion, double alpha);
// The same selection over `values`, with the quantile it kept at in `threshold`.
Rcpp::List select_at_quantile(const arma::mat& variables, const arma::vec& values, double alpha,
                              double* threshold);

// seeding.cpp: R's generator, seeded through R, and the seeded draw.
void seed_generator(unsigned int seed);
void my_set_seed(double seed);
arma::uvec draw_distinct_indices(arma::uword N, arma::uword M);

// What a fitter gives back for a batch of models, one row per model, as the
// R matrices the result keeps (held, so protected, from the moment they
// exist). A model's coefficients fill its row from the left (intercept
// first, then its variables' columns in row order); cells past its last one
// are NA.
struct BatchFit {
  Rcpp::NumericMatrix aic;      // m x 1
  Rcpp::NumericMatrix beta;     // m x width
  Rcpp::NumericMatrix p_value;  // m x width
  Rcpp::IntegerMatrix flags;    // m x 4, the FitFlag columns; 0 x 0 from the registered routines
};
enum FitFlag { flag_rank = 0, flag_converged, flag_boundary, flag_fitted, flag_count };
// A batch of m models not fitted yet: AIC NaN, coefficients and p-values NA, flags 0.
BatchFit empty_batch(arma::uword m, arma::uword width);

// Fits a batch of models: the rows of `variables` (0-based variable numbers,
// `view` the same matrix), all of one `dimension`, each with at most
// `width` design columns; `start`, unless empty, holds a row of starting
// coefficients per model (NA where there is none). `refining` tells the
// search's own batches from those of its refinement.
class ModelFitter {
 public:
  virtual ~ModelFitter() = default;
  virtual BatchFit fit(const Rcpp::NumericMatrix& variables, const arma::mat& view, int dimension,
                       arma::uword width, const Rcpp::NumericMatrix& start, bool refining) = 0;
  // What adding each of `candidates` to the fitted `model` (sorted 0-based
  // variables, `beta` its coefficient row) could gain, as addition_gains()
  // gives it; false when this fitter has no such estimate.
  virtual bool gains(const std::vector<int>& /*model*/, const std::vector<double>& /*beta*/,
                     const std::vector<int>& /*candidates*/, std::vector<double>* /*out*/) {
    return false;
  }
};

// criterion.cpp: what the search and its refinement rank models by, from a
// fit's AIC, rank and number of variables.
enum class CriterionKind { aic, aicc, bic, ebic, qaic, qaicc };
struct Criterion {
  CriterionKind kind = CriterionKind::aic;
  double n = 0;      // the observations of non-zero weight (AICc, QAICc)
  double log_n = 0;  // their log (BIC, EBIC)
  double extra = 0;  // parameters the AIC counts beyond the rank (a dispersion)
  double gamma = 1;  // EBIC's
  double p = 0;      // the candidate variables (EBIC)
  double chat = 1;   // QAIC's and QAICc's variance inflation
  double value(double aic, double rank, double variables) const;
};
// From R's list(kind, nobs, extra, gamma, p, chat).
Criterion criterion_of(const Rcpp::List& parts);
Rcpp::NumericVector criterion_values(const Rcpp::NumericVector& aic, const Rcpp::NumericVector& rank,
                                     const Rcpp::NumericVector& variables, const Rcpp::List& parts);

// native_family.cpp: the families and links the native engine fits.
enum class GlmFamily { binomial, poisson, gaussian, gamma, inverse_gaussian };
enum class GlmLink { logit, probit, cauchit, cloglog, log, identity, sqrt, inverse, inverse_square };
struct NativeFamily {
  GlmFamily family;
  GlmLink link;
};
// The parts of a family's AIC that do not depend on the fitted means.
struct AicTerms {
  arma::vec successes;       // binomial: round(m * y); poisson: round(y)
  arma::vec trials;          // binomial: round(m)
  arma::vec factor;          // binomial: w / m; poisson: lgamma(y + 1)
  std::vector<char> whole;   // poisson: y is a count
  double constant = 0;       // binomial: sum(w / m * lchoose(m, k)); gaussian: sum(log(w));
                             // inverse.gaussian: sum(log(y) * w)
  double weight_sum = 0;
  // binomial and poisson with whole counts: each row's deviance is
  // 2 w (row_deviance + a term of eta), and the AIC is the deviance plus
  // aic_from_deviance plus 2 rank
  bool from_deviance = false;
  arma::vec row_deviance;    // binomial: y log y + (1 - y) log(1 - y); poisson: y log y - y
  double aic_from_deviance = 0;
};
NativeFamily native_family(const std::string& family, const std::string& link);
// The families and links of the native engine, a data frame in table order.
Rcpp::DataFrame native_families();
void link_inverse(const NativeFamily& fam, const double* eta, double* mu, arma::uword n);
void mu_eta(const NativeFamily& fam, const double* eta, const double* mu, double* out,
            arma::uword n);
void variance(const NativeFamily& fam, const double* mu, double* out, arma::uword n);
double deviance(const NativeFamily& fam, const double* y, const double* mu, const double* wt,
                arma::uword n);
bool valid_eta(const NativeFamily& fam, const double* eta, arma::uword n);
bool valid_mu(const NativeFamily& fam, const double* mu, arma::uword n);
bool dispersion_known(const NativeFamily& fam);
bool at_boundary(const NativeFamily& fam, const double* mu, arma::uword n);
// A binomial fit that predicts every weighted observation (each 0 or 1)
// almost exactly: the data are separated, the estimates run off to
// infinity and none is final. glm() goes on until its iteration cap and
// says it did not converge; so do we.
bool separated(const double* y, const double* mu, const double* weights, arma::uword n);
double family_aic(const NativeFamily& fam, const AicTerms& terms, const double* y,
                  const double* mu, const double* wt, arma::uword n, double dev);

// native_irls.cpp: one model fitted by IRLS, with no R object touched.
struct NativeProblem {
  const arma::mat& X;                                  // the candidate columns
  std::vector<std::vector<arma::uword>> variable_columns;
  arma::uword n = 0;
  arma::uword observations = 0;                        // rows of positive weight
  arma::vec y, weights, offset, eta_start, mu_start;
  double start_deviance = 0;  // the most deviance a start may have (the null model's)
  NativeFamily family;
  AicTerms aic_terms;
  double tol = 1e-8;
  int maxit = 100;
};
struct NativeModel {
  const NativeProblem& problem;
  std::vector<const double*> columns;  // of X, without the intercept
  void linear_predictor(const double* beta, double* eta) const;
};
// Scratch space of one thread, grown to the largest model it meets.
struct ModelWorkspace {
  std::vector<double> z, w2, sqrt_w, wz, eta, mu, mu_eta_value, variance_value;  // per row
  std::vector<double> beta, beta_previous, solution, qraux, norms, original_norms, se, rhs;
  std::vector<double> normal, inverse;  // width x width
  std::vector<double> weighted;         // n x width, for the QR
  std::vector<arma::uword> pivot;
  // The last start met by the one-pass fits (see native_direct.cpp): its
  // linear predictor, and per row the weight and weighted working response.
  std::vector<double> start_eta, start_w, start_wz;
  double start_deviance = 0;
  bool start_known = false;
  void reserve(arma::uword n, arma::uword width);
};
struct NativeFit {
  explicit NativeFit(arma::uword width)
      : coefficients(width, NA_REAL), standard_errors(width, NA_REAL) {}
  std::vector<double> coefficients;     // NA where aliased
  std::vector<double> standard_errors;  // with the dispersion
  double aic = R_NaN;
  double df_residual = 0;
  arma::uword rank = 0;
  bool converged = false;
  bool boundary = false;
  bool fitted = false;
};
// Cholesky of the k x k normal matrix (its upper triangle, row-major), in
// place; false when a column holds too little of its norm beyond the ones
// before it. The solve of R'R b = rhs with that factor, and the standard
// errors sqrt(diag((T'T)^-1)) of an upper triangular T (column-major).
bool cholesky(double* xtwx, arma::uword k);
// The normal equations X'WX (upper triangle, row-major, as cholesky() takes
// them) and X'Wz of `model`'s k columns, intercept first, weights `w2`.
void normal_equations(const NativeModel& model, const double* w2, const double* z,
                      arma::uword k, double* xtwx, double* xtwz);
void cholesky_solve(const double* r, arma::uword k, const double* rhs, double* b);
void triangular_standard_errors(const double* t, std::size_t ld, arma::uword rank,
                                double* inverse, double* se);
// native_direct.cpp: least squares for gaussian-identity, and binomial-logit
// and poisson-log in one pass per iteration; false (nothing done) when the
// model needs the general path.
bool fit_direct(const NativeProblem& problem, const NativeModel& model, ModelWorkspace& ws,
                const double* start, std::size_t stride, NativeFit* out);
// `start`, unless null or NaN, holds starting coefficients, `stride` apart.
NativeFit fit_native_model(const NativeProblem& problem, const NativeModel& model,
                           ModelWorkspace& ws, const double* start = nullptr,
                           std::size_t stride = 1);

// score.cpp: for the fitted model of `base` (0-based variables, in the
// order of its coefficients `beta`, intercept first), what adding each
// one-column candidate could lower its AIC by, penalty aside: the score
// statistic (the exact drop for least squares). Inf where no estimate is
// made (a candidate of several columns, one near the model's span, a family
// with a dispersion to estimate).
std::vector<double> addition_gains(const NativeProblem& problem, const std::vector<int>& base,
                                   const double* beta, const std::vector<int>& candidates);

// tekrin.cpp: each variable's number of columns from `groups` (a 0-based
// variable per column of X, numbered without gaps), checked.
std::vector<arma::uword> variable_sizes_of(const Rcpp::IntegerVector& groups, arma::uword p);

// native_engine.cpp: batches of models over threads.
// The native engine's view of the problem tekrin() hands its engines (y,
// weights, offset, starting values, family, ...), for the columns of X.
NativeProblem native_problem(const arma::mat& X, const Rcpp::IntegerVector& groups,
                             const Rcpp::List& problem);
// `on_block(done)` runs on the calling thread after each block of `done` models.
// `start`: empty, or a row of starting coefficients per model (NA for none).
BatchFit fit_native_batch(const NativeProblem& problem, const arma::mat& variables,
                          arma::uword width, const arma::mat& start, int threads,
                          const std::function<void(arma::uword)>& on_block);

// search_record.cpp: what the search keeps per dimension, and its result.
struct SearchRecord {
  Rcpp::List lst_estimated_beta;
  Rcpp::List lst_AIC;
  Rcpp::List lst_var_mat;
  Rcpp::List lst_selected_models;
  Rcpp::List lst_index_selected_models;
  Rcpp::List lst_p_value;
};
void append_dimension(SearchRecord& record, const Rcpp::RObject& estimated_beta,
                      const Rcpp::RObject& aic, const Rcpp::RObject& var_mat,
                      const Rcpp::RObject& selected_models,
                      const Rcpp::RObject& index_selected_models, const Rcpp::RObject& p_value);
Rcpp::List add_one_to_list(Rcpp::List lst);
// `X` goes into the result as it is.
Rcpp::List finish_result(SearchRecord& record, const Rcpp::NumericMatrix& X, const arma::vec& y,
                         int p_max, double alpha, Rcpp::Nullable<Rcpp::List> family,
                         int method);

// tekrin.cpp: the dimension-wise search, whatever fits its models.
struct SearchOptions {
  int p_max;
  double alpha;
  bool verbose;
  int seed;
  double max_models;  // NaN: the number of pairs of variables kept in dimension 1
  // What tekrin() adds; the registered search uses none of it.
  const std::vector<std::vector<int>>* margins = nullptr;  // per variable, those it needs
  const std::vector<std::vector<int>>* exclusions = nullptr;  // per variable, those it excludes
  const Criterion* keep_by = nullptr;  // what selection keeps by (null: the AIC itself)
  const Criterion* ranking = nullptr;  // the final choice's criterion
  int patience = 0;          // stop after this many dimensions without a better model (0: never)
  bool warm_starts = false;  // start each candidate from the coefficients of the model it extends
  arma::uword forced = 0;    // design columns every model holds besides its variables
  // With warm starts, the coefficients dimension 1 starts from (those of the
  // null model: its intercept and forced columns), 0 for each variable.
  std::vector<double> first_start;
};
struct SearchOutcome {
  SearchRecord record;
  Rcpp::List flags;                // per dimension, the fitter's flags of its models
  std::vector<double> candidates;  // per dimension, the candidates before any subsample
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

// refine.cpp: the exchange search after the search.
struct RefineOptions {
  int p_max;
  const std::vector<std::vector<int>>* margins;
  const std::vector<std::vector<int>>* exclusions;
  const Criterion* ranking;
  arma::uword forced;
  bool warm_starts;
  int max_steps;
  bool from_full;        // also start from the model of every variable
};
// From the search's best model by `ranking` (and the other starts asked
// for): every single addition, removal and swap over all variables, fitted
// in batches, repeated while a move lowers the criterion. Returns
// list(lst_var_mat, lst_AIC, lst_estimated_beta, lst_p_value, flags, path):
// the models it fitted that the search had not, per dimension (variables
// 1-based), and the models each start moved through.
Rcpp::List refine_search(const SearchOutcome& outcome, const std::vector<arma::uword>& sizes,
                         const RefineOptions& options, ModelFitter& fitter);

#endif
