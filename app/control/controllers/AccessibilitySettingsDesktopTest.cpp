// Opening the accessibility settings on a real session bus: the bus launcher's IsEnabled turns
// true and the help page is handed to the opener.

#include "app/control/controllers/AccessibilitySettings.h"

#include "tests/support/Desktop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

// Runs gdbus against the accessibility bus launcher; its standard output, or absent on failure.
std::optional<std::string> a11yBus(std::vector<std::string> args) {
    std::vector<std::string> argv = {"gdbus",        "call",          "--session",    "--dest",
                                     "org.a11y.Bus", "--object-path", "/org/a11y/bus"};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers borrow the strings' own buffers, so they are collected once argv has its
    // final size; growing it afterwards could move the strings.
    std::vector<char*> raw;
    for (auto& a : argv)
        raw.push_back(a.data());
    // The spawn call finds the end of the arguments by this null.
    raw.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    const bool ran = g_spawn_sync(nullptr, raw.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                                  nullptr, &status, nullptr);
    std::string text = out ? out : "";
    g_free(out);
    // Both a program that could not be started and one that exited with an error count as failure.
    if (!ran || !g_spawn_check_wait_status(status, nullptr))
        return std::nullopt;
    return text;
}

// Absent when the call failed, so callers can tell an unanswered question from a false.
std::optional<bool> accessibilityEnabled() {
    auto out = a11yBus({"--method", "org.freedesktop.DBus.Properties.Get", "org.a11y.Status", "IsEnabled"});
    if (!out)
        return std::nullopt;
    return out->find("true") != std::string::npos;
}

TEST(AccessibilitySettingsDesktop, EnablesAccessibilityAndOpensTheHelpPage) {
    KV_REQUIRE_DESKTOP();
    // Starting from false makes the later true a change to wait for.
    ASSERT_TRUE(a11yBus(
        {"--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled", "<false>"}));
    ASSERT_EQ(accessibilityEnabled(), false);

    std::vector<std::string> opened;
    AccessibilitySettingsOptions options;
    options.openUri = [&](const std::string& uri) { opened.push_back(uri); };
    openAccessibilitySettings(options);

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The bus replies are dispatched by this main context, so it has to be iterated while polling;
    // when nothing was ready the loop sleeps 5 ms. An absent answer also differs from true and is
    // asked again until the deadline.
    while (accessibilityEnabled() != true && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE) || (g_usleep(5000), true);
    EXPECT_EQ(accessibilityEnabled(), true);
    EXPECT_EQ(opened, std::vector<std::string>{"help:gnome-help/a11y"});
}

} // namespace
} // namespace kv::app
