/*
 * Copies the core's search and refinement records into R lists, one element per dimension, and
 * reads a fitter's R list back into a batch. Models and rows count from 0 in the core and from 1
 * in R, and the shift happens here, while the cells are copied. search_result() and
 * refined_result() empty each batch's coefficients and p-values as they go, so a record can be
 * turned into its result only once. dimensions_of() uses none of the emptied cells and can run
 * before or after search_result().
 */
#include "record.h"

#include <algorithm>

using tkr::BatchFit;
using tkr::ModelSet;

namespace {

// Models (0-based) as R's integer matrix of 1-based variable numbers, the
// rows `rows` (all when null).
Rcpp::IntegerMatrix one_based(const ModelSet& models, const std::vector<std::uint32_t>* rows) {
  // `m` counts the rows written, not the models held: with `rows` = {4, 7} the result has two
  // rows, models 4 and 7 in that order.
  const std::size_t m = rows == nullptr ? models.size() : rows->size();
  const std::size_t d = models.dimension();
  // The cells start uninitialised, so the loops below must write each one.
  Rcpp::IntegerMatrix out(Rcpp::no_init(static_cast<int>(m), static_cast<int>(d)));
  for (std::size_t i = 0; i < m; ++i) {
    const int* row = models.row(rows == nullptr ? i : (*rows)[i]);
    // The core keeps a model's variables side by side, R keeps a matrix column by column. With m =
    // 3, the third variable of the second model (c = 2, i = 1) goes to cell 2 * 3 + 1 = 7, and
    // variable 0 is written as 1.
    for (std::size_t c = 0; c < d; ++c) out[c * m + i] = row[c] + 1;
  }
  return out;
}

// Swapping with an empty temporary gives the memory back at once; clear() would keep the capacity.
void release(std::vector<double>& cells) { std::vector<double>().swap(cells); }

// A batch's parameters where they are not whole (NULL where the ranks count).
SEXP parameters_of(const BatchFit& fits) {
  // An empty `df` means the batch carries no parameter counts of its own, which R sees as NULL.
  if (fits.df.empty()) return R_NilValue;
  return Rcpp::NumericVector(fits.df.begin(), fits.df.end());
}

}  // namespace

Rcpp::IntegerMatrix flag_matrix(const BatchFit& fits) {
  // The matrix is uninitialised and the copy runs for the length of `fits.flags`, so the batch
  // must hold exactly models * flag_count flags, stored column by column.
  Rcpp::IntegerMatrix flags(Rcpp::no_init(static_cast<int>(fits.models), tkr::flag_count));
  std::copy(fits.flags.begin(), fits.flags.end(), flags.begin());
  // The names follow the order of the flag columns, so a change to that order or to flag_count has
  // to be made here too.
  Rcpp::colnames(flags) = Rcpp::CharacterVector::create("rank", "converged", "boundary", "fitted");
  return flags;
}

Rcpp::List batch_list(const BatchFit& fits) {
  return Rcpp::List::create(Rcpp::Named("aic") = numeric_matrix(fits.aic, fits.models, 1),
                            Rcpp::Named("beta") = numeric_matrix(fits.beta, fits.models, fits.width),
                            Rcpp::Named("p_value") =
                                numeric_matrix(fits.p_value, fits.models, fits.width),
                            Rcpp::Named("flags") = flag_matrix(fits));
}

