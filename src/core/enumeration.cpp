#include "core/enumeration.h"

#include <algorithm>

namespace tkr {

namespace {

bool has_repeat(const int* sorted_row, std::size_t width) {
  return std::adjacent_find(sorted_row, sorted_row + width) != sorted_row + width;
}

// The sorted row `model` (d values) without its cell `skip` and with `added`
// slotted in: a d-value sorted key.
void swap_into_key(const int* model, std::size_t d, std::size_t skip, int added, int* key) {
  bool placed = false;
  for (std::size_t c = 0; c < d; ++c) {
    if (c == skip) continue;
    if (!placed && added < model[c]) {
      *key++ = added;
      placed = true;
    }
    *key++ = model[c];
  }
  if (!placed) *key = added;
}

}  // namespace

// The raw candidates (every kept model beside every kept variable) are never
// built, but their size is still bounded by what one matrix may hold.
bool raw_size_fits(std::uint64_t rows, std::uint64_t cols) {
  const bool large = rows > 0xFFFF || cols > 0xFFFF;
  return !(large && static_cast<double>(rows) * static_cast<double>(cols) > 4294967295.0);
}

void check_raw_size(std::uint64_t rows, std::uint64_t cols) {
  if (!raw_size_fits(rows, cols)) {
    throw std::logic_error(
        "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD");
  }
}

CandidateEnumeration::CandidateEnumeration(const ModelSet& kept_models,
                                           const std::vector<int>& kept_variables,
                                           const Rules* rules)
    : rules_(rules != nullptr && rules->any() ? rules : nullptr),
      m_(kept_models.size()),
      d_(kept_models.dimension()),
      k_(kept_variables.size()) {
  check_raw_size(static_cast<std::uint64_t>(m_) * k_, static_cast<std::uint64_t>(d_) + 1);
  // A dimension that kept no model (or models of no variable) has no successor.
  if (k_ == 0 || m_ == 0 || d_ == 0) return;

  models_ = kept_models.cells();
  for (std::size_t start = 0; start < models_.size(); start += d_) {
    std::sort(models_.begin() + start, models_.begin() + start + d_);
  }
  variables_ = kept_variables;

  // The first block that adds each variable number (k when none does): pairs
  // sort by value, then by block, so a value's first pair holds its first block.
  blocks_.resize(k_);
  for (std::size_t j = 0; j < k_; ++j) blocks_[j] = {variables_[j], j};
  std::sort(blocks_.begin(), blocks_.end());

  // The first row of every set of variables among the kept models; a model
  // naming a variable twice never makes a candidate.
  model_rows_.reset(new ModelIndex(d_, m_));
  first_row_.assign(m_, absent_id);
  cell_block_.resize(m_ * d_);
  const auto key_of = [this](std::uint32_t i) { return model_key(i); };
  for (std::size_t r = 0; r < m_; ++r) {
    const int* model = model_key(static_cast<std::uint32_t>(r));
    if (has_repeat(model, d_)) continue;
    first_row_[r] = model_rows_->insert(model, static_cast<std::uint32_t>(r), key_of);
    for (std::size_t c = 0; c < d_; ++c) cell_block_[r * d_ + c] = first_block(model[c]);
  }
}

const int* CandidateEnumeration::model_key(std::uint32_t r) const {
  return models_.data() + static_cast<std::size_t>(r) * d_;
}

std::size_t CandidateEnumeration::first_block(int variable) const {
  const auto at = std::lower_bound(blocks_.begin(), blocks_.end(),
                                   std::make_pair(variable, std::size_t{0}));
  return at != blocks_.end() && at->first == variable ? at->second : k_;
}

// Raw row (j, r), model r beside variable j, survives unless it names a
// variable twice or an earlier raw row names the same set: the same model
// beside the same variable earlier, or the set without one of the model's
// variables kept as a model, beside that variable in an earlier block.
// With margins, a set must also hold every margin of each of its variables,
// and with exclusions no two variables that exclude each other; a kept
// model already does, so only the added variable's are looked up. A rule,
// which need not hold for a set's subsets, is asked of the whole set.
template <class Visit>
void CandidateEnumeration::each(Visit visit) const {
  if (k_ == 0 || m_ == 0 || d_ == 0) return;
  const auto key_of = [this](std::uint32_t i) { return model_key(i); };
  std::vector<int> rest(d_);
  std::uint64_t raw = 0;
  const auto rule_of = [](const std::vector<std::vector<int>>* rules, int variable) {
    return rules != nullptr && !rules->empty() && variable >= 0 &&
                   static_cast<std::size_t>(variable) < rules->size()
               ? &(*rules)[variable]
               : nullptr;
  };
  const ModelRule* rule = rules_ != nullptr && !rules_->rule.empty() ? &rules_->rule : nullptr;
  for (std::size_t j = 0; j < k_; ++j) {
    const int variable = variables_[j];
    // A variable kept twice adds nothing its first block did not.
    if (first_block(variable) < j) continue;
    const std::vector<int>* needed = rule_of(rules_ ? &rules_->margins : nullptr, variable);
    const std::vector<int>* excluded = rule_of(rules_ ? &rules_->exclusions : nullptr, variable);
    for (std::size_t r = 0; r < m_; ++r) {
      // A few million rows a second: look for an interrupt now and then.
      if ((++raw & 0xFFFF) == 0) poll_interrupt();
      // Models naming a variable twice, and repeats of an earlier model, add nothing.
      if (first_row_[r] != r) continue;
      const int* model = model_key(static_cast<std::uint32_t>(r));
      if (std::binary_search(model, model + d_, variable)) continue;
      const auto holds = [model, this](int other) {
        return std::binary_search(model, model + d_, other);
      };
      if (needed != nullptr && !std::all_of(needed->begin(), needed->end(), holds)) continue;
      if (excluded != nullptr && std::any_of(excluded->begin(), excluded->end(), holds)) continue;
      if (rule != nullptr && !rule->allows(model, d_, variable)) continue;
      bool seen = false;
      for (std::size_t c = 0; c < d_ && !seen; ++c) {
        if (cell_block_[r * d_ + c] >= j) continue;
        swap_into_key(model, d_, c, variable, rest.data());
        seen = model_rows_->find(rest.data(), key_of) != absent_id;
      }
      if (!seen) visit(static_cast<std::uint32_t>(j * m_ + r));
    }
  }
}

std::uint64_t CandidateEnumeration::count() const {
  std::uint64_t count = 0;
  each([&count](std::uint32_t) { ++count; });
  return count;
}

std::vector<std::uint32_t> CandidateEnumeration::survivors() const {
  std::vector<std::uint32_t> ids;
  each([&ids](std::uint32_t id) { ids.push_back(id); });
  return ids;
}

ModelSet CandidateEnumeration::rows(const std::vector<std::uint32_t>& ids) const {
  ModelSet out(d_ + 1);
  out.resize(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if ((i & 0xFFFFF) == 0xFFFFF) poll_interrupt();
    int* row = out.row(i);
    const int* model = model_key(static_cast<std::uint32_t>(parent(ids[i])));
    std::copy(model, model + d_, row);
    row[d_] = added(ids[i]);
    std::sort(row, row + d_ + 1);
  }
  return out;
}

}  // namespace tkr
