#pragma once
// The install's own key for the user tokens the local sign-in gives out: a P-256 key pair made on the
// first start and kept in the data folder, the private half readable by the user only. Tokens are
// signed ES256 with the key's id in their header; the public half goes to the token keys file that
// the browser's verifier reads (key id -> PEM).
//
// A key file that cannot be read as such a key is set aside ("signing-key.pem.unreadable-<time>", each
// copy under a name of its own) and a new key made: the user signs in again, nothing else is lost, and
// setAsideFile() names the copy so that the user can be told.

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kv::backend {

class SigningKey {
public:
    static constexpr const char* fileName = "signing-key.pem";

    static std::expected<SigningKey, std::string> loadOrCreate(const std::filesystem::path& dataFolder);
    // A key kept nowhere (tests: another install's key).
    static std::expected<SigningKey, std::string> generate();

    ~SigningKey();
    SigningKey(SigningKey&&) noexcept;
    SigningKey& operator=(SigningKey&&) noexcept;

    // The first 16 hexadecimal digits of the SHA-256 of the public key: a new key has a new id.
    const std::string& keyId() const { return keyId_; }
    const std::string& publicKeyPEM() const { return publicKeyPEM_; }
    // {keyId: PEM}, the content of the token keys file.
    std::string publicKeysFileContent() const;

    // header.claims.signature, each base64url without padding.
    std::expected<std::string, std::string> sign(const nlohmann::json& claims) const;

    // Where loadOrCreate() moved a key file it could not read; none when it read or made the key.
    const std::optional<std::filesystem::path>& setAsideFile() const { return setAsideFile_; }

private:
    struct Key;
    explicit SigningKey(std::unique_ptr<Key> key);
    static std::expected<SigningKey, std::string> fromPrivatePEM(const std::string& pem);

    std::unique_ptr<Key> key_;
    std::string keyId_;
    std::string publicKeyPEM_;
    std::optional<std::filesystem::path> setAsideFile_;
};

} // namespace kv::backend
