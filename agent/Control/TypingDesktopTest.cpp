// Typing on the real desktop into a widget that draws its own contents: the fixtures' key canvas
// takes the focus and keys but offers no text interface, as a spreadsheet grid drawn on one canvas.

#include "agent/Control/ElementMotion.h"
#include "agent/Control/Mouse.h"
#include "agent/Control/Typing.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Kevolax/GetElements.h"
#include "agent/Perception/Grounding/ControlGrounding.h"
#include "agent/Services/testing/FrontFixture.h"
#include "tests/fixtures/FixtureTexts.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace kv::agent {
namespace {

namespace texts = kv::fixture::texts;
using kv::test::eventually;
using kv::test::FixtureApp;

// Runs each test against the one fixture program named by the parameter. SetUp leaves that
// program's window in front, because typed keys go to whatever holds the focus on the desktop.
class TypingDesktopTest : public ::testing::TestWithParam<FixtureApp> {
protected:
    void SetUp() override {
        // Returning here leaves fixture null, so a test body has to call KV_REQUIRE_DESKTOP()
        // before it touches the fixture.
        if (!kv::test::missingDesktopPieces().empty())
            return;
        if (!std::filesystem::exists(kv::test::fixtureProgram(GetParam())))
            FAIL() << "fixture " << kv::test::toString(GetParam()) << " not built";
        ASSERT_TRUE(testing::linuxEnvironmentReadyForTest());
        fixture = kv::test::FixtureProcess::startFixture(GetParam());
        const unsigned long window = fixture->waitForWindow(texts::windowTitle);
        ASSERT_NE(window, 0u);
        // Activation is asked for again on every poll and its result is ignored. What counts is
        // the state read back: the front application must have the fixture's pid, and the focused
        // window its title, so another program's window with the same title does not pass.
        ASSERT_TRUE(eventually([&] {
            (void)testing::linuxTestEnvironment().desktop->activateWindow(window);
            auto front = workspace(testing::linuxTestEnvironment())->frontmostApplication();
            auto focused = Kevolax::getFrontmostAppWindow(testing::linuxTestEnvironment());
            return front && front->pid == fixture->pid() && focused && focused->title() == texts::windowTitle;
        }));
    }
    std::unique_ptr<kv::test::FixtureProcess> fixture;
};

TEST_P(TypingDesktopTest, TypesKeysIntoAFocusedCanvasWithoutText) {
    KV_REQUIRE_DESKTOP();
    Kevolax::GetElementsArguments args;
    args.elementRoles = {Role::group};
    args.elemOverallDescription = texts::keyCanvas;
    auto found = Kevolax::getElementArray(testing::linuxTestEnvironment(), args);
    ASSERT_FALSE(found.empty());
    UIElement canvas = found.front();
    ASSERT_EQ(clickElem(canvas, false, ClickType::left, ElementPosition::center)->result(),
              OutcomeType::success);
    // The focus follows the click asynchronously. Waiting until the focused element equals the
    // canvas keeps a late focus from looking like a typing failure below.
    ASSERT_TRUE(eventually([&] {
        auto focused = controlGrounding(testing::linuxTestEnvironment())
                           ->getFocusedUIElement(testing::linuxTestEnvironment());
        return focused && *focused == canvas;
    })) << "the canvas never took the focus";

    // The delay is 20 ms in nanoseconds. The canvas offers no value to read back, so success here
    // does not prove that the keys arrived; the event awaited below, sent by the fixture itself,
    // does.
    auto outcome = typeKeyboard(testing::linuxTestEnvironment(), "Hi 2", false, 20000000);
    EXPECT_EQ(outcome->result(), OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    // The capital, the space and the digit must all arrive in order, as the whole text is
    // compared.
    EXPECT_TRUE(fixture->waitForEvent({{"event", "canvas"}, {"widget", texts::keyCanvas}, {"text", "Hi 2"}}));
    // A value cannot be written into it.
    EXPECT_EQ(setTextValueOnce(testing::linuxTestEnvironment(), "x", 0, false)->result(),
              OutcomeType::failure);
}

INSTANTIATE_TEST_SUITE_P(Gtk3, TypingDesktopTest, ::testing::Values(FixtureApp::gtk3),
                         [](const auto& info) { return std::string(kv::test::toString(info.param)); });
INSTANTIATE_TEST_SUITE_P(Gtk4, TypingDesktopTest, ::testing::Values(FixtureApp::gtk4),
                         [](const auto& info) { return std::string(kv::test::toString(info.param)); });

} // namespace
} // namespace kv::agent
