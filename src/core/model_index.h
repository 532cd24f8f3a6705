// The one index of models: sorted rows of variables, each under an id, in
// an open-addressing table. The enumeration finds earlier sets in it, the
// pruner a candidate's kept subsets, the refinement every model fitted.
#ifndef TEKRIN_CORE_MODEL_INDEX_H
#define TEKRIN_CORE_MODEL_INDEX_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tkr {

// What the index answers for a model it does not hold (no row has this id).
constexpr std::uint32_t absent_id = 0xFFFFFFFF;

// Models of `width` variables (sorted rows; repeats allowed) by id. A
// model's key is the sum of its variables' scrambled numbers: it does not
// depend on their order, and the key of the model less one variable is one
// subtraction away, so a model's subsets are found without building a key
// per subset. The table keeps no rows of its own: a slot holds the key and
// the id, and the caller gives back the row of an id (`row_of(id)`) when
// keys agree. It is at most half full, growing as needed.
class ModelIndex {
 public:
  ModelIndex(std::size_t width, std::size_t capacity) : width_(width) {
    std::size_t size = 16;
    while (size < 2 * capacity) size *= 2;
    keys_.assign(size, 0);
    ids_.assign(size, absent_id);
  }

  static std::uint64_t variable_key(int variable) {
    std::uint64_t z = static_cast<std::uint64_t>(variable) + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::uint64_t key(const int* model) const {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < width_; ++i) key += variable_key(model[i]);
    return key;
  }
  std::size_t size() const { return count_; }

  // The id `model` was first put in under; puts it in under `id` if new.
  template <class RowOf>
  std::uint32_t insert(const int* model, std::uint32_t id, RowOf row_of) {
    const std::uint64_t k = key(model);
    std::size_t at = probe(k, model, row_of);
    if (ids_[at] != absent_id) return ids_[at];
    if (2 * (count_ + 1) > keys_.size()) {
      grow();
      at = probe(k, model, row_of);
    }
    keys_[at] = k;
    ids_[at] = id;
    ++count_;
    return id;
  }

  // The id `model` was put in under, or absent_id.
  template <class RowOf>
  std::uint32_t find(const int* model, RowOf row_of) const {
    return ids_[probe(key(model), model, row_of)];
  }

  // Every id held under `key`, in the order a probe meets them; the caller
  // checks the rows.
  template <class Visit>
  void each_with_key(std::uint64_t key, Visit visit) const {
    const std::size_t mask = keys_.size() - 1;
    for (std::size_t at = key & mask; ids_[at] != absent_id; at = (at + 1) & mask) {
      if (keys_[at] == key) visit(ids_[at]);
    }
  }

 private:
  // The slot that holds `model`, or the free slot where it would go.
  template <class RowOf>
  std::size_t probe(std::uint64_t key, const int* model, RowOf row_of) const {
    const std::size_t mask = keys_.size() - 1;
    for (std::size_t at = key & mask;; at = (at + 1) & mask) {
      if (ids_[at] == absent_id) return at;
      if (keys_[at] == key && std::equal(model, model + width_, row_of(ids_[at]))) return at;
    }
  }

  void grow() {
    std::vector<std::uint64_t> keys(2 * keys_.size(), 0);
    std::vector<std::uint32_t> ids(2 * keys_.size(), absent_id);
    const std::size_t mask = keys.size() - 1;
    for (std::size_t slot = 0; slot < keys_.size(); ++slot) {
      if (ids_[slot] == absent_id) continue;
      std::size_t at = keys_[slot] & mask;
      while (ids[at] != absent_id) at = (at + 1) & mask;
      keys[at] = keys_[slot];
      ids[at] = ids_[slot];
    }
    keys_.swap(keys);
    ids_.swap(ids);
  }

  std::size_t width_;
  std::size_t count_ = 0;
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> ids_;
};

}  // namespace tkr

#endif
