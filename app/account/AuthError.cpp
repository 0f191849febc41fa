/*
 * Builds the sign-in manager's own failures with their fixed texts, and turns a failure into the
 * message shown to the user. The message is chosen by domain first and by kind second.
 */
#include "app/account/AuthError.h"

namespace kv::app {

// Sets only the kind and its text; domain "AuthError" and code 0 come from the member defaults,
// and signInProblemText relies on that domain.
AuthError AuthError::ofKind(Kind kind) {
    AuthError error;
    error.kind = kind;
    switch (kind) {
    case Kind::cancelled:
        error.description = "The sign-in was cancelled.";
        break;
    case Kind::pageFailed:
        error.description = "The sign-in page could not be loaded.";
        break;
    case Kind::invalidURL:
        error.description = "Invalid authentication URL";
        break;
    case Kind::failedToExtractToken:
        error.description = "Failed to extract token";
        break;
    case Kind::failedToBuildUser:
        error.description = "Failed to build user";
        break;
    }
    return error;
}

std::optional<std::string> signInProblemText(const AuthError& error) {
    const std::string failed = "Signing in failed: ";
    // Tested before the kind: an error from another domain may still carry the default kind,
    // cancelled, and would otherwise give no message at all.
    if (error.domain != "AuthError")
        return failed + error.description + " Check the connection and try again.";
    switch (error.kind) {
    case AuthError::Kind::cancelled:
        return std::nullopt;
    case AuthError::Kind::pageFailed:
        // This description already ends in a full stop, so only a space is added; the three kinds
        // below supply their own.
        return failed + error.description + " Check the connection and the back end, then try again.";
    case AuthError::Kind::invalidURL:
        return failed + error.description +
               ". Set \"app.auth.signInHost\" to your back end\u2019s sign-in "
               "address, or remove the setting to sign in on the browser\u2019s own back end.";
    case AuthError::Kind::failedToExtractToken:
        return failed + error.description + ". The sign-in page gave no token back: try again.";
    case AuthError::Kind::failedToBuildUser:
        return failed + error.description +
               ". The back end\u2019s token could not be read as a user; its "
               "signing key may not be among \"app.auth.publicKeysFile\". Try again, or check the back end.";
    }
    return failed + error.description;
}

} // namespace kv::app
