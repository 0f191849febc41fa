// A chat long enough to scroll, in the browser a new user meets: tasks typed one after another with
// no model set up, each answered by the notice saying what to set up. Once the chat has scrolled to
// its end, assistive technology reads the chat's viewport as showing at its place on screen (a reader
// skips what does not show, and everything inside it), every row that shows, and the controls the last
// message shows while the pointer rests on it, at their places inside the chat's visible area.

#include "app/shell/testing/FreshMachine.h"
#include "app/shell/testing/ProgramMachine.h"
#include "backend/model/ModelSettings.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace kv::test {
namespace {

using namespace std::chrono_literals;

std::string taskNumber(int number) {
    return "Task " + std::to_string(number) + ": type Ada into the name field";
}

// Types the task into the chat's input and sends it with Return (the input is clicked and its focus
// awaited first, as keys typed right after a click can reach the widget that had the focus).
void typeTask(AppDriver& app, const std::string& task) {
    bool sent = false;
    for (int attempt = 0; attempt < 3 && !sent; ++attempt) {
        auto input = shown(app, "AXTextArea", "query");
        sent = input && app.clickToFocus(*input) && app.type(task) && app.press(platform::keysym::Return) &&
               shown(app, "AXStaticText", task, 5s);
    }
    ASSERT_TRUE(sent) << app.describeTree();
}

// The smallest scrolled area on screen that holds the frame: the part of the chat that shows.
std::optional<FoundWidget> scrolledAreaAround(AppDriver& app, const platform::Rect& frame) {
    std::optional<FoundWidget> smallest;
    for (const auto& area : app.findAll("AXScrollArea", "", Presence::onScreen))
        if (area.frame.contains(frame) &&
            (!smallest ||
             area.frame.width() * area.frame.height() < smallest->frame.width() * smallest->frame.height()))
            smallest = area;
    return smallest;
}

TEST(ChatScrollDesktopTest, AScrolledChatsRowsAndHoverControlsReadTheirPlaceOnScreen) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(setAccessibilitySwitch(true));
    StubServer::Options options;
    options.staticDir = sourceDir() / "tests" / "fixtures" / "pages";
    StubServer pages(options);
    FreshMachine machine;
    auto app = machine.start();
    ASSERT_NO_FATAL_FAILURE(signInOnLocalPage(*app));
    ASSERT_NO_FATAL_FAILURE(openAddress(*app, pages.url("/pages/name-form.html")));
    // Enough that the chat scrolls further down than the viewport's own place and height on screen.
    constexpr int tasks = 18;
    for (int number = 1; number <= tasks; ++number)
        ASSERT_NO_FATAL_FAILURE(typeTask(*app, taskNumber(number)));
    // The chat follows its newest row, once the toolkit has placed it (on a busy machine a while
    // after the row shows): the last task's row shows inside the chat's visible area, and the first
    // task's row no longer does. The task's text shows in the tab list too; the chat's row comes after.
    std::optional<FoundWidget> last;
    std::optional<FoundWidget> area;
    const auto scrolled = [&] {
        const auto rows = app->findAll("AXStaticText", taskNumber(tasks), Presence::onScreen);
        last = rows.empty() ? std::nullopt : std::optional(rows.back());
        area = last ? scrolledAreaAround(*app, last->frame) : std::nullopt;
        return area && std::ranges::none_of(
                           app->findAll("AXStaticText", taskNumber(1), Presence::onScreen),
                           [&](const FoundWidget& row) { return row.frame.minX() >= area->frame.minX(); });
    };
    ASSERT_TRUE(eventually(scrolled, 20s, 200ms)) << "the chat did not scroll: its first row still shows\n"
                                                  << app->describeTree();
    const platform::Rect chat = area->frame;

    // The viewport the rows are seen through reads at its place on screen: one that reads as not
    // showing is read at (-2^31, -2^31), and a reader skips it with everything inside.
    std::optional<FoundWidget> viewport;
    for (const auto& child : app->childrenOf(*area))
        if (child.role == "AXGroup")
            viewport = child;
    ASSERT_TRUE(viewport) << app->describeTree();
    EXPECT_TRUE(chat.contains(viewport->frame) && viewport->frame.height() > 0)
        << "the viewport at (" << viewport->frame.minX() << ", " << viewport->frame.minY() << ", "
        << viewport->frame.width() << ", " << viewport->frame.height() << ") is not inside the chat's area";

    // The pointer rests on the row beside the message's bubble.
    auto copy =
        app->hoverUntilShown({last->frame.minX() - 40, last->frame.midY()}, "AXButton", "Copy message", 20s);
    app->screenshot("chat-scrolled-hovered");
    ASSERT_TRUE(copy) << "row at (" << last->frame.minX() << ", " << last->frame.minY() << ")\n"
                      << app->describeTree();
    std::vector<FoundWidget> readable = app->findAll("AXButton", "Copy message", Presence::onScreen);
    ASSERT_FALSE(readable.empty());
    for (int number = 1; number <= tasks; ++number)
        for (const auto& row : app->findAll("AXStaticText", taskNumber(number), Presence::onScreen))
            if (row.frame.minX() >= chat.minX())
                readable.push_back(row);
    for (const auto& widget : readable)
        EXPECT_TRUE(chat.contains(widget.frame))
            << widget.role << " \"" << widget.name << "\" at (" << widget.frame.minX() << ", "
            << widget.frame.minY() << ", " << widget.frame.width() << ", " << widget.frame.height()
            << ") outside the chat's visible area\n"
            << app->describeTree();
}

} // namespace
} // namespace kv::test
