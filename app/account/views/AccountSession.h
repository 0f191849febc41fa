#pragma once
// What the account views use of the sign-in state: the signed-in user's profile (published, absent
// while nobody is signed in), signing in through the web and signing out.
// Stand-in until the sign-in manager lands: the program adapts AuthenticationManager (its `user`)
// to this interface; tests use a fake.
// Main thread only.

#include "platform/core/Published.h"

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace kv::app {

struct AccountProfile {
    std::string id;
    std::optional<std::string> name;
    std::string email;
    std::optional<std::string> picture; // an image address, as the sign-in claims give it
    friend bool operator==(const AccountProfile&, const AccountProfile&) = default;
};

class AccountSession {
public:
    // The token on success, else the error's description.
    using SignInCompletion = std::function<void(std::expected<std::string, std::string>)>;

    virtual ~AccountSession() = default;
    virtual platform::Published<std::optional<AccountProfile>>& user() = 0;
    virtual void signInWithWeb(SignInCompletion completion) = 0;
    virtual void signOut() = 0;
};

} // namespace kv::app
