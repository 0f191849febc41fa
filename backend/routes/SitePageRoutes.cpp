/*
 * Serves two fixed HTML pages from text compiled into the program. Each handler passes a title and
 * a body to one helper, which sets them into a shared frame with an inline style and adds the
 * response headers. The handlers use neither the request nor the cancellation token and keep no
 * state, so a path gets the same reply each time.
 */
#include "backend/routes/SitePageRoutes.h"

#include <string>

namespace kv::backend {
namespace {

constexpr const char* sitePageStyle =
    "body{font:15px/1.45 system-ui,sans-serif;margin:0;background:#f4f4f6;color:#1d1d1f}"
    "main{max-width:440px;margin:24px auto;padding:24px;background:#fff;border-radius:12px}"
    "h1{font-size:20px;margin:0 0 12px}p,li{margin:0 0 10px}";

constexpr const char* termsBody =
    "<h1>Terms of Use</h1>"
    "<p>This browser runs with its built-in back end, on this computer. There is no service behind it: "
    "the account you sign in with is kept on this computer and belongs to no one else.</p>"
    "<ul>"
    "<li>The agent acts in this browser on your behalf, on the sites you are signed in to. You give it "
    "its tasks and you answer for them: look over what it did before you rely on it.</li>"
    "<li>Tasks are planned by the language model you set up in Settings \u2192 Model. What is sent to "
    "that model is subject to the terms of whoever runs it.</li>"
    "<li>Use it only on sites and with data you are allowed to use.</li>"
    "</ul>";

constexpr const char* privacyBody =
    "<h1>Privacy Policy</h1>"
    "<p>The built-in back end keeps what it keeps on this computer, in your data folder: the name and "
    "e-mail address you sign in with, and what the browser keeps through it, such as saved actions "
    "and examples of earlier tasks. Your sign-in is kept in your keyring, or only while the browser runs "
    "when the desktop has "
    "none.</p>"
    "<p>When a task runs, its text, the text of the page and screenshots of it go to the model you set "
    "up in Settings \u2192 Model: to its server when you gave an address, nowhere when you chose a "
    "model file run on this computer. The back end sends nothing anywhere else.</p>";

// Title and body are joined in unescaped, so both must already be valid markup; the callers here
// pass only constants.
std::string sitePage(const char* title, const char* body) {
    return std::string("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width\"><title>") +
           title + "</title><style>" + sitePageStyle + "</style></head><body><main>" + body +
           "</main></body></html>\n";
}

// No script runs and nothing loads from elsewhere.
Reply sitePageReply(const char* title, const char* body) {
    Reply reply = Reply::html(sitePage(title, body));
    // The frame carries its style in a <style> element, which 'unsafe-inline' lets through;
    // without it the pages would show unstyled. An image or outside stylesheet added to a page
    // would stay blocked until a directive here names its source.
    reply.headers["Content-Security-Policy"] =
        "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'";
    reply.headers["Referrer-Policy"] = "no-referrer";
    return reply;
}

} // namespace

void addSitePageRoutes(RouteTable& table) {
    table.add(
        "GET", termsPagePath,
        [](const Request&, const platform::CancellationToken&) {
            // This title fills only the browser tab. The visible heading is part of the body
            // constant, so renaming a page means changing both.
            return sitePageReply("Terms of Use", termsBody);
        },
        Access::open);
    table.add(
        "GET", privacyPagePath,
        [](const Request&, const platform::CancellationToken&) {
            return sitePageReply("Privacy Policy", privacyBody);
        },
        Access::open);
}

} // namespace kv::backend
