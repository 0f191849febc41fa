// The symbol picker in this process: the popover opens on a click, a choice shows at once and is
// reported only after the click handler has returned (also for the symbol already shown), and a
// dismissal reports nothing.

#include "app/ui/ImagePickerView.h"
#include "app/ui/testing/KitTestSession.h"
#include "tests/support/Desktop.h"

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <string>
#include <vector>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

// Starts the kit session only on a complete desktop; each test begins with KV_REQUIRE_DESKTOP for
// the other case.
class ImagePickerViewDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (kv::test::missingDesktopPieces().empty())
            ASSERT_TRUE(testing::startKitSession());
    }
};

// The order matters: the tests pick choices by index into this list, and the picker keeps its
// buttons in the same order.
const std::vector<std::string> kRatings{"star.slash", "star", "star.fill"};

TEST_F(ImagePickerViewDesktopTest, AChoiceShowsAtOnceClosesAndIsReportedAfterTheClick) {
    KV_REQUIRE_DESKTOP();
    struct Case {
        const char* name;
        std::string initial;
        std::size_t chosen;
    };
    // chosen is an index into kRatings: the first case goes from "star" to "star.fill", the second
    // picks "star" again, and the third goes from "star.fill" to "star.slash".
    const Case cases[] = {
        {"another symbol", "star", 2},
        {"the symbol already shown", "star", 1},
        {"the first one", "star.fill", 0},
    };
    for (const auto& c : cases) {
        Gtk::Window window;
        // Declared before the picker, whose callback holds a reference to it, so that it is
        // destroyed later.
        std::vector<std::string> reports;
        ImagePickerView picker({.systemImages = kRatings,
                                .selectedImage = c.initial,
                                .onImageSelect = [&](const std::string& name) { reports.push_back(name); }});
        window.add(picker);
        window.show_all();
        ASSERT_TRUE(testing::serveUntil([&] { return picker.get_mapped(); })) << c.name;
        EXPECT_FALSE(picker.showingPopover()) << c.name;

        picker.clicked();
        ASSERT_TRUE(testing::serveUntil([&] { return picker.showingPopover(); })) << c.name;
        ASSERT_EQ(picker.choices().size(), kRatings.size());

        // clicked() emits the signal directly and returns without a turn of the main loop. The new
        // selection must therefore be visible already, while the queued report can't have run yet.
        picker.choices()[c.chosen]->clicked();
        EXPECT_EQ(picker.selectedImage(), kRatings[c.chosen]) << c.name;
        EXPECT_TRUE(reports.empty()) << c.name << ": reported inside the click handler";
        ASSERT_TRUE(testing::serveUntil([&] { return !reports.empty(); })) << c.name;
        // Comparing with a whole one-element list checks the number of reports as well as the
        // name.
        EXPECT_EQ(reports, std::vector<std::string>{kRatings[c.chosen]}) << c.name;
        EXPECT_TRUE(testing::serveUntil([&] { return !picker.showingPopover(); })) << c.name;
    }
}

TEST_F(ImagePickerViewDesktopTest, DismissingReportsNothingAndAnEmptyListOffersNothing) {
    KV_REQUIRE_DESKTOP();
    struct Case {
        const char* name;
        std::vector<std::string> offered;
    };
    // With nothing offered the popover must still open and close, just without buttons.
    const Case cases[] = {{"ratings", kRatings}, {"nothing offered", {}}};
    for (const auto& c : cases) {
        Gtk::Window window;
        int reports = 0;
        ImagePickerView picker({.systemImages = c.offered,
                                .selectedImage = "star",
                                .onImageSelect = [&](const std::string&) { ++reports; }});
        window.add(picker);
        window.show_all();
        ASSERT_TRUE(testing::serveUntil([&] { return picker.get_mapped(); })) << c.name;
        picker.clicked();
        ASSERT_TRUE(testing::serveUntil([&] { return picker.showingPopover(); })) << c.name;
        EXPECT_EQ(picker.choices().size(), c.offered.size()) << c.name;
        picker.popover().popdown();
        ASSERT_TRUE(testing::serveUntil([&] { return !picker.showingPopover(); })) << c.name;
        // A report would come from an idle callback, so the loop runs a little longer before the
        // count is checked; without this a late report would go unnoticed.
        testing::serveFor(30ms);
        EXPECT_EQ(reports, 0) << c.name;
        EXPECT_EQ(picker.selectedImage(), "star") << c.name;
    }
}

// Needs neither a window nor a callback: the names are set in the constructor. An omitted name
// falls back to the fixed one, and each offered button carries its symbol, so index 2 answers
// "star.fill".
TEST_F(ImagePickerViewDesktopTest, NamedForAssistiveTechnologies) {
    KV_REQUIRE_DESKTOP();
    ImagePickerView unnamed({.systemImages = kRatings, .selectedImage = "star"});
    ImagePickerView rating({.systemImages = kRatings, .selectedImage = "star", .name = "Rating"});
    EXPECT_EQ(accessibleNameOf(unnamed), "Choose symbol");
    EXPECT_EQ(accessibleNameOf(rating), "Rating");
    EXPECT_EQ(accessibleNameOf(*rating.choices()[2]), "star.fill");
}

} // namespace
} // namespace kv::app
