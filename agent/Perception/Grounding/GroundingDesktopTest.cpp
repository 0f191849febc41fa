// Element grounding against the GTK 3 fixture through the real accessibility bus, screen capture
// and text recognition: the golden descriptions of its widgets (catches drift in the role and
// attribute mapping), concepts by label, by placeholder, a duplicated label told apart by a
// location prior, a label that exists only in pixels, and the shortest unique description of named
// controls grounded back.

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Kevolax/TreeWalks.h"
#include "agent/Perception/Grounding/ConceptGrounding.h"
#include "agent/Perception/Grounding/ElementDescription.h"
#include "agent/Perception/Grounding/ElementGroundingServices.h"
#include "agent/Perception/Grounding/GroundingDevices.h"
#include "agent/Perception/Grounding/TextRecognitionSearch.h"
#include "agent/Services/testing/FrontFixture.h"
#include "tests/fixtures/FixtureTexts.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/Golden.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;
namespace texts = kv::fixture::texts;

using kv::test::eventually;

class GroundingDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kv::test::missingDesktopPieces().empty())
            return;                                           // the test body reports it
        ASSERT_TRUE(testing::linuxEnvironmentReadyForTest()); // grounding and the desktop devices
        unsigned long window = 0;
        fixture = testing::startFixtureInFront(window);
        ASSERT_TRUE(fixture);
    }

    std::optional<std::vector<UIElement>> ground(const std::string& conceptText,
                                                 ConceptLocationPrior prior = ConceptLocationPrior::none,
                                                 bool withOCR = false) {
        return getElementsForConcept(testing::linuxTestEnvironment(), conceptText, {}, std::nullopt,
                                     {.prior = prior, .withOCR = withOCR});
    }

    std::unique_ptr<kv::test::FixtureProcess> fixture;
};

TEST_F(GroundingDesktopTest, GoldenDescriptionsThroughAtspi) {
    KV_REQUIRE_DESKTOP();
    auto window = Kevolax::getFocusedWindowElement(testing::linuxTestEnvironment());
    ASSERT_TRUE(window);
    // The widgets with fixed texts (no status, list rows or late label, whose texts change).
    const std::vector<std::string> known = {texts::pressMe,       texts::typeHere,      texts::searchFruit,
                                            texts::upperCase,     texts::password,      texts::checkBox,
                                            texts::slider,        texts::showAlert,     texts::signIn,
                                            texts::coveredButton, texts::duplicateLabel};
    std::set<std::string> lines;
    std::vector<UIElement> all;
    collectDescendants(*window, 0, all);
    for (const auto& e : all) {
        const std::string element = computeElementDescription(e);
        for (const auto& text : known)
            if (element.find(text) != std::string::npos) {
                lines.insert("element: " + element + "\noverall: " + computeOverallDescription(e) + "\n");
                break;
            }
    }
    std::string actual;
    for (const auto& l : lines)
        actual += l;
    kv::test::expectGolden("grounding/gtk3-descriptions.txt", actual);
}

TEST_F(GroundingDesktopTest, PressMeButtonByLabelAndRoleWord) {
    KV_REQUIRE_DESKTOP();
    auto found = ground("Press Me button");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().role(), "AXButton");
    EXPECT_EQ(found->front().title(), texts::pressMe);
    ASSERT_TRUE(found->front().performAction(Action::press));
    EXPECT_TRUE(fixture->waitForEvent({{"event", "label"}, {"text", "Pressed 1 times"}}));
}

TEST_F(GroundingDesktopTest, EntryByPlaceholder) {
    KV_REQUIRE_DESKTOP();
    auto found = ground(texts::typeHere);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().role(), "AXTextField");
    // A password field is found by its label and never shows its value.
    auto secure = ground(std::string(texts::password) + " text field");
    ASSERT_TRUE(secure && !secure->empty());
    EXPECT_EQ(secure->front().subrole(), "AXSecureTextField");
}

TEST_F(GroundingDesktopTest, DuplicatedLabelToldApartByThePrior) {
    KV_REQUIRE_DESKTOP();
    auto top = ground(texts::duplicateLabel, ConceptLocationPrior::top);
    auto bottom = ground(texts::duplicateLabel, ConceptLocationPrior::bottom);
    ASSERT_TRUE(top && top->size() == 1);
    ASSERT_TRUE(bottom && bottom->size() == 1);
    ASSERT_TRUE(top->front().frame() && bottom->front().frame());
    EXPECT_LT(top->front().frame()->midY(), bottom->front().frame()->midY());
    EXPECT_FALSE(top->front() == bottom->front());
}

TEST_F(GroundingDesktopTest, TextThatExistsOnlyInPixels) {
    KV_REQUIRE_DESKTOP();
    if (!testing::linuxTestEnvironment().textRecognizer)
        FAIL() << "no text recognizer";
    EXPECT_EQ(ground(texts::pixelOnlyText), std::nullopt) << "the text is not in the accessibility tree";
    auto frame = getElementFrameByOCR(testing::linuxTestEnvironment(), texts::pixelOnlyText);
    ASSERT_TRUE(frame) << "the recognised-text search did not read the drawn text";
    // The drawing area (a group without text) holds the recognised line.
    auto found = ground(std::string(texts::pixelOnlyText) + " group", ConceptLocationPrior::none, true);
    ASSERT_TRUE(found && found->size() == 1);
    auto area = found->front().frame();
    ASSERT_TRUE(area);
    // The recognised line (which may run on into neighbouring text) crosses the drawing area.
    EXPECT_TRUE(area->intersects(*frame)) << platform::toString(*area) << " / " << platform::toString(*frame);
    EXPECT_TRUE(area->minY() <= frame->midY() && frame->midY() <= area->maxY())
        << platform::toString(*area) << " / " << platform::toString(*frame);
}

