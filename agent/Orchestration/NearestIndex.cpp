/*
 * Finds the stored vectors nearest to a query vector by measuring its distance to each stored row.
 * Vectors go into one flat array with add_item, build then closes the index to further additions,
 * and get_nns_by_vector answers only after that. Misuse comes back as a NearestIndexError value,
 * which caseName turns into text.
 */
#include "agent/Orchestration/NearestIndex.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kv::agent {

std::string caseName(NearestIndexError error) {
    switch (error) {
    case NearestIndexError::dimensionMismatch:
        return "dimensionMismatch";
    case NearestIndexError::negativeItem:
        return "negativeItem";
    case NearestIndexError::alreadyBuilt:
        return "alreadyBuilt";
    case NearestIndexError::notBuilt:
        return "notBuilt";
    }
    // Reached only by a value outside the enumerators, since the switch returns for each of them.
    return "notBuilt";
}

float squaredDistance(const float* a, const float* b, std::size_t length) {
    // Eight running sums, so the loop vectorises without reassociating floating-point additions.
    constexpr std::size_t lanes = 8;
    float sums[lanes] = {};
    std::size_t i = 0;
    for (; i + lanes <= length; i += lanes)
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            const float d = a[i + lane] - b[i + lane];
            sums[lane] += d * d;
        }
    float total = 0;
    // Takes the elements left over after the last full group of eight: for length 10 the lanes
    // cover 0 to 7 and this loop covers 8 and 9.
    for (; i < length; ++i) {
        const float d = a[i] - b[i];
        total += d * d;
    }
    for (float sum : sums)
        total += sum;
    return total;
}

NearestIndex::NearestIndex(std::size_t dimension) : dimension_(dimension) {}

std::expected<void, NearestIndexError> NearestIndex::add_item(int item, std::span<const float> vector) {
    if (built_)
        return std::unexpected(NearestIndexError::alreadyBuilt);
    // Checked before the conversion to an unsigned row, where -1 would become a huge number.
    if (item < 0)
        return std::unexpected(NearestIndexError::negativeItem);
    if (vector.size() != dimension_)
        return std::unexpected(NearestIndexError::dimensionMismatch);
    const std::size_t row = std::size_t(item);
    // Item 3 added to an empty index makes four rows, with 0 to 2 zero; adding an existing number
    // overwrites its row.
    if (row >= count_) {
        count_ = row + 1;
        items_.resize(count_ * dimension_, 0.0f);
    }
    std::copy(vector.begin(), vector.end(), items_.begin() + std::ptrdiff_t(row * dimension_));
    return {};
}

std::expected<void, NearestIndexError> NearestIndex::build(int) {
    if (built_)
        return std::unexpected(NearestIndexError::alreadyBuilt);
    built_ = true;
    return {};
}

std::expected<void, NearestIndexError> NearestIndex::get_nns_by_vector(std::span<const float> vector,
                                                                       std::size_t k, int,
                                                                       std::vector<int>* result,
                                                                       std::vector<float>* distances) const {
    if (!built_)
        return std::unexpected(NearestIndexError::notBuilt);
    if (vector.size() != dimension_)
        return std::unexpected(NearestIndexError::dimensionMismatch);
    std::vector<std::pair<float, int>> scored;
    scored.reserve(count_);
    for (std::size_t row = 0; row < count_; ++row)
        scored.emplace_back(squaredDistance(vector.data(), items_.data() + row * dimension_, dimension_),
                            int(row));
    // Clamped because partial_sort must not be given a middle beyond the end; k of 10 over 4 items
    // gives 4.
    const std::size_t kept = std::min(k, scored.size());
    std::partial_sort(scored.begin(), scored.begin() + std::ptrdiff_t(kept), scored.end());
    // Either output may be null, and old contents are dropped.
    if (result)
        result->clear();
    if (distances)
        distances->clear();
    for (std::size_t i = 0; i < kept; ++i) {
        if (result)
            result->push_back(scored[i].second);
        if (distances)
            distances->push_back(std::sqrt(std::max(scored[i].first, 0.0f)));
    }
    return {};
}

} // namespace kv::agent
