#pragma once
// For desktop tests that show a page in our own browser window on this process's GTK main loop:
// the loop keeps turning while agent code reads the accessibility bus on a worker thread.

#include "app/shell/BrowserWindow.h"
#include "platform/core/MainActor.h"
#include "tests/support/Desktop.h"

#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace kv::test {

// Makes this thread the GTK main thread a page test's window lives on, with the web processes
// sandboxed; nothing when the desktop is missing (each test reports that itself).
inline void startWebPageLoop() {
    if (!missingDesktopPieces().empty())
        return;
    gtk_init(nullptr, nullptr);
    Gtk::Main::init_gtkmm_internals();
    kv::platform::MainActor::adoptCurrentThread();
    WebKitWebContext* context = webkit_web_context_get_default();
    if (!webkit_web_context_get_sandbox_enabled(context))
        webkit_web_context_set_sandbox_enabled(context, TRUE);
}

// Serves the main loop until done() holds or the time is up; whether done() held.
inline bool serveMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
}

// Runs work on a worker thread while the main loop keeps turning; its result. The loop keeps
// turning past the time-out too (reported as a failure), since the worker reads the bus through it.
template <class F> auto onWorker(F work, std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    auto future = std::async(std::launch::async, std::move(work));
    auto ready = [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    if (!serveMainLoopUntil(ready, timeout)) {
        ADD_FAILURE() << "the worker did not finish in time";
        serveMainLoopUntil(ready, std::chrono::hours(1));
    }
    return future.get();
}

// Loads url into the window's web view; whether it finished loading within 30 s.
inline bool loadPage(kv::app::BrowserWindow& window, const std::string& url) {
    bool finished = false;
    auto onChanged = +[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
        if (event == WEBKIT_LOAD_FINISHED)
            *static_cast<bool*>(flag) = true;
    };
    const gulong handler =
        g_signal_connect(window.webView(), "load-changed", G_CALLBACK(onChanged), &finished);
    window.load(url);
    serveMainLoopUntil([&] { return finished; }, std::chrono::seconds(30));
    g_signal_handler_disconnect(window.webView(), handler);
    return finished;
}

} // namespace kv::test