BatchFit batch_of(const Rcpp::List& fits, std::size_t models, std::size_t width) {
  // Read in this order, so the first malformed part decides the error.
  const Rcpp::NumericMatrix aic(static_cast<SEXP>(fits["aic"]));
  const Rcpp::NumericMatrix beta(static_cast<SEXP>(fits["beta"]));
  const Rcpp::NumericMatrix p_value(static_cast<SEXP>(fits["p_value"]));
  // The name is looked for first because indexing an Rcpp list by a name it lacks throws; an
  // element that is there but NULL counts as no flags.
  const bool flagged = fits.containsElementNamed("flags") && !Rf_isNull(fits["flags"]);
  const Rcpp::IntegerMatrix flags =
      flagged ? Rcpp::IntegerMatrix(static_cast<SEXP>(fits["flags"])) : Rcpp::IntegerMatrix(0, 0);
  const auto rows = [](const Rcpp::NumericMatrix& x) { return static_cast<std::size_t>(x.nrow()); };
  const auto cols = [](const Rcpp::NumericMatrix& x) { return static_cast<std::size_t>(x.ncol()); };
  // Checked before anything is copied, since the copies below trust `models` and `width`. The
  // columns of `aic` are not compared, and flags are checked only when given.
  if (rows(aic) != models || rows(beta) != models || cols(beta) != width ||
      rows(p_value) != models || cols(p_value) != width ||
      (flagged && (static_cast<std::size_t>(flags.nrow()) != models ||
                   flags.ncol() != tkr::flag_count))) {
    throw std::logic_error("the fitter returned results of the wrong shape");
  }
  BatchFit batch;
  batch.models = models;
  batch.width = width;
  // Takes the first `models` cells, which is the first column, however many columns `aic` has.
  batch.aic.assign(aic.begin(), aic.begin() + models);
  batch.beta.assign(beta.begin(), beta.end());
  batch.p_value.assign(p_value.begin(), p_value.end());
  // Without flags the batch's vector stays empty, which is how later code can tell that there are
  // none.
  if (flagged) batch.flags.assign(flags.begin(), flags.end());
  // `df` is optional like the flags, but when given it needs one value per model.
  if (fits.containsElementNamed("df") && !Rf_isNull(fits["df"])) {
    const Rcpp::NumericVector df(static_cast<SEXP>(fits["df"]));
    if (static_cast<std::size_t>(df.size()) != models) {
      throw std::logic_error("the fitter returned results of the wrong shape");
    }
    batch.df.assign(df.begin(), df.end());
  }
  return batch;
}

// `record` is not const because its coefficients and p-values are freed along the way; its models,
// AICs, flags and kept rows stay.
Rcpp::List search_result(tkr::SearchRecord& record, const Rcpp::NumericMatrix& X,
                         const arma::vec& y, int p_max, double alpha,
                         Rcpp::Nullable<Rcpp::List> family, int method) {
  Rcpp::List beta(record.size()), p_value(record.size()), aic(record.size()),
      var_mat(record.size()), selected(record.size()), index(record.size());
  for (std::size_t d = 0; d < record.size(); ++d) {
    tkr::DimensionRecord& dimension = record[d];
    BatchFit& fits = dimension.fits;
    beta[d] = numeric_matrix(fits.beta, fits.models, fits.width);
    // Freed as soon as R has its copy, so at most one dimension's coefficients are held twice at a
    // time. `fits.models` and `fits.width` are separate fields and remain valid for the next
    // copies.
    release(fits.beta);
    p_value[d] = numeric_matrix(fits.p_value, fits.models, fits.width);
    release(fits.p_value);
    aic[d] = numeric_matrix(fits.aic, fits.models, 1);
    var_mat[d] = one_based(dimension.models, nullptr);
    // `kept` holds rows of this dimension's models, so it picks the selected models here and,
    // shifted by one, becomes their row numbers in `index` below.
    selected[d] = one_based(dimension.models, &dimension.kept);
    Rcpp::IntegerMatrix kept(Rcpp::no_init(static_cast<int>(dimension.kept.size()), 1));
    for (std::size_t i = 0; i < dimension.kept.size(); ++i) kept[i] = dimension.kept[i] + 1;
    index[d] = kept;
  }
  // The variables kept in dimension 1: with every variable screened (model j
  // of dimension 1 is variable j), these are also the kept row numbers.
  const Rcpp::IntegerVector kept_dim_1(selected[0]);
  // A one-column matrix of its own, filled from the first dimension's selected models; the record
  // must therefore hold at least one dimension.
  Rcpp::IntegerMatrix selected_variables(kept_dim_1.size(), 1);
  std::copy(kept_dim_1.begin(), kept_dim_1.end(), selected_variables.begin());

  Rcpp::List result = Rcpp::List::create(
      Rcpp::Named("lst_estimated_beta") = beta, Rcpp::Named("lst_p_value") = p_value,
      Rcpp::Named("lst_AIC") = aic, Rcpp::Named("lst_var_mat") = var_mat,
      Rcpp::Named("lst_selected_models") = selected,
      Rcpp::Named("lst_index_selected_models") = index,
      Rcpp::Named("vec_selected_variables_dimension_1") = selected_variables,
      Rcpp::Named("y") = y, Rcpp::Named("X") = X, Rcpp::Named("p_max") = p_max,
      Rcpp::Named("alpha") = alpha, Rcpp::Named("family") = family.get(),
      Rcpp::Named("method") = method);
  result.attr("class") = "tekrin";
  return result;
}

