/*
 * Reads or makes a P-256 key with OpenSSL, derives its public PEM and id, and signs tokens with
 * it. Stored and new keys alike pass as PEM text through fromPrivatePEM(), which checks the curve
 * and runs the constructor that fills the derived fields. loadOrCreate() puts the file handling
 * around that, moving an unusable file away before it tries once more.
 */
#include "backend/auth/SigningKey.h"

#include "backend/auth/Base64URL.h"
#include "backend/auth/PrivateFile.h"
#include "platform/core/SetAside.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <vector>

namespace kv::backend {
namespace {

// These deleters let unique_ptr release the OpenSSL objects on every way out of a function.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct EcdsaSigFree {
    void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

std::string base64URL(std::string_view text) {
    return base64URLEncode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Copies the text, because the BIO owns the buffer and frees it with itself. Nothing written gives
// an empty string.
std::string memoryText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, std::size_t(size)) : std::string();
}

// Another kind of key, such as RSA, fails the first check, and another curve the second. P-256
// goes by both names below.
bool isP256(EVP_PKEY* key) {
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC)
        return false;
    char group[64] = {};
    std::size_t length = 0;
    if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1)
        return false;
    const std::string_view name(group, length);
    return name == "prime256v1" || name == "P-256";
}

std::expected<std::string, std::string> newPrivatePEM() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key)
        return std::unexpected("cannot make a signing key");
    // No cipher is passed, so the PEM is plain text and the mode of the file is what keeps it
    // private.
    Bio bio(BIO_new(BIO_s_mem()));
    const bool written =
        bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // Freed before the result is looked at, so that success and failure both release it.
    EVP_PKEY_free(key);
    if (!written)
        return std::unexpected("cannot write the signing key");
    return memoryText(bio.get());
}

} // namespace

// Defined here so that the header needs no OpenSSL. Freeing a null key does nothing, which lets a
// failed read leave the pointer null.
struct SigningKey::Key {
    EVP_PKEY* key = nullptr;
    ~Key() { EVP_PKEY_free(key); }
};

// A constructor cannot return an error, so a failed step leaves its field empty and
// fromPrivatePEM() turns that into one.
SigningKey::SigningKey(std::unique_ptr<Key> key) : key_(std::move(key)) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (bio && PEM_write_bio_PUBKEY(bio.get(), key_->key) == 1)
        publicKeyPEM_ = memoryText(bio.get());
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_PUBKEY() allocates the buffer itself, hence the OPENSSL_free()
    // below.
    const int length = i2d_PUBKEY(key_->key, &der);
    if (length > 0) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        if (EVP_Digest(der, std::size_t(length), digest, &digestLength, EVP_sha256(), nullptr) == 1) {
            static constexpr char hex[] = "0123456789abcdef";
            // Eight bytes give 16 digits, the high half of each first: 0x3f gives '3', then 'f'.
            for (unsigned int i = 0; i < 8 && i < digestLength; ++i) {
                keyId_.push_back(hex[digest[i] >> 4]);
                keyId_.push_back(hex[digest[i] & 15]);
            }
        }
    }
    OPENSSL_free(der);
}

SigningKey::~SigningKey() = default;
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;

std::expected<SigningKey, std::string> SigningKey::fromPrivatePEM(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    auto key = std::make_unique<Key>();
    key->key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!key->key || !isP256(key->key))
        return std::unexpected("no P-256 private key");
    SigningKey signing(std::move(key));
    if (signing.keyId_.empty() || signing.publicKeyPEM_.empty())
        return std::unexpected("the key's public half cannot be written");
    return signing;
}

std::expected<SigningKey, std::string> SigningKey::generate() {
    auto pem = newPrivatePEM();
    if (!pem)
        return std::unexpected(pem.error());
    return fromPrivatePEM(*pem);
}

std::expected<SigningKey, std::string> SigningKey::loadOrCreate(const std::filesystem::path& dataFolder) {
    const auto file = dataFolder / fileName;
    std::optional<std::filesystem::path> setAside;
    // A broken file costs the first round; the second finds no file and has newPrivatePEM() make
    // one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A file that cannot be read at all is an error and stays where it is; only content that
        // is no usable key is set aside.
        auto pem = readOrCreatePrivateFile(file, newPrivatePEM);
        if (!pem)
            return std::unexpected(pem.error());
        auto key = fromPrivatePEM(*pem);
        if (key) {
            key->setAsideFile_ = std::move(setAside);
            return key;
        }
        // The file has to leave this name, or the next round would read the same content again.
        auto aside = platform::setFileAside(file, "unreadable");
        if (!aside)
            return std::unexpected(file.string() + " holds " + key.error() + "; " + aside.error());
        setAside = std::move(*aside);
    }
    return std::unexpected("cannot make the signing key " + file.string());
}

std::string SigningKey::publicKeysFileContent() const {
    return nlohmann::json{{keyId_, publicKeyPEM_}}.dump(2) + "\n";
}

std::expected<std::string, std::string> SigningKey::sign(const nlohmann::json& claims) const {
    const nlohmann::json header = {{"alg", "ES256"}, {"typ", "JWT"}, {"kid", keyId_}};
    // The signature covers exactly this text, so the same string goes into the result instead of
    // being built a second time.
    const std::string input = base64URL(header.dump()) + "." + base64URL(claims.dump());

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    std::size_t length = 0;
    // With a null buffer the second call only reports the largest size the signature can have.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_->key) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()),
                       input.size()) != 1)
        return std::unexpected("cannot sign the token");
    std::vector<unsigned char> der(length);
    // Sets `length` to the real size, which can be smaller than the buffer, so the parsing below
    // goes by `length` and not by der.size().
    if (EVP_DigestSign(context.get(), der.data(), &length,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1)
        return std::unexpected("cannot sign the token");

    // A JWS ECDSA signature is r and s, 32 bytes each, where OpenSSL gives their DER form.
    const unsigned char* cursor = der.data();
    std::unique_ptr<ECDSA_SIG, EcdsaSigFree> signature(d2i_ECDSA_SIG(nullptr, &cursor, long(length)));
    if (!signature)
        return std::unexpected("cannot sign the token");
    std::uint8_t raw[64];
    // Pads with leading zeros: an r that fits in 31 bytes still fills 32, and s always begins at
    // byte 32.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), raw, 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), raw + 32, 32) != 32)
        return std::unexpected("cannot sign the token");
    return input + "." + base64URLEncode(raw);
}

} // namespace kv::backend
