#pragma once
// The signed-in account. Never stored as such: only the access token (a signed JWT) is kept, in the
// keychain item "kevolta.user.access_token", and the record is rebuilt from it at every start and
// after every sign-in. The token's claims give the identity, the application server is told about
// the user ("/v1/user"), and the server's copy of the profile ("/v1/user/<id>") supplies
// `ageConfirmed` and `state`.
//
// A token is trusted only when TokenVerifier accepts it (signature against the configured keys,
// "exp" with 60 s of leeway); a token failing either yields no user.
//
// Standard output carries the lines "restoring", "User access token saved to keychain!" and "User
// access token deleted from keychain!" and keychain errors, never the token.

#include "app/services/auth/KeychainService.h"
#include "app/services/auth/TokenVerifier.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::llm {
class Configuration;
}

namespace kv::app {

class KevoltaServer;

struct KevoltaUser {
    static constexpr std::string_view accessTokenAccount = "kevolta.user.access_token";

    std::string id;
    std::optional<std::string> name;
    std::string email;
    std::optional<std::string> picture;
    std::optional<std::chrono::sys_seconds> expiryDate;
    std::optional<bool> ageConfirmed = true;
    std::string state = "active";

    bool operator==(const KevoltaUser&) const = default;

    // Exactly "id", "displayName", "email", "imageURL", "ageConfirmed" (null for absent optionals).
    nlohmann::ordered_json profileDictionary() const;

    // Coding keys equal to the field names; absent optionals are left out ("expiryDate" as seconds
    // since 1970).
    nlohmann::ordered_json encoded() const;
    static std::optional<KevoltaUser> decoded(const nlohmann::json& json);

    // What building a record needs.
    struct Sources {
        const KevoltaServer& server;
        const TokenVerifier& verifier;
        KeychainService& keychain;
        std::function<std::chrono::system_clock::time_point()> now = [] {
            return std::chrono::system_clock::now();
        };
    };

    // The record of a token, or none: undecodable or unverified token, a required claim missing or of
    // the wrong type, or a failed server call. Blocks on the server: never on the main thread.
    static std::optional<KevoltaUser> fromToken(std::string_view token, const Sources& sources);
    // The user of the stored token, or none. Blocks: never on the main thread.
    static std::optional<KevoltaUser> loadStoredUser(const Sources& sources);
    static void saveAccessToken(const std::string& token, KeychainService& keychain);
    static void deleteAccessToken(KeychainService& keychain);
};

struct KevoltaUserHash {
    std::size_t operator()(const KevoltaUser& user) const { return std::hash<std::string>()(user.id); }
};

// The internal users' addresses, from the setting "app.auth.internalUserEmails" (comma-separated;
// blanks around an entry are dropped); none configured: nobody is internal.
std::vector<std::string> internalUserEmails(const llm::Configuration& configuration);
// Exact, case-sensitive equality with one of the addresses.
bool isInternalEmail(std::string_view email, const std::vector<std::string>& internalEmails);

} // namespace kv::app
