#pragma once
// One web sign-in: a page the user signs in on, ended by the page navigating to the callback scheme
// (compared without regard to letter case). The real one is WebSignInWindow; tests use a fake.
//
// The completion is called once, on the main thread: with the callback URL, or with an AuthError
// (closing the page is `cancelled`). Main thread only.

#include "app/account/AuthError.h"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Gtk {
class Window;
}

namespace kv::app {

class WebAuthenticationSession {
public:
    using Completion = std::function<void(std::expected<std::string, AuthError> callbackURL)>;
    virtual ~WebAuthenticationSession() = default;
    // Shows the page.
    virtual void start() = 0;
    // Brings the open page to the front.
    virtual void present() = 0;
};

// The window a sign-in page is shown over; null: a window of its own.
using PresentationAnchorProvider = std::function<Gtk::Window*()>;

struct WebAuthenticationRequest {
    std::string pageURL;
    // Sent as "Authorization: Bearer ..." with the page's own request only: a back end of the user's
    // that opens its sign-in page to its token's holders alone. Never to another address.
    std::optional<std::string> bearerToken;
    std::string callbackScheme;
    PresentationAnchorProvider anchor;
    WebAuthenticationSession::Completion completion;
};

using WebAuthenticationSessionFactory =
    std::function<std::unique_ptr<WebAuthenticationSession>(WebAuthenticationRequest request)>;

} // namespace kv::app
