// The candidates of the next dimension: every kept model beside every kept
// variable, without repeats, read off the kept models without building the
// raw rows.
#ifndef TEKRIN_CORE_ENUMERATION_H
#define TEKRIN_CORE_ENUMERATION_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/model_index.h"
#include "core/models.h"
#include "core/rules.h"

namespace tkr {

// Whether raw candidates (`rows` x `cols`) stay within what one matrix may
// hold; check_raw_size() refuses them past it, with the matrix library's
// own message (the registered routine's).
bool raw_size_fits(std::uint64_t rows, std::uint64_t cols);
void check_raw_size(std::uint64_t rows, std::uint64_t cols);

// A raw row is numbered j * m + r for kept model r beside kept variable j;
// the survivors come in the order the raw rows would. A survivor names no
// variable twice and no set an earlier raw row named; under `rules` it also
// holds every margin of its variables, no two that exclude each other, and
// satisfies the rule.
class CandidateEnumeration {
 public:
  CandidateEnumeration(const ModelSet& kept_models, const std::vector<int>& kept_variables,
                       const Rules* rules = nullptr);
  std::uint64_t raw_rows() const { return static_cast<std::uint64_t>(m_) * k_; }
  std::uint64_t count() const;
  std::vector<std::uint32_t> survivors() const;
  // The sorted rows of the raw rows `ids`, as a set of models of d + 1.
  ModelSet rows(const std::vector<std::uint32_t>& ids) const;
  // The kept model a raw row extends, the block (kept variable) it is in,
  // and the variable it adds.
  std::size_t parent(std::uint32_t id) const { return id % m_; }
  std::size_t block(std::uint32_t id) const { return id / m_; }
  int added(std::uint32_t id) const { return variables_[id / m_]; }

 private:
  template <class Visit>
  void each(Visit visit) const;
  const int* model_key(std::uint32_t r) const;
  std::size_t first_block(int variable) const;

  const Rules* rules_;
  std::size_t m_, d_, k_;
  std::vector<int> models_;     // each kept model's variables, sorted
  std::vector<int> variables_;  // the kept variables
  std::vector<std::pair<int, std::size_t>> blocks_;
  std::unique_ptr<ModelIndex> model_rows_;
  std::vector<std::uint32_t> first_row_;
  std::vector<std::size_t> cell_block_;
};

}  // namespace tkr

#endif
