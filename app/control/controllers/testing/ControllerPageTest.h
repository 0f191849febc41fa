#pragma once
// The controllers' desktop tests: a real browser window at the screen's corner showing a loopback
// fixture page, in front and named active by the window manager, with the Linux agent environment
// (made off the main thread: the accessibility connection refuses to start on it), the page's tab
// control, and helpers to run work on a worker or a script in the page while the main loop is served.

#include "app/browser/WebContentLocator.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "app/control/controllers/BrowserTabControl.h"

#include "agent/Services/LinuxEnvironment.h"
#include "platform/core/MainActor.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kv::app {

class ControllerPageTest : public ::testing::Test {
protected:
    // Opens the fixture page at path (under tests/fixtures/pages) in a window of this size; call it
    // through ASSERT_NO_FATAL_FAILURE from SetUp.
    void openPage(const std::string& path, int width, int height) {
        using namespace std::chrono_literals;
        desktop::startBrowserDesktop();
        linux = std::async(std::launch::async, [] { return agent::makeLinuxEnvironment(); }).get();
        ASSERT_TRUE(linux.environment && linux.environment->accessibility) << "no accessibility bus";
        kv::test::StubServer::Options stubOptions;
        stubOptions.staticDir = kv::test::sourceDir() / "tests/fixtures/pages";
        stub = std::make_unique<kv::test::StubServer>(stubOptions);
        window = std::make_unique<desktop::BrowserDesktopWindow>(std::make_shared<WebViewOptions>(), width,
                                                                 height);
        gtk_window_move(GTK_WINDOW(window->window), 0, 0);
        window->environment->webContentLocator =
            std::make_shared<WebContentLocator>(linux.environment->accessibility, ::getpid());
        window->environment->agentEnvironment = linux.environment;
        tab = window->browser->createTab({});
        ASSERT_TRUE(desktop::loadAndWait(*tab, stub->url(path)));
        gtk_window_present(GTK_WINDOW(window->window));
        gtk_widget_grab_focus(view().widget());
        // Input goes only to the window that the window manager names active.
        ASSERT_TRUE(desktop::serveUntil(
            [&] { return gtk_window_is_active(GTK_WINDOW(window->window)) && view().isInActiveWindow(); },
            10s));
        control = std::make_shared<BrowserTabControl>(tab);
    }
    void TearDown() override {
        control.reset();
        tab.reset();
        window.reset();
    }

    KevoltaWebView& view() { return static_cast<KevoltaWebView&>(tab->webView()); }
    // Runs work on a worker while this thread serves the main loop; its result.
    template <class F> auto onWorker(F&& work) {
        using namespace std::chrono_literals;
        auto future = std::async(std::launch::async, [&work] {
            auto result = work();
            platform::MainActor::post([] {}); // wakes the main loop that waits for this answer
            return result;
        });
        desktop::serveUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 90s);
        return future.get();
    }
    // A script body run in the page's own script world (where the page's scripts keep their state)
    // with its arguments, any JSON values; its value, or "<no answer>".
    nlohmann::json evaluate(const std::string& body,
                            const nlohmann::json& arguments = nlohmann::json::object()) {
        std::map<std::string, std::string> texts;
        std::string prologue;
        for (const auto& [name, value] : arguments.items()) {
            texts["json_" + name] = value.dump();
            prologue += "const " + name + " = JSON.parse(json_" + name + ");\n";
        }
        const auto reply = desktop::callInPage(view(), prologue + body, texts, nullptr);
        auto value = nlohmann::json::parse(reply, nullptr, false);
        if (value.is_discarded())
            return reply == "undefined" ? nlohmann::json() : nlohmann::json("<no answer>");
        return value;
    }

    agent::LinuxEnvironment linux;
    std::unique_ptr<kv::test::StubServer> stub;
    std::unique_ptr<desktop::BrowserDesktopWindow> window;
    BrowserTabPtr tab;
    std::shared_ptr<BrowserTabControl> control;
};

} // namespace kv::app
