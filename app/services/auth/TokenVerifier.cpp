/*
 * Loads public keys from PEM text and checks a token's signature against them, then its time
 * claims. Each usable key is stored with the one algorithm it serves, read from the key itself, so
 * the algorithm a token names can only choose among keys and never change how a key is used.
 * verify() stops at the first failure, so the times of a wrongly signed token are not looked at.
 * configured_ keeps apart two states with an empty key list: no keys given, where the signature
 * step is skipped, and given keys unusable, where the token is refused.
 */
#include "app/services/auth/TokenVerifier.h"

#include "app/services/Logger.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace kv::app {
namespace {

struct PKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct EcdsaSigFree {
    void operator()(ECDSA_SIG* sig) const { ECDSA_SIG_free(sig); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;

enum class Algorithm { RS256, ES256 };

constexpr int minimumRSABits = 2048;

// Exact, case-sensitive match; any other name, "none" and "HS256" included, ends in
// unsupportedAlgorithm.
std::optional<Algorithm> algorithmNamed(std::string_view name) {
    if (name == "RS256")
        return Algorithm::RS256;
    if (name == "ES256")
        return Algorithm::ES256;
    return std::nullopt;
}

// The algorithm a key serves; none for other key types, RSA keys under 2048 bits and curves other
// than P-256.
std::optional<Algorithm> algorithmOf(EVP_PKEY* key) {
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
        if (EVP_PKEY_get_bits(key) < minimumRSABits)
            return std::nullopt;
        return Algorithm::RS256;
    case EVP_PKEY_EC: {
        char group[64] = {};
        size_t length = 0;
        if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1)
            return std::nullopt;
        const std::string_view name(group, length);
        // Both names mean the same curve, so either spelling is accepted.
        if (name == "prime256v1" || name == "P-256")
            return Algorithm::ES256;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

PKey parsePublicKey(const std::string& pem) {
    // The BIO reads pem's own memory without copying it, so pem must outlive the parse. Text
    // without a PEM public key gives a null result, which fromPEMKeys tests before asking for the
    // algorithm.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    if (!bio)
        return nullptr;
    return PKey(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

// A JWS ECDSA signature is r and s, 32 bytes each; OpenSSL verifies their DER form.
std::optional<std::vector<unsigned char>> derFromRawECDSA(const std::vector<std::uint8_t>& raw) {
    // The two fixed 32-byte reads below rely on this length.
    if (raw.size() != 64)
        return std::nullopt;
    std::unique_ptr<ECDSA_SIG, EcdsaSigFree> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(raw.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + 32, 32, nullptr);
    // ECDSA_SIG_set0 takes over r and s only when it succeeds. On failure they are still ours to
    // free, and BN_free accepts null.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return std::nullopt;
    }
    // The first call only measures. DER length varies with the numbers: at most 2 + 2 * (2 + 33) =
    // 72 bytes here, since a number with its top bit set gets an extra zero byte.
    const int length = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (length <= 0)
        return std::nullopt;
    std::vector<unsigned char> der(static_cast<std::size_t>(length));
    // i2d_ECDSA_SIG moves the pointer it is given past the written bytes, so it gets a copy of the
    // address.
    unsigned char* out = der.data();
    i2d_ECDSA_SIG(sig.get(), &out);
    return der;
}

bool verifySignature(EVP_PKEY* key, Algorithm algorithm, const JSONWebToken& token) {
    std::vector<unsigned char> signature(token.signature.begin(), token.signature.end());
    if (algorithm == Algorithm::ES256) {
        auto der = derFromRawECDSA(token.signature);
        if (!der)
            return false;
        signature = std::move(*der);
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1)
        return false;
    const auto* data = reinterpret_cast<const unsigned char*>(token.signingInput.data());
    // The result is 1 for a match, 0 for a mismatch and may be negative for other errors, so
    // compare with 1 and don't treat it as a boolean.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data, token.signingInput.size()) ==
           1;
}

// A claim that is absent is not checked; one that is present must be a number. Both limits are
// inclusive: with the 60 s leeway, exp 1000 is still accepted at 1060 and nbf 1000 already at 940.
std::expected<void, JWTError> checkTimes(const nlohmann::json& claims,
                                         std::chrono::system_clock::time_point now) {
    const auto nowSeconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    const double leeway = double(TokenVerifier::leeway.count());
    if (const auto exp = claims.find("exp"); exp != claims.end()) {
        if (!exp->is_number())
            return std::unexpected(JWTError::badTimeClaim);
        if (exp->get<double>() + leeway < nowSeconds)
            return std::unexpected(JWTError::expired);
    }
    if (const auto nbf = claims.find("nbf"); nbf != claims.end()) {
        if (!nbf->is_number())
            return std::unexpected(JWTError::badTimeClaim);
        if (nbf->get<double>() - leeway > nowSeconds)
            return std::unexpected(JWTError::notYetValid);
    }
    return {};
}

} // namespace

struct TokenVerifier::Keys {
    struct Entry {
        std::string id;
        Algorithm algorithm;
        PKey key;
    };
    std::vector<Entry> entries;
};

// The special members are defined here because unique_ptr can destroy Keys only where the struct
// is complete.
TokenVerifier::TokenVerifier() : keys_(std::make_unique<Keys>()) {}
TokenVerifier::~TokenVerifier() = default;
TokenVerifier::TokenVerifier(TokenVerifier&&) noexcept = default;
TokenVerifier& TokenVerifier::operator=(TokenVerifier&&) noexcept = default;

TokenVerifier TokenVerifier::fromPEMKeys(const std::map<std::string, std::string>& keys) {
    TokenVerifier verifier;
    // Set from the input, not from what parses, so a map of only unusable keys still counts as
    // configured and verify() answers noKeys.
    verifier.configured_ = !keys.empty();
    for (const auto& [id, pem] : keys) {
        auto key = parsePublicKey(pem);
        const auto algorithm = key ? algorithmOf(key.get()) : std::nullopt;
        if (!algorithm) {
            Logger::error("token key \"" + id + "\" is no RSA (2048 bits or more) or P-256 public key");
            continue;
        }
        verifier.keys_->entries.push_back({id, *algorithm, std::move(key)});
    }
    return verifier;
}

TokenVerifier TokenVerifier::fromConfiguration(const llm::Configuration& configuration) {
    const auto path = configuration.setting("app.auth.publicKeysFile");
    if (!path)
        return TokenVerifier();
    std::ifstream in(*path);
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, bad JSON gives a discarded value, which is_object() below rejects just
    // as it does an array. A file that did not open is caught by testing the stream.
    auto json = nlohmann::json::parse(text.str(), nullptr, false);
    std::map<std::string, std::string> keys;
    if (in && json.is_object())
        for (const auto& [id, pem] : json.items())
            if (pem.is_string())
                keys.emplace(id, pem.get<std::string>());
    if (keys.empty()) {
        Logger::error(
            "the token keys of \"app.auth.publicKeysFile\" could not be read: no sign-in is accepted");
        TokenVerifier verifier;
        // Without this flag an unreadable key file would look like a missing setting, and verify()
        // would let unsigned tokens through on their times alone.
        verifier.configured_ = true;
        return verifier;
    }
    return fromPEMKeys(keys);
}

bool TokenVerifier::hasKeys() const {
    return configured_;
}

std::expected<void, JWTError> TokenVerifier::verify(const JSONWebToken& token,
                                                    std::chrono::system_clock::time_point now) const {
    if (configured_) {
        if (keys_->entries.empty())
            return std::unexpected(JWTError::noKeys);
        const auto algorithm = algorithmNamed(token.algorithm());
        if (!algorithm)
            return std::unexpected(JWTError::unsupportedAlgorithm);
        const auto keyId = token.keyId();
        bool candidate = false;
        bool verified = false;
        for (const auto& entry : keys_->entries) {
            // A key id narrows the search but does not override the algorithm: an RS256 token
            // naming a P-256 key's id finds no candidate and ends in unknownKey, not badSignature.
            if (entry.algorithm != *algorithm || (keyId && entry.id != *keyId))
                continue;
            candidate = true;
            if (verifySignature(entry.key.get(), entry.algorithm, token)) {
                verified = true;
                break;
            }
        }
        if (!candidate)
            return std::unexpected(JWTError::unknownKey);
        if (!verified)
            return std::unexpected(JWTError::badSignature);
    }
    return checkTimes(token.claims, now);
}

} // namespace kv::app
