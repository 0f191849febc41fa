/*
 * Loads the sign-in page into a WebKit view and turns what happens there into one completion call.
 * start() shows the window and calls load(); the view's load signals then switch the stack between
 * spinner, page and failure text. A navigation to the callback scheme, or closing the window,
 * leads to finish(), which lets only the first outcome through. finish() hides the window but does
 * not destroy it.
 */
#include "app/account/WebSignInWindow.h"

#include "platform/core/GObjectPtr.h"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>

namespace kv::app {

WebSignInWindow::WebSignInWindow(WebAuthenticationRequest request, WebKitWebContext* context)
    : request_(std::move(request)) {
    window_.set_title(title);
    window_.set_default_size(520, 680);
    header_.set_title(title);
    header_.set_show_close_button(true);
    window_.set_titlebar(header_);

    GtkWidget* view = webkit_web_view_new_with_context(context);
    view_ = WEBKIT_WEB_VIEW(view);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebSignInWindow::onDecidePolicy), this);
    g_signal_connect(view_, "notify::uri", G_CALLBACK(&WebSignInWindow::onURIChanged), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebSignInWindow::onLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&WebSignInWindow::onLoadFailed), this);
    buildProgressPages();
    // The name given here is the one onLoadChanged switches to.
    gtk_stack_add_named(pages_.gobj(), view, "page");
    window_.add(pages_);

    // Returning true stops GTK from destroying the window after the handler has run.
    window_.signal_delete_event().connect([this](GdkEventAny*) {
        finish(std::unexpected(AuthError::ofKind(AuthError::Kind::cancelled)));
        return true; // the owner lets the window go
    });
}

void WebSignInWindow::buildProgressPages() {
    for (auto* box : {&loading_, &failed_}) {
        box->set_halign(Gtk::ALIGN_CENTER);
        box->set_valign(Gtk::ALIGN_CENTER);
    }
    spinner_.set_size_request(32, 32);
    loading_.pack_start(spinner_, Gtk::PACK_SHRINK);
    loading_.pack_start(loadingLabel_, Gtk::PACK_SHRINK);
    failure_.set_line_wrap(true);
    failure_.set_max_width_chars(40);
    failure_.set_justify(Gtk::JUSTIFY_CENTER);
    retry_.set_halign(Gtk::ALIGN_CENTER);
    retry_.signal_clicked().connect(sigc::mem_fun(*this, &WebSignInWindow::load));
    failed_.pack_start(failure_, Gtk::PACK_SHRINK);
    failed_.pack_start(retry_, Gtk::PACK_SHRINK);
    pages_.add(loading_, "loading");
    pages_.add(failed_, "failed");
}

void WebSignInWindow::load() {
    // Serves the first load and the retry alike. Leaving "failed" comes first because
    // onLoadChanged ignores a finished load while that page is up, so a retry could otherwise
    // never reach the page.
    pages_.set_visible_child(loading_);
    spinner_.start();
    if (request_.bearerToken) {
        // A header needs a request object, as loading by plain URI takes none. For a URI that is
        // not HTTP the headers are null, and the load goes out without the token.
        auto page = platform::adoptGObject(webkit_uri_request_new(request_.pageURL.c_str()));
        if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(page.get()))
            soup_message_headers_replace(headers, "Authorization",
                                         ("Bearer " + *request_.bearerToken).c_str());
        webkit_web_view_load_request(view_, page.get());
    } else {
        webkit_web_view_load_uri(view_, request_.pageURL.c_str());
    }
}

// Events before the finished one change nothing. A cancelled load, which onLoadFailed leaves
// alone, still ends here and brings up the page.
void WebSignInWindow::onLoadChanged(WebKitWebView*, int event, void* data) {
    auto* self = static_cast<WebSignInWindow*>(data);
    // A failed load ends too, after load-failed showed why.
    if (event != WEBKIT_LOAD_FINISHED || self->pages_.get_visible_child_name() == "failed")
        return;
    self->spinner_.stop();
    self->pages_.set_visible_child("page");
}

int WebSignInWindow::onLoadFailed(WebKitWebView*, int, const char*, GError* error, void* data) {
    auto* self = static_cast<WebSignInWindow*>(data);
    // A load the window or the page stopped (the callback, a newer navigation) is no failure.
    if (!error || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return FALSE;
    self->spinner_.stop();
    self->failure_.set_text(std::string("The sign-in page did not load: ") + error->message);
    self->pages_.set_visible_child(self->failed_);
    return TRUE; // no error page of WebKit's own behind it
}

// The handlers hold a plain pointer to this object, so they are cut before the members, and the
// view with them, are torn down.
WebSignInWindow::~WebSignInWindow() {
    if (view_)
        g_signal_handlers_disconnect_by_data(view_, this);
}

WebAuthenticationSessionFactory WebSignInWindow::factory(WebKitWebContext* context) {
    return [context](WebAuthenticationRequest request) -> std::unique_ptr<WebAuthenticationSession> {
        return std::make_unique<WebSignInWindow>(std::move(request), context);
    };
}

// The scheme must fill all the text before the first colon. With the scheme "abc", "ABC:x"
// matches, "abcd:x" fails because its colon is at 4 and not 3, and "abc" fails for want of a
// colon.
bool WebSignInWindow::hasScheme(std::string_view uri, std::string_view scheme) {
    const auto colon = uri.find(':');
    if (colon == std::string_view::npos || colon != scheme.size())
        return false;
    // Only scheme's length bounds this comparison; the colon test above ensures that uri is at
    // least that long.
    return std::equal(scheme.begin(), scheme.end(), uri.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

void WebSignInWindow::start() {
    // The provider is asked at start, not at construction, so the window goes over the anchor of
    // that moment.
    Gtk::Window* anchor = request_.anchor ? request_.anchor() : nullptr;
    if (anchor) {
        window_.set_transient_for(*anchor);
        window_.set_modal(true);
        window_.set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
    } else {
        window_.set_position(Gtk::WIN_POS_CENTER);
    }
    // A GtkStack switches only to a child that is shown, so this comes before load() picks the
    // spinner.
    window_.show_all();
    load();
    showHost();
    window_.present();
}

void WebSignInWindow::present() {
    window_.present();
}

// TRUE tells WebKit the decision is made, which happens for the callback alone; FALSE leaves the
// rest to its default handling. New-window actions are checked too, so a link that opens the
// callback in a new window also ends the session.
int WebSignInWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, int type, void* data) {
    auto* self = static_cast<WebSignInWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri || !hasScheme(uri, self->request_.callbackScheme))
        return FALSE;
    webkit_policy_decision_ignore(decision);
    self->finish(std::string(uri));
    return TRUE;
}

void WebSignInWindow::onURIChanged(WebKitWebView*, void*, void* data) {
    static_cast<WebSignInWindow*>(data)->showHost();
}

// A null or unparsable URI, or one without a host, clears the subtitle, so the host of an earlier
// page does not stay up.
void WebSignInWindow::showHost() {
    const char* uri = webkit_web_view_get_uri(view_);
    std::string host;
    if (GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr) {
        // The name belongs to the parsed URI and is copied before the unref.
        if (const char* name = g_uri_get_host(parsed))
            host = name;
        g_uri_unref(parsed);
    }
    header_.set_subtitle(host);
}

void WebSignInWindow::finish(std::expected<std::string, AuthError> outcome) {
    if (finished_)
        return;
    // Set before the completion runs, so a second outcome, such as a close during that call, is
    // dropped.
    finished_ = true;
    window_.hide();
    if (request_.completion)
        request_.completion(std::move(outcome));
}

} // namespace kv::app
