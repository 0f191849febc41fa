#pragma once
// A signed JSON Web Token in its compact form (header.claims.signature, each base64url without
// padding), decoded but not yet trusted: TokenVerifier.h checks its signature and expiry.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

enum class JWTError {
    malformed,            // not three base64url parts, or a part that is no JSON object
    unsupportedAlgorithm, // "alg" other than RS256 and ES256 ("none" included)
    unknownKey,           // no configured key with the token's key id and algorithm
    badSignature,
    expired,      // "exp" more than the leeway in the past
    notYetValid,  // "nbf" more than the leeway in the future
    badTimeClaim, // "exp" or "nbf" present but not a number
    noKeys,       // keys were configured but none could be read
};
std::string toString(JWTError error);

struct JSONWebToken {
    nlohmann::json header;
    nlohmann::json claims;
    // The first two parts as they came, joined by ".": what the signature covers.
    std::string signingInput;
    std::vector<std::uint8_t> signature;

    std::string algorithm() const;
    std::optional<std::string> keyId() const;
};

// At most 64 KiB of token text; every part must decode, the first two to JSON objects.
std::expected<JSONWebToken, JWTError> decodeJWT(std::string_view token);

// base64url without padding (padding is accepted too); absent for any other character.
std::optional<std::vector<std::uint8_t>> base64URLDecode(std::string_view text);
std::string base64URLEncode(const std::vector<std::uint8_t>& bytes);

} // namespace kv::app