Rcpp::List dimensions_of(const tkr::SearchRecord& record) {
  Rcpp::List flags, df;
  std::vector<double> candidates, thresholds, pruned;
  for (const tkr::DimensionRecord& dimension : record) {
    // A dimension without flags adds no element, whereas `df` gets one for each dimension, NULL
    // where there are no counts. Positions in the two lists agree only as long as no earlier
    // dimension lacks flags.
    if (dimension.fits.has_flags()) flags.push_back(flag_matrix(dimension.fits));
    df.push_back(parameters_of(dimension.fits));
    candidates.push_back(dimension.candidates);
    thresholds.push_back(dimension.threshold);
    pruned.push_back(dimension.pruned);
  }
  return Rcpp::List::create(Rcpp::Named("flags") = flags, Rcpp::Named("df") = df,
                            Rcpp::Named("candidates") = Rcpp::wrap(candidates),
                            Rcpp::Named("thresholds") = Rcpp::wrap(thresholds),
                            Rcpp::Named("pruned") = Rcpp::wrap(pruned));
}

// Expects `refined.fits` to run parallel to `refined.models`, and empties the batches'
// coefficients and p-values as search_result() does.
Rcpp::List refined_result(tkr::RefinedRecord& refined) {
  const std::size_t dims = refined.models.size();
  Rcpp::List var_mat(dims), aic(dims), beta(dims), p_value(dims), flags(dims), df(dims);
  for (std::size_t d = 0; d < dims; ++d) {
    BatchFit& fits = refined.fits[d];
    var_mat[d] = one_based(refined.models[d], nullptr);
    aic[d] = numeric_matrix(fits.aic, fits.models, 1);
    beta[d] = numeric_matrix(fits.beta, fits.models, fits.width);
    release(fits.beta);
    p_value[d] = numeric_matrix(fits.p_value, fits.models, fits.width);
    release(fits.p_value);
    flags[d] = flag_matrix(fits);
    df[d] = parameters_of(fits);
  }
  const std::size_t steps = refined.path.size();
  // One vector per column of the path, all of length `steps`; an empty path gives columns of
  // length zero.
  Rcpp::IntegerVector start(steps), dimension(steps), row(steps);
  Rcpp::LogicalVector in_refined(steps);
  Rcpp::NumericVector value(steps);
  for (std::size_t i = 0; i < steps; ++i) {
    const tkr::PathStep& step = refined.path[i];
    start[i] = step.start;
    dimension[i] = step.dimension;
    // Only the row is shifted, from 0 to 1 for the first model; `start` and `dimension` are passed
    // on as the record has them.
    row[i] = static_cast<int>(step.row) + 1;
    in_refined[i] = step.refined;
    value[i] = step.value;
  }
  const Rcpp::List path = data_frame_of(Rcpp::List::create(
      Rcpp::Named("start") = start, Rcpp::Named("dimension") = dimension, Rcpp::Named("row") = row,
      Rcpp::Named("refined") = in_refined, Rcpp::Named("value") = value));
  const tkr::SamplerSummary& sampled = refined.sampler;
  const SEXP sampler =
      !sampled.ran ? R_NilValue
                   : static_cast<SEXP>(Rcpp::List::create(
                         Rcpp::Named("chains") = sampled.chains, Rcpp::Named("steps") = sampled.steps,
                         Rcpp::Named("accepted") = sampled.accepted,
                         Rcpp::Named("frequency") = Rcpp::wrap(sampled.frequency),
                         Rcpp::Named("error") = Rcpp::wrap(sampled.error),
                         Rcpp::Named("reached_tolerance") = sampled.reached_tolerance));
  return Rcpp::List::create(Rcpp::Named("lst_var_mat") = var_mat, Rcpp::Named("lst_AIC") = aic,
                            Rcpp::Named("lst_estimated_beta") = beta,
                            Rcpp::Named("lst_p_value") = p_value, Rcpp::Named("flags") = flags,
                            Rcpp::Named("df") = df, Rcpp::Named("path") = path,
                            Rcpp::Named("sampler") = sampler);
}
