/*
 * Runs the front-application checks and the opening of applications and addresses against a fake
 * desktop and a fake clock. A test sets which applications are installed, running or in front,
 * calls the code, then reads back the outcome and what the desktop recorded as opened or launched.
 * Where the code has to wait, a hook on the clock's sleep changes the desktop in the middle of the
 * call, so an application can come to the front without a second thread. No environment is shared
 * between tests, so the recorded launches, addresses and sleeps start out empty.
 */
#include "agent/Control/OpenApp.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Perception/BrowserChecks.h"
#include "agent/element/testing/FakeEnvironment.h"
#include "llm/Log.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;
using platform::AppInfo;
using platform::RunningApp;

// Scheme, port and path are all dropped: the second address loses its port 8080 along with its
// path. An address without a scheme still gives its host, and an empty one gives an empty domain.
TEST(BrowserChecks, Domains) {
    struct Case {
        std::string url, domain;
    } cases[] = {{"https://example.test/a/b", "example.test"},
                 {"http://127.0.0.1:8080/login.html", "127.0.0.1"},
                 {"example.test/path", "example.test"},
                 {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(getDomain(c.url), c.domain) << c.url;
}

// Chrome is the fallback, both when no default browser is set and for an identifier such as that
// of Firefox.
TEST(BrowserChecks, DefaultBrowserType) {
    struct Case {
        std::optional<std::string> id;
        BrowserType type;
    } cases[] = {{std::nullopt, BrowserType::chrome},
                 {"google-chrome.desktop", BrowserType::chrome},
                 {"com.apple.Safari", BrowserType::safari},
                 {"company.thebrowser.Browser", BrowserType::arc},
                 {"firefox-esr.desktop", BrowserType::chrome}};
    for (const auto& c : cases) {
        testing::FakeEnvironment devices;
        if (c.id)
            devices.desktop->setDefaultBrowser(AppInfo{*c.id, "Browser", "browser"});
        EXPECT_EQ(getDefaultBrowser(*devices), c.type) << c.id.value_or("<none>");
    }
    EXPECT_EQ(toName(BrowserType::unknown), "Google Chrome");
}

// The check tries three times; the waits before the tries (1, 2 and 4 times the base) are deadlines
// that end as soon as the expected application is in front.
TEST(BrowserChecks, FrontApplicationCheckTriesThreeTimesWithDoublingDeadlines) {
    // The base is 500 ms, so the deadlines fall 500, 1500 and 3500 ms after the start. A switch at
    // 600 ms lies in the second wait and one at 2000 ms in the third, which gives 2 and 3 tries.
    // `waited` runs up to the switch, not up to the deadline.
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> inFrontAfter; // none: never
        bool passes;
        std::chrono::milliseconds waited;
        int tries;
    } cases[] = {
        {"already in front: the first look passes without a wait", 0ms, true, 0ms, 1},
        {"in front 100 ms after the start: the first wait ends then", 100ms, true, 100ms, 1},
        {"in front after the first deadline: the second wait ends then", 600ms, true, 600ms, 2},
        {"in front after the second deadline", 2000ms, true, 2000ms, 3},
        {"never in front: every deadline is served in full", std::nullopt, false, 3500ms, 3},
    };
    for (const auto& c : cases) {
        testing::FakeEnvironment devices;
        const RunningApp editor{1, "Text Editor", "editor", true, false};
        const RunningApp calculator{2, "Calculator", "calculator", true, false};
        // Only the 0 ms case starts with the calculator in front. An absent time compares unequal
        // to 0 ms, so the "never" case starts with the editor too.
        devices.desktop->setApps({c.inFrontAfter == 0ms ? calculator : editor});
        const auto start = devices.clock->now();
        // Elapsed time is read from the clock the check sleeps on, so the switch comes at a chosen
        // point of the simulated wait, whatever the real time.
        devices.clock->setOnSleep([&] {
            if (c.inFrontAfter && devices.clock->now() - start >= *c.inFrontAfter)
                devices.desktop->setApps({calculator});
        });
        llm::ScopedLogCapture log;
        // The last argument is the base wait in nanoseconds: 500000000 is 500 ms. With an empty
        // address the front application alone decides.
        EXPECT_EQ(checkAppAndURL(*devices, "Calculator", "", 500000000), c.passes) << c.name;
        std::chrono::milliseconds waited{};
        // The switch times are multiples of 25 ms, so steps of that length can add up to them
        // exactly; a check that slept through to its deadline would fail both expectations.
        for (auto sleep : devices.sleepsMs()) {
            EXPECT_LE(sleep, 25ms) << c.name << ": the front application is looked at while waiting";
            waited += sleep;
        }
        EXPECT_EQ(waited, c.waited) << c.name;
        // The two log lines together pin the number of tries: for 2 tries, iteration 2 must be
        // logged and iteration 3 must not.
        EXPECT_TRUE(log.contains("checkAppAndURL iteration: " + std::to_string(c.tries))) << c.name;
        EXPECT_FALSE(log.contains("checkAppAndURL iteration: " + std::to_string(c.tries + 1))) << c.name;
    }
    // Containment either way: "System Preferences" stands for the settings application.
    testing::FakeEnvironment devices;
    devices.desktop->setApps({RunningApp{2, "System Settings", "settings", true, false}});
    EXPECT_TRUE(checkAppAndURL(*devices, "System Preferences", "", 1000));
    EXPECT_FALSE(
        checkAppAndURL(*devices, "Firefox", "https://x.test", 1000)); // address check of an unknown browser
}

TEST(BrowserChecks, CancelledTokenEndsTheCheck) {
    testing::FakeEnvironment devices;
    platform::CancellationSource source;
    source.cancel();
    EXPECT_FALSE(checkAppAndURL(*devices, "x", "", 1000, source.token()));
}

// This browser's identifier maps to the Chrome type in the table above, so comparing the front
// application with the type's name would miss it. The match has to use the name the default
// browser itself reports.
TEST(BrowserChecks, CurrentAppIsTheDefaultBrowserByItsOwnName) {
    testing::FakeEnvironment devices;
    devices.desktop->setDefaultBrowser(AppInfo{"firefox-esr.desktop", "Firefox ESR", "firefox-esr"});
    devices.desktop->setApps({RunningApp{5, "Firefox ESR", "firefox-esr", true, false}});
    EXPECT_TRUE(currentAppIsBrowser(*devices));
    devices.desktop->setApps({RunningApp{6, "Editor", "editor", true, false}});
    EXPECT_FALSE(currentAppIsBrowser(*devices));
}

TEST(OpenApp, RunningApplicationByNearestName) {
    testing::FakeEnvironment devices;
    devices.desktop->setApps({RunningApp{1, "Mailspring", "mailspring", false, false},
                              RunningApp{2, "Mail", "mail", false, false},
                              RunningApp{3, "Mailbox", "", false, false}});
    // "Mailspring" and "Mailbox" begin with the same letters, but "Mail" differs only in case and
    // wins. It is second in the list, so taking the first match would fail here.
    EXPECT_EQ(getMostLikelyRunningApplication(*devices, "mail")->pid, 2);
    // A name close to nothing gives an empty result, not the least distant application.
    EXPECT_FALSE(getMostLikelyRunningApplication(*devices, "calc"));
}

TEST(OpenApp, OnlyWebAddressesAreOpened) {
    testing::FakeEnvironment devices;
    devices.desktop->setDefaultBrowser(AppInfo{"browser.desktop", "Browser", "browser"});
    devices.desktop->setApps({RunningApp{1, "Editor", "editor", true, false}});
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "x-custom:thing", "not a url"})
        EXPECT_EQ(openURLInBrowser(*devices, url).kind, OpenAppOutcome::Kind::failure) << url;
    // One environment serves all four addresses, so this covers each refusal: a failure must be
    // reported before anything reaches the desktop.
    EXPECT_TRUE(devices.desktop->openedUrls().empty());
}

