// The query engine against the GTK 3 fixture through the real accessibility bus: the general query,
// the model texts of the fixture window (with a password typed into its secure field), the front
// application queries, and the region filter.

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/EngagementFilters.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Kevolax/GetElements.h"
#include "agent/Kevolax/SubtreeText.h"
#include "agent/Kevolax/TreeWalks.h"
#include "agent/Services/testing/FrontFixture.h"
#include "tests/fixtures/FixtureTexts.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
namespace texts = kv::fixture::texts;

using kv::test::eventually;

// Holds one fixture process per test: gtest builds a new object for each TEST_F, so counts kept by
// the fixture, such as presses, start afresh. The process handle belongs to the test object and
// goes away with it.
class KevolaxDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Returning here leaves the fixture pointer null, so a test body has to run
        // KV_REQUIRE_DESKTOP before it touches the fixture.
        if (!kv::test::missingDesktopPieces().empty())
            return; // the test body reports it
        // A fatal failure in SetUp makes gtest skip the test body, so the bodies may rely on the
        // environment and the fixture without checking them again.
        ASSERT_TRUE(testing::linuxEnvironmentReadyForTest());
        unsigned long window = 0;
        fixture = testing::startFixtureInFront(window);
        ASSERT_TRUE(fixture);
    }

    std::unique_ptr<kv::test::FixtureProcess> fixture;
};

TEST_F(KevolaxDesktopTest, GetElementsFindsExactlyThePressMeButton) {
    KV_REQUIRE_DESKTOP();
    Kevolax::GetElementsArguments args;
    args.elementRoles = {Role::button};
    args.elemOverallDescription = "press me";
    // No root is set, so the query starts from the front window, which is why SetUp has to bring
    // the fixture to the front first. The description is lower case while the button's title is
    // the fixture's own text.
    auto found = Kevolax::getElementArray(testing::linuxTestEnvironment(), args);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].role(), "AXButton");
    EXPECT_EQ(found[0].title(), texts::pressMe);
    // It is the fixture's real button: pressing it changes the status label.
    ASSERT_TRUE(found[0].performAction(Action::press));
    // The event comes from the fixture process itself, so it confirms the press independently of
    // what the accessibility bus reports. The count is 1 because this process was started for this
    // test alone.
    EXPECT_TRUE(fixture->waitForEvent({{"event", "label"}, {"text", "Pressed 1 times"}}));
}

TEST_F(KevolaxDesktopTest, WindowTextsNameTheWidgetsAndNeverThePassword) {
    KV_REQUIRE_DESKTOP();
    const std::string secret = "kv-secret-4711";
    std::optional<UIElement> password;
    // The role query returns plain entries as well as the secure one, and only the subrole tells
    // them apart.
    for (const auto& field : Kevolax::getAllElementsByRole(testing::linuxTestEnvironment(), Role::textField))
        if (field.subrole() == "AXSecureTextField")
            password = field;
    ASSERT_TRUE(password) << "no secure text field in the fixture window";
    ASSERT_TRUE(password->setAttribute(Attribute::value, AxValue(secret)));
    // Wait until the fixture confirms the text. Without this, the checks that the secret is
    // missing could pass simply because it had not arrived yet.
    ASSERT_TRUE(fixture->waitForEvent({{"event", "text"}, {"widget", texts::password}, {"text", secret}}))
        << "the password never reached the field";
    // The field holds the secret now, yet reading its value gives nothing.
    EXPECT_FALSE(password->value());

    auto window = Kevolax::getFrontmostAppWindow(testing::linuxTestEnvironment());
    ASSERT_TRUE(window);
    // The tag walk fills these three: it numbers elements upwards from nextID and records a box
    // for each number.
    long long nextID = 0;
    std::map<long long, BoundingBox> boxes;
    std::string focused;
    const std::string tags = subtreeWithClickableID(*window, nextID, boxes, focused, true, 0);
    std::string flat;
    flatTreeDescription(*window, 0, 30, false, flat);
    const std::string flatFull = subtreeDescription(*window, SubtreeDescriptionFormat::flatFull);

    // The flat tree shows role descriptions, values and descriptions only, so buttons appear there
    // without their titles.
    const std::vector<const char*> controls = {texts::pressMe, texts::checkBox, texts::showAlert,
                                               texts::signIn, texts::typeHere};
    const std::vector<const char*> flatLines = {"<secure text field>", texts::statusInitial, texts::pdfGroup,
                                                "<slider>30.0 Volume</slider>", "Row 200"};
    // The members are references, so the strings and lists above must outlive the table.
    struct Case {
        const char* name;
        const std::string& text;
        const std::vector<const char*>& shown;
    };
    const Case cases[] = {
        {"numbered tags", tags, controls}, {"flat tree", flat, flatLines}, {"flatFull", flatFull, controls}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* widget : c.shown)
            EXPECT_THAT(c.text, HasSubstr(widget));
        // Searched in each of the three texts, since each is produced by its own call and could
        // leak the password separately.
        EXPECT_THAT(c.text, Not(HasSubstr(secret)));
    }
    EXPECT_GT(nextID, 5); // the buttons, entries, check box and slider are numbered
    // Numbering began at 0, so the final nextID is also the count of numbers handed out, and one
    // box is expected for each.
    EXPECT_EQ(boxes.size(), size_t(nextID));
}

