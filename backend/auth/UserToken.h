#pragma once
// The access token of a user who signed in on the local sign-in page: a JWT signed with the install's
// key, carrying what the browser builds its user from ("user_id", "email", "name") and an expiry. The
// browser keeps it and restores the sign-in from it at every start until it expires.

#include "backend/auth/SigningKey.h"

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace kv::backend {

inline constexpr std::chrono::hours userTokenLifetime{24 * 90};
inline constexpr const char* userTokenIssuer = "kevolta-local";

struct LocalUser {
    std::string id;
    std::string name;
    std::string email;
};

// The id of whoever signs in with this address: the same address, letter case aside, always gives the
// same id, so saved actions and knowledge stay with their user across sign-ins.
std::string localUserId(std::string_view email);

std::expected<std::string, std::string> issueUserToken(const SigningKey& key, const LocalUser& user,
                                                       std::chrono::system_clock::time_point now);

} // namespace kv::backend
