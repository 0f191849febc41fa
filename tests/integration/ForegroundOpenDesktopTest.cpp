// Open of a native application on the real desktop, GTK 3 and GTK 4 fixtures launched by their
// desktop entries: the load wait ends once the window's element count holds still, well before the
// 5 s fallback, and the time Open took is printed for comparison.

#include "ForegroundDesktop.h"

#include "agent/ActionSpace/Foreground/ForegroundPrimitiveActions.h"
#include "agent/ActionSpace/Foreground/ForegroundSupport.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "tests/support/Desktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace kv::agent {
namespace {

using kv::test::FixtureApp;

// The launcher name of each fixture's desktop entry.
const char* entryName(FixtureApp app) {
    return app == FixtureApp::gtk3 ? "Fixture App" : "Fixture Four";
}

class ForegroundOpenDesktopTest : public ::testing::TestWithParam<FixtureApp> {
protected:
    void SetUp() override {
        if (!kv::test::missingDesktopPieces().empty())
            return;
        if (!std::filesystem::exists(kv::test::fixtureProgram(GetParam())))
            FAIL() << "fixture " << kv::test::toString(GetParam()) << " not built";
        // Before GIO first reads the folders (each test runs in a process of its own).
        setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        std::filesystem::create_directories(home.path() / "data/applications");
        std::ofstream(home.path() / "data/applications/kv-fixture-four.desktop")
            << "[Desktop Entry]\nType=Application\nName=" << entryName(FixtureApp::gtk4)
            << "\nExec=" << kv::test::fixtureProgram(FixtureApp::gtk4).string() << "\n";
        kv::test::exposeFixtureDesktopEntry();
        setenv("KV_FIXTURE_LOG", log.c_str(), 1);
        ASSERT_TRUE(testing::linuxEnvironmentReadyForTest());
        kv::test::desktopAgent().isCancelling = false;
        set = ForegroundPrimitiveActions::create(
            ForegroundPrimitiveActions::PerceptionMode::fast, nullptr, AgentType::Orvane,
            {.environment = testing::linuxEnvironmentForTest().environment});
    }
    void TearDown() override {
        kv::test::stopLoggedFixtures(log);
        kv::test::desktopAgent().isCancelling = false;
    }

    kv::test::TempDir home;
    std::filesystem::path log = home.path() / "opened.jsonl";
    std::shared_ptr<ForegroundPrimitiveActions> set;
};

TEST_P(ForegroundOpenDesktopTest, OpenReturnsOnceTheWindowHoldsStillNotAtTheFallback) {
    KV_REQUIRE_DESKTOP();
    auto open = set->getPrimitiveAction("Open");
    ASSERT_TRUE(open);
    const uint64_t postsBefore = StateReadyCenter::posts();
    const auto start = std::chrono::steady_clock::now();
    const auto value = (*open)({{"app", Value(entryName(GetParam()))}});
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const OutcomePtr* outcome = value ? value->get<OutcomePtr>() : nullptr;
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ((*outcome)->result(), OutcomeType::success) << ::testing::PrintToString((*outcome)->messages());
    std::printf("Open of the %s fixture took %lld ms\n", kv::test::toString(GetParam()),
                static_cast<long long>(took.count()));
    RecordProperty("open_ms", std::to_string(took.count()));
    ASSERT_TRUE(kv::test::logHas(log, {{"event", "ready"}}));
    // The fallback posts a stand-in load notification; the window's own stillness must come first.
    EXPECT_EQ(StateReadyCenter::posts(), postsBefore) << "Open waited for the load fallback";
    auto front = workspace(testing::linuxTestEnvironment())->frontmostApplication();
    ASSERT_TRUE(front);
    int readyPid = 0;
    for (const auto& event : kv::test::logEvents(log))
        if (event.value("event", "") == "ready")
            readyPid = event.value("pid", 0);
    EXPECT_EQ(front->pid, readyPid);
}

INSTANTIATE_TEST_SUITE_P(Gtk3, ForegroundOpenDesktopTest, ::testing::Values(FixtureApp::gtk3),
                         [](const auto& info) { return std::string(kv::test::toString(info.param)); });
INSTANTIATE_TEST_SUITE_P(Gtk4, ForegroundOpenDesktopTest, ::testing::Values(FixtureApp::gtk4),
                         [](const auto& info) { return std::string(kv::test::toString(info.param)); });

} // namespace
} // namespace kv::agent
