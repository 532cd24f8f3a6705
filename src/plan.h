// plan.cpp: the plan and data of a search, read once from R into the
// core's and the native engine's types.
#ifndef TEKRIN_PLAN_H
#define TEKRIN_PLAN_H

#include <string>
#include <vector>

#include "boundary.h"
#include "core/plan.h"
#include "fit/cox.h"
#include "fit/multinomial.h"
#include "fit/native_model.h"

// Each variable's number of columns from `groups` (the 0-based variable of
// every column of X, numbered from 0 without gaps), checked.
std::vector<std::size_t> variable_sizes_of(const Rcpp::IntegerVector& groups, std::size_t p);

// A criterion from R's list(kind, nobs, extra, gamma, p, chat), for models
// of up to `largest` variables.
tkr::Criterion criterion_of(const Rcpp::List& parts, double largest);

// Per variable (0-based), the other variables a rule names (`name`, for
// refusals): a list of one integer vector for each of the p variables, or
// none.
std::vector<std::vector<int>> variable_rules(SEXP rules_object, std::size_t p,
                                             const std::string& name);

// The plan R built (see search_plan() in R) for `p` variables with `forced`
// design columns in every model.
tkr::SearchPlan plan_of(const Rcpp::List& plan, std::size_t p, std::size_t forced);

// The native engine's view of the problem tekrin() hands its engines (y,
// weights, offset, starting values, family, ...), for the columns of `X`
// of the variables `groups` gives.
tkr::NativeProblem native_problem(const arma::mat& X, const Rcpp::IntegerVector& groups,
                                     const Rcpp::List& problem);

// The Cox problem R built (cox_problem() in R): times, events, strata,
// weights and offset, for the columns of `X` of the variables `groups`
// gives; sorted and centred once.
tkr::CoxProblem cox_problem(const arma::mat& X, const Rcpp::IntegerVector& groups,
                            const Rcpp::List& problem);

// The multinomial problem R built (multinomial_problem() in R): each row's
// level (0-based) and weight, for the columns of `X` of the variables
// `groups` gives.
tkr::MultinomialProblem multinomial_problem(const arma::mat& X, const Rcpp::IntegerVector& groups,
                                            const Rcpp::List& problem);

// The model class a problem is of: "cox", "multinomial", or a GLM family.
std::string family_of(const Rcpp::List& problem);

#endif
