#pragma once
// Sentence-embedding doubles for tests: fixed vectors for named texts (others fall through to the
// hashing embedding, or have none), and a gate that holds every call until the test opens it.

#include "agent/Orchestration/HashingSentenceEmbedding.h"

#include <atomic>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent::testing {

class TableEmbedding final : public SentenceEmbedding {
public:
    enum class Others { hashed, none };

    TableEmbedding(std::map<std::string, std::vector<double>> table, std::size_t dimension,
                   Others others = Others::none)
        : table_(std::move(table)), dimension_(dimension), others_(others) {}

    std::optional<std::vector<double>> vector(std::string_view text) const override {
        if (auto found = table_.find(std::string(text)); found != table_.end())
            return found->second;
        if (others_ == Others::hashed)
            return hashing_.vector(text);
        return std::nullopt;
    }
    std::size_t dimension() const override { return dimension_; }
    std::string name() const override { return "table"; }

private:
    std::map<std::string, std::vector<double>> table_;
    std::size_t dimension_;
    Others others_;
    HashingSentenceEmbedding hashing_;
};

// Hashing vectors, each call waiting until open() is called.
class GatedEmbedding final : public SentenceEmbedding {
public:
    GatedEmbedding() : opened_(gate_.get_future().share()) {}
    void open() { gate_.set_value(); }

    std::optional<std::vector<double>> vector(std::string_view text) const override {
        opened_.wait();
        return hashing_.vector(text);
    }
    std::size_t dimension() const override { return hashing_.dimension(); }
    std::string name() const override { return "gated"; }

private:
    std::promise<void> gate_;
    std::shared_future<void> opened_;
    HashingSentenceEmbedding hashing_;
};

// Hashing vectors, counting the calls.
class CountingEmbedding final : public SentenceEmbedding {
public:
    std::optional<std::vector<double>> vector(std::string_view text) const override {
        ++calls;
        return hashing_.vector(text);
    }
    std::size_t dimension() const override { return hashing_.dimension(); }
    std::string name() const override { return "counting"; }

    mutable std::atomic<int> calls{0};

private:
    HashingSentenceEmbedding hashing_;
};

} // namespace kv::agent::testing
