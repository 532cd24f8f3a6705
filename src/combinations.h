// combinations.cpp: candidate models and the cleaning of variable-index rows.
#ifndef TEKRIN_COMBINATIONS_H
#define TEKRIN_COMBINATIONS_H

#include "tekrin_internal.h"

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

// A logical rule over a model's variables, compiled by R into postfix
// steps: a variable number (0-based) pushes whether the model holds it; the
// codes below pop and push. An empty rule allows every model.
struct ModelRule {
  enum : int { negate = -1, both = -2, either = -3, always = -4, never = -5 };
  std::vector<int> steps;
  bool empty() const { return steps.empty(); }
  // Whether the model of the sorted variables `model` (d of them), with
  // `extra` added unless it is negative, satisfies the rule.
  bool allows(const int* model, std::size_t d, int extra = -1) const;
};

// The candidates of the next dimension (every kept model beside every kept
// variable, without repeats), read off the kept models without building the
// raw rows. A raw row is numbered j * m + r for model r beside variable j;
// the survivors come in the order the raw rows would. `margins`, when given,
// holds for each variable number the variables a model must hold before
// that one may join it; `exclusions`, those it may never join; `rule`, a
// rule each candidate must satisfy.
class CandidateEnumeration {
 public:
  CandidateEnumeration(const arma::mat& kept_models, const arma::vec& kept_variables,
                       const std::vector<std::vector<int>>* margins = nullptr,
                       const std::vector<std::vector<int>>* exclusions = nullptr,
                       const ModelRule* rule = nullptr);
  ~CandidateEnumeration();
  std::uint64_t raw_rows() const { return static_cast<std::uint64_t>(m_) * k_; }
  std::uint64_t count() const;
  std::vector<std::uint32_t> survivors() const;
  // The sorted rows of the raw rows `ids` into the column-major `out` (count x (d + 1)).
  void write_rows(const std::uint32_t* ids, arma::uword count, double* out) const;
  // The kept model a raw row extends, and the variable it adds.
  arma::uword parent(std::uint32_t id) const;
  int added(std::uint32_t id) const;

 private:
  template <class Visit>
  void each(Visit visit) const;
  const int* model_key(std::uint32_t r) const;
  arma::uword first_block(int variable) const;

  const arma::mat& kept_models_;
  const arma::vec& kept_variables_;
  const std::vector<std::vector<int>>* margins_;
  const std::vector<std::vector<int>>* exclusions_;
  const ModelRule* rule_;
  arma::uword m_, d_, k_;
  std::vector<int> models_;     // each kept model's variables, sorted
  std::vector<int> variables_;  // the kept variables
  std::vector<std::pair<int, arma::uword>> blocks_;
  std::unique_ptr<KeySet> model_rows_;
  std::vector<std::uint32_t> first_row_;
  std::vector<arma::uword> cell_block_;
};

#endif
