#pragma once
// The verifier's verdict. Only the conclusion "success" is an acceptance.

#include <string>

namespace kv::app {

struct VerificationResult {
    std::string conclusion;
    std::string explanation;

    bool isSuccess() const { return conclusion == "success"; }
    bool operator==(const VerificationResult&) const = default;
};

} // namespace kv::app