TEST_F(KevolaxDesktopTest, FrontApplicationQueriesNameTheFixture) {
    KV_REQUIRE_DESKTOP();
    auto front = workspace(testing::linuxTestEnvironment())->frontmostApplication();
    // Both are checked at once because the name is dereferenced further down.
    ASSERT_TRUE(front && front->localizedName);
    // The fixture is no browser: its name, no address.
    EXPECT_EQ(Kevolax::getCurrentAppAndURL(testing::linuxTestEnvironment()),
              (Kevolax::CurrentAppAndURL{front->localizedName, std::nullopt}));
    auto names = Kevolax::getCurrentApplications(testing::linuxTestEnvironment());
    EXPECT_NE(std::find(names.begin(), names.end(), *front->localizedName), names.end());
    // The identifier is optional. Where there is one, looking it up must lead back to the process
    // this test started.
    if (front->bundleIdentifier) {
        auto byId = runningApplication(testing::linuxTestEnvironment(), *front->bundleIdentifier);
        ASSERT_TRUE(byId);
        EXPECT_EQ(byId->pid, fixture->pid());
    }

    auto window = Kevolax::getFrontmostAppWindow(testing::linuxTestEnvironment());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title(), texts::windowTitle);
    // The element's pid comes as a result that may carry an error, so the expected pid is wrapped
    // to compare like with like.
    EXPECT_EQ(window->pid(), AxResult<pid_t>(fixture->pid()));

    // The notebook's first tab is the selected one.
    auto tabs = Kevolax::getSelectedTabs(testing::linuxTestEnvironment());
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(tabs[0].title(), texts::tabs[0]);

    const int64_t shallow = countVisibleElementsInFocusedWindow(testing::linuxTestEnvironment(), 1, false);
    // Only the order 1 < shallow < all is checked, so the test does not depend on the exact number
    // of widgets.
    const int64_t all = countVisibleElementsInFocusedWindow(testing::linuxTestEnvironment(), 0, true);
    EXPECT_GT(shallow, 1);
    EXPECT_GT(all, shallow);
}

TEST_F(KevolaxDesktopTest, VisibleElementsStayInsideTheWindow) {
    KV_REQUIRE_DESKTOP();
    auto window = Kevolax::getFrontmostAppWindow(testing::linuxTestEnvironment());
    ASSERT_TRUE(window);
    auto frame = window->frame();
    ASSERT_TRUE(frame);
    auto visible = Kevolax::getAllVisibleElements(*window);
    ASSERT_FALSE(visible.empty());
    // The walk lists the window itself first, ahead of its contents.
    EXPECT_EQ(visible.front(), *window);
    bool pressMe = false;
    for (const auto& e : visible) {
        auto f = e.frame();
        ASSERT_TRUE(f);
        // Only the centre has to lie inside the window, so an element that sticks out over an edge
        // still passes.
        EXPECT_TRUE(frame->contains(f->center())) << e.textForm();
        // Remembers whether the button was seen. Otherwise a walk that returned nothing but the
        // window would pass the containment check.
        pressMe = pressMe || (e.role() == "AXButton" && e.title() == texts::pressMe);
    }
    EXPECT_TRUE(pressMe);
    // The last rows of the 200-row list lie below the window, so the region walk leaves them out.
    for (const auto& e : visible)
        EXPECT_NE(e.value().value_or("") + e.title().value_or(""), "Row 200");
}

} // namespace
} // namespace kv::agent