// The closed Tools menu holds items named like the visible buttons "Export" and "Apply" and like the
// menu-bar item "Window". GTK 3 keeps them in the tree with a 1x1 placeholder frame far off screen:
// they are never the element found, nor an anchor that a relation can be measured from.
TEST_F(GroundingDesktopTest, ClosedMenuItemsAreNeverChosen) {
    KV_REQUIRE_DESKTOP();
    auto window = Kevolax::getFocusedWindowElement(testing::linuxTestEnvironment());
    ASSERT_TRUE(window);
    auto windowFrame = window->frame();
    ASSERT_TRUE(windowFrame);
    for (const char* label : {texts::exportButton, texts::applyButton}) {
        auto found = ground(label);
        ASSERT_TRUE(found && found->size() == 1) << label;
        EXPECT_EQ(found->front().role(), "AXButton") << label;
        auto frame = found->front().frame();
        ASSERT_TRUE(frame) << label;
        EXPECT_TRUE(windowFrame->contains(frame->center())) << label << " " << platform::toString(*frame);
    }
    // The closed menu's "Window" item has the shorter description; the menu-bar item is the one laid out.
    for (const char* label : {texts::toolsMenu, texts::windowMenu}) {
        auto menu = ground(label);
        ASSERT_TRUE(menu && menu->size() == 1) << label;
        EXPECT_EQ(menu->front().role(), "AXMenuBarItem") << label;
        auto frame = menu->front().frame();
        ASSERT_TRUE(frame) << label;
        EXPECT_TRUE(windowFrame->contains(frame->center())) << label << " " << platform::toString(*frame);
    }

    const SpatialRelationMap rightOf = spatialRelationsByType("right,closest");
    auto exportButton = ground(texts::exportButton);
    ASSERT_TRUE(exportButton && !exportButton->empty());
    auto right =
        getElementsForConcept(testing::linuxTestEnvironment(), "button", rightOf, exportButton->front());
    ASSERT_TRUE(right && right->size() == 1);
    EXPECT_EQ(right->front().title(), texts::applyButton);

    std::vector<UIElement> all;
    collectDescendants(*window, 0, all);
    auto item = std::find_if(all.begin(), all.end(), [](const UIElement& e) {
        return e.role() == "AXMenuItem" && e.title() == texts::exportButton;
    });
    ASSERT_NE(item, all.end()) << "the closed menu's Export item";
    EXPECT_EQ(getElementsForConcept(testing::linuxTestEnvironment(), "button", rightOf, *item), std::nullopt)
        << "a relation to an anchor that is not laid out holds for nothing";
}

// "Show Modal" opens the modal dialog "Confirm" over the main window. With the pointer on the main
// window's "Apply" (nearer, and with the shorter description), "Apply" is still the dialog's: the
// window behind a modal dialog takes no clicks.
TEST_F(GroundingDesktopTest, TheModalDialogsButtonWinsOverTheWindowBehind) {
    KV_REQUIRE_DESKTOP();
    auto mainApply = ground(texts::applyButton);
    auto showModal = ground(texts::showModal);
    ASSERT_TRUE(mainApply && mainApply->size() == 1 && showModal && showModal->size() == 1);
    auto mainFrame = mainApply->front().frame();
    ASSERT_TRUE(mainFrame);
    ASSERT_TRUE(showModal->front().performAction(Action::press));
    ASSERT_TRUE(fixture->waitForEvent({{"event", "dialog"}, {"widget", texts::modalWidget}}));
    ASSERT_TRUE(eventually([] {
        auto focused = Kevolax::getFocusedWindowElement(testing::linuxTestEnvironment());
        return focused && focused->title() == texts::modalWidget;
    }));
    auto dialog = Kevolax::getFocusedWindowElement(testing::linuxTestEnvironment());
    ASSERT_TRUE(dialog);
    auto dialogFrame = dialog->frame();
    ASSERT_TRUE(dialogFrame);
    ASSERT_FALSE(dialogFrame->intersects(*mainFrame)) << "the main window's Apply should stay uncovered";
    ASSERT_TRUE(testing::linuxTestEnvironment().input->moveTo(mainFrame->center()));

    auto found = ground(texts::applyButton);
    ASSERT_TRUE(found && found->size() == 1);
    auto frame = found->front().frame();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(dialogFrame->contains(frame->center()))
        << platform::toString(*frame) << " lies outside the dialog " << platform::toString(*dialogFrame);
    auto window = found->front().elementAttribute(Attribute::window);
    ASSERT_TRUE(window && *window);
    EXPECT_EQ((*window)->title(), texts::modalWidget);
}

} // namespace
} // namespace kv::agent