TEST(OpenApp, AddressOpensInTheRunningBrowserAndReturnsIt) {
    testing::FakeEnvironment devices;
    devices.desktop->setDefaultBrowser(AppInfo{"browser.desktop", "Browser", "browser"});
    devices.desktop->setApps(
        {RunningApp{1, "Editor", "editor", true, false}, RunningApp{2, "Browser", "browser", false, false}});
    devices.desktop->setWindows({{10, 1, "Editor", {}}, {20, 2, "Browser", {}}});
    // The editor stays in front until the code first sleeps; only then does the browser come
    // forward, as it would some time after being handed an address.
    devices.clock->setOnSleep([&] { (void)devices.desktop->activate(2); });
    auto outcome = openURLInBrowser(*devices, "http://127.0.0.1:8080/");
    // An assertion, not an expectation: `outcome.app` is dereferenced next and must hold a value.
    ASSERT_EQ(outcome.kind, OpenAppOutcome::Kind::success);
    EXPECT_EQ(outcome.app->pid, 2); // the browser, not the application that was in front
    EXPECT_EQ(devices.desktop->openedUrls(), (std::vector<std::string>{"http://127.0.0.1:8080/"}));
}

TEST(OpenApp, ApplicationWithoutAReadableTreeNeedsARestart) {
    testing::FakeEnvironment devices;
    // The test keeps its own shared pointer to the backend, because it changes an attribute after
    // the environment has started using it.
    auto fake = std::shared_ptr<platform::FakeAccessibilityBackend>(
        std::move(*platform::FakeAccessibilityBackend::fromJson(
            R"({"apps": [{"pid": 3, "root": {"id": "app", "attributes": {"AXRole": "AXApplication"}}}]})")));
    devices->accessibility = fake;
    devices.desktop->setApps({RunningApp{3, "Calculator", "calc", false, false}});
    devices.desktop->setWindows({{30, 3, "Calculator", {}}});
    EXPECT_EQ(openApp(*devices, "calculator").kind, OpenAppOutcome::Kind::needRestartForAX);
    EXPECT_TRUE(devices.desktop->launches().empty()); // the launch strategies were not tried
    // The role description is the only thing that changes between the two calls, so its absence is
    // what made the tree count as unreadable.
    fake->set("app", "AXRoleDescription", platform::AxValue("group"));
    auto opened = openApp(*devices, "calculator");
    ASSERT_EQ(opened.kind, OpenAppOutcome::Kind::success);
    EXPECT_EQ(opened.app->pid, 3);
}

