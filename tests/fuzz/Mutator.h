#pragma once
// Makes new inputs from a corpus: byte changes, insertions of the format's tokens, repeated pieces
// (deep nesting, long lines), cuts and splices of two inputs. Deterministic for one random seed.

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace kv::test::fuzz {

class Mutator {
public:
    Mutator(unsigned long long seed, std::vector<std::string> dictionary, std::size_t maxSize);

    // A mutation of one corpus entry (an empty corpus counts as one empty input).
    std::string next(const std::vector<std::string>& corpus);

private:
    void mutateOnce(std::string& data, const std::vector<std::string>& corpus);
    std::size_t below(std::size_t n); // uniform in [0, n); 0 when n is 0

    std::mt19937_64 random_;
    std::vector<std::string> dictionary_;
    std::size_t maxSize_;
};

} // namespace kv::test::fuzz
