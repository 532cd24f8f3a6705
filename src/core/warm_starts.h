// Warm starts: each candidate model starts from the coefficients of the
// kept model it extends, its new variables from 0. IRLS then needs a few
// passes instead of glm()'s cold start.
#ifndef TEKRIN_CORE_WARM_STARTS_H
#define TEKRIN_CORE_WARM_STARTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/enumeration.h"
#include "core/models.h"

namespace tkr {

// Starting coefficients for `model` (d sorted variables) from the fit of
// `parent` (parent_d of them, sorted): the intercept, forced columns and
// the coefficients of the variables they share, 0 for the rest (and for
// the parent's aliased ones), in each of `blocks` blocks of coefficients (a
// multinomial model's levels past the first). `parent_beta` and `start`
// are strided.
void start_from_parent(const int* model, std::size_t d, const int* parent, std::size_t parent_d,
                       const double* parent_beta, std::size_t beta_stride,
                       const std::vector<std::size_t>& sizes, std::size_t forced,
                       std::size_t blocks, double* start, std::size_t start_stride);

// Starting coefficients (models x width, column-major, NA where none) for
// each candidate (raw rows `ids` of `enumeration`, their variables in
// `candidates`) from the kept model it extends: the kept models, their
// rows among `parents`' fits, and those fits. A candidate of a parent past
// the kept rows (one that passed through unfitted) starts from glm()'s start.
std::vector<double> warm_starts(const CandidateEnumeration& enumeration,
                                const std::vector<std::uint32_t>& ids, const ModelSet& candidates,
                                const ModelSet& kept_models,
                                const std::vector<std::uint32_t>& kept_rows,
                                const BatchFit& parents, const std::vector<std::size_t>& sizes,
                                std::size_t forced, std::size_t blocks, std::size_t width);

}  // namespace tkr

#endif
