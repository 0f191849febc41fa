#pragma once
// The web sign-in page in a window of its own: a WebKit view on the application's network session
// (the web context the browser's tabs use, so the page sees the browser's cookies; the default
// context when none is given) under a header bar that shows the page's host. Modal and transient for the
// anchor window when there is one, else a toplevel of its own. Until the page has loaded the window
// shows a spinner with "Loading…"; a page that fails to load gives way to what went wrong and a
// "Try again" button that loads it anew.
//
// A navigation to the callback scheme (compared without regard to letter case: WebKit lower-cases
// schemes) is cancelled and ends the session with its URL; closing the window ends it as cancelled.
// The URL never reaches a log. Main thread only.

#include "app/account/WebAuthenticationSession.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;

namespace kv::app {

class WebSignInWindow final : public WebAuthenticationSession {
public:
    static constexpr const char* title = "Sign in";
    static constexpr const char* loadingText = "Loading\u2026";
    static constexpr const char* retryText = "Try again";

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
    static void onLoadChanged(WebKitWebView* view, int event, void* self);
    static int onLoadFailed(WebKitWebView* view, int event, const char* uri, GError* error, void* self);
    void buildProgressPages();
    void load();
    void finish(std::expected<std::string, AuthError> outcome);
    void showHost();

    WebAuthenticationRequest request_;
    Gtk::Window window_;
    Gtk::HeaderBar header_;
    // The page, the spinner while it loads, or what went wrong with the retry.
    Gtk::Stack pages_;
    Gtk::Box loading_{Gtk::ORIENTATION_VERTICAL, 12};
    Gtk::Spinner spinner_;
    Gtk::Label loadingLabel_{loadingText};
    Gtk::Box failed_{Gtk::ORIENTATION_VERTICAL, 12};
    Gtk::Label failure_;
    Gtk::Button retry_{retryText};
    WebKitWebView* view_ = nullptr; // owned by window_
    bool finished_ = false;
};

} // namespace kv::app
