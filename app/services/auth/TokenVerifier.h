#pragma once
// Checks a decoded token against the deployment's public keys (RS256 and ES256 through OpenSSL's
// EVP_DigestVerify) and its "exp" claim, which may lie up to `leeway` in the past. A token with a
// key id ("kid") is checked with the key of that id only; one without is accepted when any key of
// its algorithm verifies it.
//
// Without configured keys nothing can be verified: `hasKeys()` is false and verify() accepts only
// the expiry, so the claims still give an identity but the caller must not grant anything on them
// (nobody counts as an internal user then). Keys that were configured but cannot be read make
// every token fail with noKeys.
//
// Configuration entry (llm/Configuration.h):
//   setting "app.auth.publicKeysFile"  a JSON object file: key id -> public key in PEM form

#include "app/services/auth/JSONWebToken.h"
#include "llm/Configuration.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace kv::app {

class TokenVerifier {
public:
    static constexpr std::chrono::seconds leeway{60};

    // No keys: nothing verified (see above).
    TokenVerifier();
    ~TokenVerifier();
    TokenVerifier(TokenVerifier&&) noexcept;
    TokenVerifier& operator=(TokenVerifier&&) noexcept;

    // Key id -> PEM text. A key that does not parse is left out and named in the error log; when
    // none parses, every token fails.
    static TokenVerifier fromPEMKeys(const std::map<std::string, std::string>& keys);
    // From "app.auth.publicKeysFile"; absent setting: no keys.
    static TokenVerifier fromConfiguration(const llm::Configuration& configuration);

    bool hasKeys() const;
    std::expected<void, JWTError> verify(const JSONWebToken& token,
                                         std::chrono::system_clock::time_point now) const;

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    bool configured_ = false;
};

} // namespace kv::app