TEST(OpenApp, LaunchesAnInstalledEntryByNamePrefix) {
    testing::FakeEnvironment devices;
    devices.desktop->setInstalled({AppInfo{"google-chrome.desktop", "Google Chrome", "chrome"},
                                   AppInfo{"kv-fixture.desktop", "Fixture App", "kv-fixture"}});
    // The match starts at the beginning of the name: "Chrome" stands inside "Google Chrome" but
    // does not begin it. "fixture" below does begin "Fixture App", ignoring case.
    EXPECT_EQ(launchApp(*devices, "Chrome").kind, OpenAppOutcome::Kind::failure);
    EXPECT_TRUE(devices.desktop->launches().empty());
    // The application appears only at the first sleep, so the launch succeeds by waiting for it to
    // come up.
    devices.clock->setOnSleep([&] {
        devices.desktop->setApps({RunningApp{9, "Fixture App", "kv-fixture", true, false}});
    });
    auto outcome = launchApp(*devices, "fixture");
    ASSERT_EQ(outcome.kind, OpenAppOutcome::Kind::success);
    // The desktop is given the entry's identifier, not the name that was asked for.
    EXPECT_EQ(devices.desktop->launches(), (std::vector<std::string>{"kv-fixture.desktop"}));
}

TEST(OpenApp, AnApplicationThatCannotStartSaysWhy) {
    // A reason is passed on only from an entry that fits the requested name: "calc" begins
    // "Calculator", so its reason follows "Could not launch Calculator: ". "Notes" has a reason
    // too, but it must not leak into this outcome.
    struct Case {
        const char* name;
        std::vector<platform::UnlaunchableApp> unlaunchable;
        std::string reason;
    } cases[] = {
        {"its program is not on PATH",
         {{AppInfo{"calc.desktop", "Calculator", "kv-calc"}, "its program \"kv-calc\" is not found on PATH"}},
         "Could not launch Calculator: its program \"kv-calc\" is not found on PATH"},
        {"another name gives no reason", {{AppInfo{"notes.desktop", "Notes", "notes"}, "gone"}}, ""},
        {"nothing of that name", {}, ""},
    };
    for (const auto& c : cases) {
        testing::FakeEnvironment devices;
        devices.desktop->setInstalled({AppInfo{"kv-fixture.desktop", "Fixture App", "kv-fixture"}});
        devices.desktop->setUnlaunchable(c.unlaunchable);
        OpenAppOutcome outcome = openApp(*devices, "calc");
        EXPECT_EQ(outcome.kind, OpenAppOutcome::Kind::failure) << c.name;
        EXPECT_EQ(outcome.reason, c.reason) << c.name;
        EXPECT_TRUE(devices.desktop->launches().empty()) << c.name;
        EXPECT_TRUE(devices.clock->sleeps().empty()) << c.name; // nothing started, nothing to wait for
    }
}

} // namespace
} // namespace kv::agent
