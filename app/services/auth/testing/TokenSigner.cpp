/*
 * Generates a key pair, signs claims with it as a compact token, and exports the public half as
 * PEM or as a key file. The header is built first, then header and claims are encoded and joined,
 * and exactly that text is signed. P-256 signatures come from OpenSSL as DER and are converted to
 * the fixed 64-byte form.
 */
#include "app/services/auth/testing/TokenSigner.h"

#include "app/services/auth/JSONWebToken.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

namespace kv::app::testing {

// Owns the key, and is defined only here, so the signer's destructor and moves must follow it.
struct TokenSigner::Key {
    EVP_PKEY* key = nullptr;
    ~Key() { EVP_PKEY_free(key); }
};

TokenSigner::TokenSigner(KeyType type, std::string keyId)
    : type_(type), keyId_(std::move(keyId)), key_(std::make_unique<Key>()) {
    key_->key = type == KeyType::rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
    if (!key_->key)
        throw std::runtime_error("key generation failed");
}

TokenSigner::~TokenSigner() = default;
TokenSigner::TokenSigner(TokenSigner&&) noexcept = default;
TokenSigner& TokenSigner::operator=(TokenSigner&&) noexcept = default;

std::string TokenSigner::algorithm() const {
    return type_ == KeyType::rsa ? "RS256" : "ES256";
}

std::string TokenSigner::publicKeyPEM() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key_->key);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, std::size_t(length));
    BIO_free(bio);
    return pem;
}

namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// DER ECDSA signature to the JWS form: r and s, 32 bytes each.
std::vector<std::uint8_t> rawFromDER(const std::vector<unsigned char>& der) {
    const unsigned char* in = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &in, long(der.size()));
    std::vector<std::uint8_t> raw(64);
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig, &r, &s);
    // Pads with leading zeros: an r of 31 bytes becomes a zero and those 31. Unpadded, s would no
    // longer start at byte 32, where the verifier splits.
    BN_bn2binpad(r, raw.data(), 32);
    BN_bn2binpad(s, raw.data() + 32, 32);
    ECDSA_SIG_free(sig);
    return raw;
}

} // namespace

std::string TokenSigner::sign(const nlohmann::json& claims, const nlohmann::json& header) const {
    nlohmann::json fullHeader = {{"alg", algorithm()}, {"typ", "JWT"}, {"kid", keyId_}};
    for (const auto& [name, value] : header.items()) {
        // Null removes a default instead of writing a null field, which is how a test makes a
        // token without a key id.
        if (value.is_null())
            fullHeader.erase(name);
        else
            fullHeader[name] = value;
    }
    const std::string input =
        base64URLEncode(bytesOf(fullHeader.dump())) + "." + base64URLEncode(bytesOf(claims.dump()));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_->key);
    size_t length = 0;
    // Called without a buffer, this only reports the largest possible size.
    EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::vector<unsigned char> signature(length);
    EVP_DigestSign(ctx, signature.data(), &length, reinterpret_cast<const unsigned char*>(input.data()),
                   input.size());
    EVP_MD_CTX_free(ctx);
    // The second call sets the real length, which for ECDSA is often below the maximum, so the
    // unused tail is cut off before conversion.
    signature.resize(length);
    std::vector<std::uint8_t> jws = type_ == KeyType::rsa
                                        ? std::vector<std::uint8_t>(signature.begin(), signature.end())
                                        : rawFromDER(signature);
    return input + "." + base64URLEncode(jws);
}

void writePublicKeysFile(const std::filesystem::path& path, const std::map<std::string, std::string>& keys) {
    std::ofstream(path) << nlohmann::json(keys).dump();
}

// Uses the real clock, unlike claims built for a fixed test time.
nlohmann::json userClaims(std::string userId, std::string email, std::string name) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return {{"user_id", std::move(userId)},
            {"email", std::move(email)},
            {"name", std::move(name)},
            {"exp", now + 3600}};
}

} // namespace kv::app::testing
