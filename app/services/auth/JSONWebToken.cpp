/*
 * Turns the text of a compact token into header, claims and signature bytes, and converts
 * base64url in both directions. decodeJWT splits at the dots, passes the first two parts through
 * jsonObject and the third straight to base64URLDecode, and reports any failure as `malformed`. It
 * checks the form alone, so the claims prove nothing until the signature has been verified.
 */
#include "app/services/auth/JSONWebToken.h"

#include <array>

namespace kv::app {
namespace {

constexpr std::size_t maxTokenLength = 64 * 1024;
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The place in the alphabet is the 6-bit value: 'A' gives 0, '-' 62 and '_' 63. Any other
// character gives -1, including the '+' and '/' of ordinary base64.
int sextet(char c) {
    const auto at = alphabet.find(c);
    return at == std::string_view::npos ? -1 : int(at);
}

std::optional<nlohmann::json> jsonObject(std::string_view part) {
    auto bytes = base64URLDecode(part);
    if (!bytes)
        return std::nullopt;
    // The last argument turns off exceptions: bad JSON comes back as a discarded value, which the
    // next line tests.
    auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    return json;
}

} // namespace

std::string toString(JWTError error) {
    switch (error) {
    case JWTError::malformed:
        return "the token is not a well-formed JWT";
    case JWTError::unsupportedAlgorithm:
        return "the token's signing algorithm is not accepted";
    case JWTError::unknownKey:
        return "no configured key matches the token";
    case JWTError::badSignature:
        return "the token's signature does not verify";
    case JWTError::expired:
        return "the token has expired";
    case JWTError::notYetValid:
        return "the token is not valid yet";
    case JWTError::badTimeClaim:
        return "the token's time claims are not numbers";
    case JWTError::noKeys:
        return "the configured token keys could not be read";
    }
    return "token error";
}

std::optional<std::vector<std::uint8_t>> base64URLDecode(std::string_view text) {
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    // One character left over after groups of four carries 6 bits, too few for a byte, so no
    // encoder produces such a length.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int value = sextet(c);
        if (value < 0)
            return std::nullopt;
        // `bits` counts the bits not yet written out; older ones may run off the top of the buffer
        // unharmed. For "TWFu", 'T' (19) and 'W' (22) make 12 bits, of which the upper 8 give 77
        // and 4 stay for the next byte.
        buffer = (buffer << 6) | std::uint32_t(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(std::uint8_t((buffer >> bits) & 0xff));
        }
    }
    return bytes;
}

std::string base64URLEncode(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    text.reserve((bytes.size() * 4 + 2) / 3);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (auto byte : bytes) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            text += alphabet[(buffer >> bits) & 0x3f];
        }
    }
    // Fills the last 1 or 2 bytes' leftover bits with zeros on the right. The single byte 77 gives
    // 'T', then its last 2 bits shifted by 4 give 16, 'Q', so the text is "TQ" without padding.
    if (bits > 0)
        text += alphabet[(buffer << (6 - bits)) & 0x3f];
    return text;
}

// An absent "alg" and one that is not a string both give the empty string, so a caller need not
// handle a missing value separately.
std::string JSONWebToken::algorithm() const {
    const auto it = header.find("alg");
    return it != header.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> JSONWebToken::keyId() const {
    const auto it = header.find("kid");
    if (it == header.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::expected<JSONWebToken, JWTError> decodeJWT(std::string_view token) {
    if (token.empty() || token.size() > maxTokenLength)
        return std::unexpected(JWTError::malformed);
    const auto first = token.find('.');
    // Passes on npos when there is no first dot, so the single test below covers no dot and one
    // dot; its second half rejects a third dot.
    const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
        return std::unexpected(JWTError::malformed);
    auto header = jsonObject(token.substr(0, first));
    auto claims = jsonObject(token.substr(first + 1, second - first - 1));
    auto signature = base64URLDecode(token.substr(second + 1));
    if (!header || !claims || !signature)
        return std::unexpected(JWTError::malformed);
    // The signed text is copied as received. Rebuilding it from the parsed JSON could change key
    // order or spacing, and the signature would no longer match.
    return JSONWebToken{std::move(*header), std::move(*claims), std::string(token.substr(0, second)),
                        std::move(*signature)};
}

} // namespace kv::app
