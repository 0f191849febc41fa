#pragma once
// The sign-in manager's failures. Those of the manager itself are of domain "AuthError", code 0;
// a failure of the sign-in page keeps the page's own domain and text. `description` is the text a
// completion writes out; it never holds a token or URL.

#include <optional>
#include <string>

namespace kv::app {

struct AuthError {
    enum class Kind {
        cancelled,            // the user closed the sign-in window
        pageFailed,           // the sign-in page could not be loaded
        invalidURL,           // "Invalid authentication URL": no usable sign-in host
        failedToExtractToken, // "Failed to extract token"
        failedToBuildUser,    // "Failed to build user": the token gave no user
    };
    Kind kind = Kind::cancelled;
    std::string domain = "AuthError";
    int code = 0;
    std::string description;

    static AuthError ofKind(Kind kind);
    bool operator==(const AuthError&) const = default;
};

// What the person who tried to sign in reads: what failed and what to do; none for a sign-in they
// cancelled themselves.
std::optional<std::string> signInProblemText(const AuthError& error);

} // namespace kv::app
