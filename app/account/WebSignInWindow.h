#pragma once
// The web sign-in page in a window of its own: a WebKit view on the application's network session
// (the web context the browser's tabs use, so the page sees the browser's cookies; the default
// context when none is given) under a header bar that shows the page's host. Modal and transient for the
// anchor window when there is one, else a toplevel of its own.
//
// A navigation to the callback scheme (compared without regard to letter case: WebKit lower-cases
// schemes) is cancelled and ends the session with its URL; closing the window ends it as cancelled.
// The URL never reaches a log. Main thread only.

#include "app/account/WebAuthenticationSession.h"

#include <gtkmm/headerbar.h>
#include <gtkmm/window.h>

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;

namespace kv::app {

class WebSignInWindow final : public WebAuthenticationSession {
public:
    static constexpr const char* title = "Sign in";

    // context: the browser's web context (BrowserWebContext.h), which outlives the window.
    WebSignInWindow(WebAuthenticationRequest request, WebKitWebContext* context);
    ~WebSignInWindow() override;
    WebSignInWindow(const WebSignInWindow&) = delete;
    WebSignInWindow& operator=(const WebSignInWindow&) = delete;

    void start() override;
    void present() override;

    static WebAuthenticationSessionFactory factory(WebKitWebContext* context);

    // Whether uri's scheme is `scheme`, letter case aside.
    static bool hasScheme(std::string_view uri, std::string_view scheme);

private:
    static int onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, int type, void* self);
    static void onURIChanged(WebKitWebView* view, void* spec, void* self);
    void finish(std::expected<std::string, AuthError> outcome);
    void showHost();

    WebAuthenticationRequest request_;
    Gtk::Window window_;
    Gtk::HeaderBar header_;
    WebKitWebView* view_ = nullptr; // owned by window_
    bool finished_ = false;
};

} // namespace kv::app
