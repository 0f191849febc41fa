#include "app/account/AuthError.h"

namespace kv::app {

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

} // namespace kv::app
