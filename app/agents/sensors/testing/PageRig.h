#pragma once
// A tab of a browser on fakes for the sensor and memory tests: its page is the web area below the
// node that carries the view's token in a fake accessibility tree, and the page tree text is the
// control layer's writer. Main-thread hops are served by offMainPumping, which runs the work on a worker
// while this thread turns the GLib main context.

#include "app/browser/Browser.h"
#include "app/browser/fake/FakeTabWebView.h"
#include "app/control/PageTreeText.h"
#include "app/ui/TimerSource.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"
#include "platform/core/MainActor.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace kv::app::testing {

template <class F> auto offMainPumping(F&& fn) {
    static const bool adopted = [] {
        platform::MainActor::adoptCurrentThread();
        return true;
    }();
    (void)adopted;
    auto result = std::async(std::launch::async, std::forward<F>(fn));
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        g_main_context_iteration(nullptr, FALSE);
    return result.get();
}

inline constexpr const char* pageViewToken = "kv-webview-page";

// One window holding the web view's scroll area with the page's web area inside; `content` is the
// JSON list of the web area's children.
inline std::string pageTree(const std::string& content) {
    return R"({"apps": [{"pid": 1, "root": {"id": "window", "frame": [0, 0, 1000, 800],
      "attributes": {"AXRole": "AXWindow"}, "children": [
      {"id": "scroll", "frame": [100, 50, 800, 600], "attributes": {"AXRole": "AXScrollArea", "AXHelp": "kv-webview-page"},
       "children": [
        {"id": "web", "frame": [100, 50, 800, 600], "attributes": {"AXRole": "AXWebArea", "AXRoleDescription": "group"},
         "children": )" +
           content + R"(}]}]}}]})";
}

struct PageRig {
    // Without content the accessibility bus shows nothing of the page.
    explicit PageRig(const std::string& content = {}) {
        auto environment = world.environment();
        environment->timers = &timers;
        environment->pageTreeText = writePageTreeText;
        if (!content.empty()) {
            auto made = platform::FakeAccessibilityBackend::fromJson(pageTree(content));
            EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
            tree = std::shared_ptr<platform::FakeAccessibilityBackend>(std::move(*made));
            environment->webContentLocator = std::make_shared<WebContentLocator>(tree, 1);
        }
        view->identity = std::make_shared<WebContentIdentity>(pageViewToken);
        browser = Browser::create(environment);
        tab = browser->createTab({.webView = view});
    }

    FakeBrowserWorld world;
    GLibTimers timers;
    std::shared_ptr<platform::FakeAccessibilityBackend> tree;
    std::shared_ptr<FakeTabWebView> view = std::make_shared<FakeTabWebView>();
    std::shared_ptr<Browser> browser;
    std::shared_ptr<BrowserTab> tab;
};

} // namespace kv::app::testing
