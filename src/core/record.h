// What a search records: per dimension the models it fitted, their fits
// and which it kept; and the refinement's models and path.
#ifndef TEKRIN_CORE_RECORD_H
#define TEKRIN_CORE_RECORD_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/models.h"

namespace tkr {

struct DimensionRecord {
  ModelSet models;                  // the candidates fitted, each row sorted
  BatchFit fits;                    // row i is models' row i
  std::vector<std::uint32_t> kept;  // the rows kept, ascending
  double candidates = 0;            // before any subsample
  double pruned = 0;                // the candidates the scores left unfitted
  double threshold = 0;             // the value models were kept at or below
};
using SearchRecord = std::vector<DimensionRecord>;

// A model the refinement moved through: the start it came from (1-based),
// where it is (a dimension and a row, in the search's record or the
// refinement's) and its criterion.
struct PathStep {
  int start;
  int dimension;
  std::size_t row;
  bool refined;
  double value;
};
// The models the refinement fitted that the search had not, per dimension
// (element d - 1 for dimension d, up to the largest it reached), and the
// models each start moved through.
// What the sampler over the model space did: its chains and the steps each
// took, the moves accepted, each variable's inclusion frequency over the
// chains' steps and its Monte Carlo error (by batch means), and whether it
// stopped at the tolerance (else at its work or its most steps).
struct SamplerSummary {
  bool ran = false;
  int chains = 0;
  double steps = 0;
  double accepted = 0;
  std::vector<double> frequency;
  std::vector<double> error;
  bool reached_tolerance = false;
};

struct RefinedRecord {
  std::vector<ModelSet> models;
  std::vector<BatchFit> fits;
  std::vector<PathStep> path;
  SamplerSummary sampler;
};

}  // namespace tkr

#endif
