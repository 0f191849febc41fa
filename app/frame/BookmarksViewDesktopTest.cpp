// The side panel's saved-action list as widgets in this process: titles cut at 100 characters, the
// badge once an action has been replayed, the code icon only when asked for, a star choice posted
// with "new_rating" and kept in the manager, and the buttons handing over their row's action.

#include "app/frame/BookmarksView.h"
#include "app/ui/testing/KitTestSession.h"
#include "tests/support/Desktop.h"

#include <gtest/gtest.h>
#include <gtkmm/window.h>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

// The desktop check comes before the session starts, and a failed assertion in SetUp keeps the
// test body from running.
class BookmarksViewDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        KV_REQUIRE_DESKTOP();
        ASSERT_TRUE(testing::startKitSession());
    }
};

// The date lies three hours back so that the row's age reads "3 h ago". The code keeps its fence
// and line breaks, which the popover is expected to show unchanged.
SavedAction saved(std::string id, std::string title) {
    SavedAction action;
    action.id = std::move(id);
    action.title = std::move(title);
    action.code = "```javascript\nclick(\"Go\")\n```";
    action.date = std::chrono::system_clock::now() - 3h;
    return action;
}

// Holds a real manager fed from memory and records what the view hands out. Its lambdas capture
// this and the view keeps a reference to manager, so a Panel must stay in place and outlive the
// views made from it; the tests declare it first for that reason.
struct Panel {
    std::vector<SavedAction> stored;
    // The fetch ignores its arguments and answers with a copy of stored, and main-thread work runs
    // on the spot, so the entries are there once loadBookmarks returns.
    BookmarkManager manager{BookmarkServices{
        .fetchSavedActions =
            [this](const std::string&, bool, std::optional<std::string>) {
                return std::expected<std::vector<SavedAction>, RequestError>(stored);
            },
        .now = {},
        .onMainThread = [](const std::function<void()>& work) { work(); },
    }};
    std::vector<std::string> replayed;
    std::vector<std::string> retried;
    std::vector<nlohmann::ordered_json> ratings;
    bool showsCode = false;

    explicit Panel(std::vector<SavedAction> actions) : stored(std::move(actions)) {
        EXPECT_TRUE(manager.loadBookmarks("user-7"));
    }
    // Replays are recorded by id but retries by message, which saved() leaves unset; the test
    // therefore checks the number of retries and not their content.
    BookmarksViewServices services() {
        return {.replay = [this](const SavedAction& a) { replayed.push_back(a.id); },
                .retry = [this](const SavedAction& a) { retried.push_back(a.message); },
                .postRating = [this](nlohmann::ordered_json body) { ratings.push_back(std::move(body)); },
                .showsCode = [this] { return showsCode; }};
    }
};

TEST_F(BookmarksViewDesktop, RowsShowTitlesBadgesAndTheCodeIcon) {
    const std::string hundred(100, 'a');
    auto withCode = saved("code", "Has a system-2 program");
    withCode.system2Code = "click(\"Go\")";
    // The first two titles sit on either side of the limit: 100 characters stay whole, 101 lose
    // the final "b" to " ...".
    Panel panel({saved("exact", hundred), saved("long", hundred + "b"), withCode});
    Gtk::Window window;
    BookmarksView view(panel.manager, panel.services());
    window.add(view);
    window.set_default_size(480, 400);
    window.show_all();
    testing::serveFor(50ms);

    ASSERT_EQ(view.rows().size(), 3u);
    EXPECT_EQ(view.row("exact")->title().get_text(), hundred);
    EXPECT_EQ(view.row("long")->title().get_text(), hundred + " ...");
    EXPECT_EQ(view.row("exact")->age().get_text(), "3 h ago");
    for (auto* row : view.rows()) {
        EXPECT_EQ(row->badge(), nullptr) << "never replayed";
        EXPECT_EQ(row->codeInfo(), nullptr) << "not asked for";
    }

    // The first like gives the row a badge of 1 over 1.
    panel.manager.recordLikedReplay(*panel.manager.action("exact"));
    // The row is looked up again by id, because a changed record gets a new row and a pointer to
    // the old one would dangle.
    ASSERT_NE(view.row("exact")->badge(), nullptr);
    EXPECT_EQ(view.row("exact")->badge()->symbol(), ScoreIndicator(1.0f, 1, 1).symbol());
    EXPECT_EQ(view.row("long")->badge(), nullptr);

    // An internal user who asked for the code sees it on rows built from then on.
    panel.showsCode = true;
    // Rows whose entry is unchanged are reused as they are, so the first view would not gain the
    // icon; a second view builds all its rows with the new answer.
    BookmarksView internal(panel.manager, panel.services());
    ASSERT_NE(internal.row("code")->codeInfo(), nullptr);
    EXPECT_EQ(internal.row("code")->codeInfo()->texts(),
              (std::vector<std::string>{"Sys1 Code", withCode.code, "Sys2 Code", "click(\"Go\")"}));
    EXPECT_EQ(internal.row("exact")->codeInfo()->texts(),
              (std::vector<std::string>{"Sys1 Code", withCode.code}));
    // Detaches the view while it and the window are both alive; being declared later, the view is
    // destroyed first.
    window.remove();
}

TEST_F(BookmarksViewDesktop, AStarChoiceIsPostedAndKept) {
    Panel panel({saved("a", "Click Go"), saved("b", "Book a table")});
    Gtk::Window window;
    BookmarksView view(panel.manager, panel.services());
    window.add(view);
    window.show_all();
    testing::serveFor(50ms);

    auto& stars = view.row("a")->stars();
    stars.clicked();
    ASSERT_TRUE(testing::serveUntil([&] { return stars.showingPopover(); }));
    stars.choices()[2]->clicked(); // "star.fill"
    // The rating reaches the manager from an idle task, so the main loop has to turn. The body was
    // posted before that task was queued, so it is already recorded.
    ASSERT_TRUE(testing::serveUntil([&] { return panel.manager.action("a")->rating == 1; }));
    ASSERT_EQ(panel.ratings.size(), 1u);
    EXPECT_EQ(panel.ratings[0]["new_rating"], 1);
    EXPECT_EQ(panel.ratings[0]["id"], "a");
    // The new rating has replaced the row, so the stars reference taken above must not be used
    // from here on.
    EXPECT_EQ(view.row("a")->stars().selectedImage(), "star.fill");
    EXPECT_EQ(view.row("a")->entry()->action.rating, 1) << "the shown list holds the new rating too";

    view.row("b")->replayButton().clicked();
    view.row("a")->retryButton().clicked();
    EXPECT_TRUE(panel.replayed.empty()) << "not inside the click: the panel switch takes the row away";
    // Both clicks queue idle tasks of equal priority, which GLib runs in the order they were
    // added; once the retry has arrived, the earlier replay has too.
    ASSERT_TRUE(testing::serveUntil([&] { return !panel.retried.empty(); }));
    EXPECT_EQ(panel.replayed, std::vector<std::string>{"b"});
    EXPECT_EQ(panel.retried.size(), 1u);

    panel.manager.matchActions("zzz");
    EXPECT_TRUE(view.rows().empty()) << "nothing matches: an empty list";
    window.remove();
}

} // namespace
} // namespace kv::app
