#pragma once
// The bridge from a platform authorisation controller's two delegate callbacks to one waiting
// caller. Linux has no such controller, so nothing in the program starts a request or makes this
// bridge; it is kept so that the sign-in paths stay one interface should a platform provide one.
//
// The held continuation is resumed at most once and then dropped: a later callback finds none and
// does nothing. A credential of another kind than an Apple-ID one resumes the caller with an error
// instead of leaving it waiting. Main thread only.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace kv::app {

struct AppleIDCredential {
    std::string user;
    std::optional<std::string> email;
    std::optional<std::string> fullName;
    bool operator==(const AppleIDCredential&) const = default;
};

// Any other credential kind (a password credential, say).
struct OtherCredential {};

struct Authorization {
    std::variant<AppleIDCredential, OtherCredential> credential;
};

struct AuthorizationError {
    std::string description;
    bool operator==(const AuthorizationError&) const = default;
};

class AppleSignInManager {
public:
    using Result = std::expected<AppleIDCredential, AuthorizationError>;
    using Continuation = std::function<void(Result)>;

    // Holds the waiting caller; a caller already held is resumed with an error first.
    void await(Continuation continuation);
    bool isWaiting() const { return continuation_.has_value(); }

    void didCompleteWithAuthorization(const Authorization& authorization);
    void didCompleteWithError(const AuthorizationError& error);

private:
    void resume(Result result);
    std::optional<Continuation> continuation_;
};

} // namespace kv::app
