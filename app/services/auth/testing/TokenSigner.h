#pragma once
// Signs test tokens with keys made for the test (RSA 2048 or P-256), and gives the public keys in
// the form the verifier reads.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace kv::app::testing {

class TokenSigner {
public:
    enum class KeyType { rsa, p256 };

    TokenSigner(KeyType type, std::string keyId);
    ~TokenSigner();
    TokenSigner(TokenSigner&&) noexcept;
    TokenSigner& operator=(TokenSigner&&) noexcept;

    const std::string& keyId() const { return keyId_; }
    std::string algorithm() const;
    std::string publicKeyPEM() const;

    // header.claims.signature; the header names the algorithm and, unless `header` says otherwise,
    // this signer's key id. Header fields given override the defaults (a null removes one).
    std::string sign(const nlohmann::json& claims,
                     const nlohmann::json& header = nlohmann::json::object()) const;

private:
    struct Key;
    KeyType type_;
    std::string keyId_;
    std::unique_ptr<Key> key_;
};

// Writes {keyId: PEM, ...} to path, the file "app.auth.publicKeysFile" names.
void writePublicKeysFile(const std::filesystem::path& path, const std::map<std::string, std::string>& keys);

// Claims of a complete user, valid for an hour from now.
nlohmann::json userClaims(std::string userId = "user-1", std::string email = "ada@example.org",
                          std::string name = "Ada Lovelace");

} // namespace kv::app::testing
