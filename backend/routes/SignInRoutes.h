#pragma once
// The local sign-in: the page the browser's sign-in window opens ("GET /web-sign-in"), a form asking
// for a name and an e-mail address, and its submission ("POST /web-sign-in"), which answers by
// sending the window to the browser's callback address with a user token signed by the install's key
// in its fragment ("com.kevolta.KevoltaBrowser://auth#access_token=..."). Both are open to callers
// without the bearer token: the sign-in window has none.
//
// Each page carries a one-time value that its submission must return, so that no other page can sign
// the browser in behind the user's back. What the user typed is shown again, escaped, when it is
// refused.

#include "backend/auth/UserToken.h"
#include "backend/core/RouteTable.h"

#include <chrono>
#include <functional>

namespace kv::backend {

inline constexpr const char* signInPagePath = "/web-sign-in";
// The browser's own callback scheme: its sign-in window ends at the first address with this scheme.
inline constexpr const char* signInCallbackScheme = "com.kevolta.KevoltaBrowser";

struct SignInRoutesServices {
    const SigningKey& key;
    std::function<std::chrono::system_clock::time_point()> now = [] {
        return std::chrono::system_clock::now();
    };
};

void addSignInRoutes(RouteTable& table, SignInRoutesServices services);

} // namespace kv::backend
