#pragma once
// A nearest-neighbour index over 32-bit float vectors under the Euclidean metric, with the calls of
// the approximate index the retrieval code was written for (add_item, build, get_nns_by_vector).
// The search is exact: every item is measured, the answer is ordered by (distance, item number), so
// equal distances go to the lower item number, and distances are reported square-rooted. Wherever
// a one-tree approximate index is exact (at most dimension + 2 items) the answers are the same;
// above that the approximate one misses neighbours and this one does not.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kv::agent {

enum class NearestIndexError { dimensionMismatch, negativeItem, alreadyBuilt, notBuilt };
std::string caseName(NearestIndexError error);

class NearestIndex {
public:
    explicit NearestIndex(std::size_t dimension);

    // Stores the vector as item number item (the index grows to item + 1; items never added
    // are zero vectors). Refused after build and for a vector of another length.
    std::expected<void, NearestIndexError> add_item(int item, std::span<const float> vector);
    // Freezes the items; the tree count is accepted for the interface and has no effect.
    std::expected<void, NearestIndexError> build(int n_trees);
    // The k items nearest to vector, nearest first, with their distances. search_k is accepted
    // for the interface (every item is always inspected). Fails before build and for a vector of
    // another length.
    std::expected<void, NearestIndexError> get_nns_by_vector(std::span<const float> vector, std::size_t k,
                                                             int search_k, std::vector<int>* result,
                                                             std::vector<float>* distances) const;

    std::size_t get_n_items() const { return count_; }
    std::size_t get_f() const { return dimension_; }
    bool built() const { return built_; }

private:
    std::size_t dimension_;
    std::size_t count_ = 0;
    std::vector<float> items_; // count_ rows of dimension_ floats
    bool built_ = false;
};

// The squared Euclidean distance of two vectors of equal length, summed in float.
float squaredDistance(const float* a, const float* b, std::size_t length);

} // namespace kv::agent
