#pragma once
// The local sign-in: the page the browser's sign-in window opens ("GET /web-sign-in"), a form asking
// for a name and an e-mail address, and its submission ("POST /web-sign-in"), which answers by
// sending the window to the browser's callback address with a user token signed by the install's key
// in its fragment ("com.kevolta.KevoltaBrowser://auth#access_token=..."). Neither needs the bearer
// token. With tickets given, the page opens only for a request that carries one of them
// ("/web-sign-in?ticket=..."), which the browser hands its own sign-in window; without, only for one
// that carries the bearer token (the browser's window sends it with its first request).
//
// Each page carries a one-time value that its submission must return, so that no other page can sign
// the browser in behind the user's back. What the user typed is shown again, escaped, when it is
// refused.

#include "backend/auth/SignInTickets.h"
#include "backend/auth/UserToken.h"
#include "backend/core/RouteTable.h"

#include <chrono>
#include <functional>
#include <memory>

namespace kv::backend {

inline constexpr const char* signInPagePath = "/web-sign-in";
// The browser's own callback scheme: its sign-in window ends at the first address with this scheme.
inline constexpr const char* signInCallbackScheme = "com.kevolta.KevoltaBrowser";

struct SignInRoutesServices {
    const SigningKey& key;
    // None: the page opens for the bearer token's holders (kv-backend, whose browsers run elsewhere).
    std::shared_ptr<SignInTickets> tickets;
    std::function<std::chrono::system_clock::time_point()> now = [] {
        return std::chrono::system_clock::now();
    };
};

void addSignInRoutes(RouteTable& table, SignInRoutesServices services);

} // namespace kv::backend
