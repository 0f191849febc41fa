/*
 * Shows one web view in a GTK window, names the window after the page, and replaces a page whose
 * web process ended with a short notice. WebKit signals drive this: the constructor connects
 * static handlers that get the window back through their user data pointer. A separate function
 * turns a command-line argument into an address that load can take.
 */
#include "app/shell/BrowserWindow.h"

#include "platform/core/GObjectPtr.h"

#include <webkit2/webkit2.h>

#include <filesystem>
#include <iostream>

namespace kv::app {

BrowserWindow::BrowserWindow(WebKitWebContext* context) {
    set_title("Kevolta");
    set_default_size(defaultWidth, defaultHeight);
    Gdk::Geometry geometry{};
    geometry.min_width = minimumWidth;
    geometry.min_height = minimumHeight;
    set_geometry_hints(*this, geometry, Gdk::HINT_MIN_SIZE);

    webView_ = WEBKIT_WEB_VIEW(context ? webkit_web_view_new_with_context(context) : webkit_web_view_new());
    // The new view's reference is floating; adding it to the window sinks it, so webView_ needs no
    // unref here.
    gtk_container_add(GTK_CONTAINER(gobj()), GTK_WIDGET(webView_));
    g_signal_connect(webView_, "notify::title", G_CALLBACK(onTitleChanged), this);
    g_signal_connect(webView_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    gtk_widget_show(GTK_WIDGET(webView_));
}

void BrowserWindow::load(const std::string& uri) {
    webkit_web_view_load_uri(webView_, uri.c_str());
}

void BrowserWindow::onTitleChanged(GObject* view, GParamSpec*, gpointer self) {
    const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
    // A page with a null or empty title leaves the bare name, without a dangling dash.
    static_cast<BrowserWindow*>(self)->set_title(title && *title ? std::string(title) + " — Kevolta"
                                                                 : "Kevolta");
}

void BrowserWindow::onWebProcessTerminated(WebKitWebView* view, int reason, gpointer self) {
    auto* window = static_cast<BrowserWindow*>(self);
    // Every reason other than the memory limit is reported as "crashed".
    const bool memory = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
    const std::string why = memory ? "memory-limit" : "crashed";
    const std::string message =
        memory ? "This page was stopped: it used more memory than a page may." : "This page stopped working.";
    std::cout << "kevolta: web process ended: " << why << std::endl;
    window->set_title("Page stopped — Kevolta");
    // Shown in place of the page; reloading the address starts a new web process.
    const char* uri = webkit_web_view_get_uri(view);
    const std::string html = "<!DOCTYPE html><title>Page stopped</title><p>" + message + "</p>";
    // Passing the old address as the content URI keeps it as the view's address, so a reload asks
    // for the page and not the notice.
    webkit_web_view_load_alternate_html(view, html.c_str(), uri ? uri : "about:blank", nullptr);
    if (window->onWebProcessEnded)
        window->onWebProcessEnded(why);
}

std::string addressFromArgument(const std::string& argument) {
    if (argument.empty())
        return "about:blank";
    // Tested before the disk, so an existing file named "about:x" is still taken as an address.
    if (argument.find("://") != std::string::npos || argument.starts_with("about:"))
        return argument;
    std::error_code ec;
    auto absolute = std::filesystem::absolute(argument, ec);
    if (!ec && std::filesystem::exists(absolute, ec)) {
        platform::GErrorSlot error;
        return platform::takeGString(g_filename_to_uri(absolute.c_str(), nullptr, error.out()));
    }
    return argument;
}

} // namespace kv::app
