#pragma once
// A deterministic sentence embedding that needs no weights: the text is lower-cased, cut into
// words (unigrams) and character trigrams of each word with its boundaries, each feature is hashed
// (FNV-1a) into one of 512 buckets with a sign taken from another bit of the hash, and the sum is
// scaled to unit length. Texts sharing words and word pieces lie near each other, which is what the
// example indexes need; it stands in when no model file is present, and in tests.

#include "agent/Orchestration/SentenceEmbedding.h"

namespace kv::agent {

class HashingSentenceEmbedding final : public SentenceEmbedding {
public:
    static constexpr std::size_t buckets = 512;

    std::optional<std::vector<double>> vector(std::string_view text) const override;
    std::size_t dimension() const override { return buckets; }
    std::string name() const override { return "hashing"; }
};

} // namespace kv::agent
