// The chat list that builds only the rows in view, under a real display: a long following chat
// builds each row once and holds few of them, scrolling away and back builds only what it must,
// the spacers stand for the rows not built, and changed or hidden items reach only their rows.

#include "app/chat/AgentChatView.h"
#include "app/chat/RecyclingRowList.h"
#include "app/chat/fake/FakeChatTab.h"
#include "app/conversation/ActionManager.h"
#include "app/conversation/views/fake/FakeMessageServices.h"
#include "app/ui/testing/KitTestSession.h"
#include "app/window/SnapshotManager.h"
#include "tests/support/Desktop.h"

#include <gtest/gtest.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/window.h>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

class RecyclingRowListDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        KV_REQUIRE_DESKTOP();
        ASSERT_TRUE(testing::startKitSession());
        window_ = std::make_unique<Gtk::Window>();
        view_ = std::make_unique<AgentChatView>(services_, notices_, tab_, manager_);
        window_->add(*view_);
        window_->set_default_size(480, 300);
        window_->show_all();
        testing::serveFor(100ms);
    }
    void TearDown() override {
        view_.reset();
        window_.reset();
    }

    RecyclingRowList& list() { return dynamic_cast<RecyclingRowList&>(view_->rows()); }
    Glib::RefPtr<Gtk::Adjustment> adjustment() { return view_->scroller().get_vadjustment(); }
    double distanceFromBottom() {
        return adjustment()->get_upper() - adjustment()->get_page_size() - adjustment()->get_value();
    }
    void appendMany(int count) {
        for (int i = 0; i < count; ++i) {
            auto item = DebugOutputItem::fresh();
            item.owner = i % 3 == 0 ? DebugOutputItemOwner::user : DebugOutputItemOwner::agent;
            item.message = "Message " + std::to_string(i) + (i % 5 == 0 ? "\n\nwith a second paragraph" : "");
            manager_->appendChatItem(std::move(item));
        }
        manager_->waitForChatChanges();
        view_->refreshItems();
    }
    bool settle(const std::function<bool()>& done) { return testing::serveUntil(done, 10s); }

    FakeMessageServices fake_;
    SnapshotManager snapshots_;
    ChatServices services_{.messages = fake_.services, .snapshots = snapshots_};
    NoticeSources notices_;
    std::shared_ptr<FakeChatTab> tab_ = std::make_shared<FakeChatTab>();
    std::shared_ptr<ActionManager> manager_ = ActionManager::create();
    std::unique_ptr<Gtk::Window> window_;
    std::unique_ptr<AgentChatView> view_;
};

TEST_F(RecyclingRowListDesktopTest, AFollowingChatBuildsEachRowOnceAndHoldsOnlyTheRowsNearTheBottom) {
    for (int round = 0; round < 20; ++round) {
        appendMany(10);
        testing::serveFor(20ms);
    }
    // The last batch may still be on its way to the list on a loaded machine.
    ASSERT_TRUE(settle([&] {
        return list().rowCount() == 200u && distanceFromBottom() < 1 && adjustment()->get_value() > 0;
    }));
    auto& rows = list();
    EXPECT_EQ(rows.rowCount(), 200u);
    EXPECT_LE(rows.rowsBuilt(), 200u) << "no row built twice";
    const auto [first, last] = rows.builtRange();
    EXPECT_EQ(last, 200u) << "anchored to the newest item";
    EXPECT_LT(last - first, 60u) << "only the page and its margin are built";
    EXPECT_EQ(rows.topSpace() > 0, first > 0);
    EXPECT_EQ(rows.bottomSpace(), 0);
    EXPECT_LE(rows.liveRows(), last - first + RecyclingRowListOptions{}.keptOutsideRows);
    EXPECT_EQ(rows.rowFor(manager_->debugOutput().front()->id), nullptr) << "the oldest row is gone";
    EXPECT_NE(rows.rowFor(manager_->debugOutput().back()->id), nullptr);
}

TEST_F(RecyclingRowListDesktopTest, ScrollingAwayBuildsTheRowsInViewAndBackReusesTheKeptOnes) {
    appendMany(150);
    ASSERT_TRUE(settle([&] { return distanceFromBottom() < 1 && adjustment()->get_value() > 0; }));
    auto& rows = list();
    const auto builtAtBottom = rows.rowsBuilt();
    // The rows of the newest items as built at the bottom.
    std::vector<std::pair<std::string, MessageView*>> newest;
    const auto& items = manager_->debugOutput();
    for (std::size_t i = items.size() - 10; i < items.size(); ++i)
        newest.emplace_back(items[i]->id, rows.rowFor(items[i]->id));

    view_->userScrolled();
    adjustment()->set_value(0);
    ASSERT_TRUE(settle([&] { return rows.builtRange().first == 0; }));
    testing::serveFor(50ms);
    EXPECT_EQ(rows.topSpace(), 0);
    EXPECT_GT(rows.bottomSpace(), 0);
    EXPECT_NE(rows.rowFor(manager_->debugOutput().front()->id), nullptr);
    EXPECT_LT(rows.builtRange().second, 100u);
    const auto builtAtTop = rows.rowsBuilt();
    EXPECT_GT(builtAtTop, builtAtBottom);

    // Back at the bottom: the rows there were kept by id and are the same widgets.
    adjustment()->set_value(adjustment()->get_upper() - adjustment()->get_page_size());
    ASSERT_TRUE(settle([&] { return rows.builtRange().second == 150u && distanceFromBottom() < 1; }));
    testing::serveFor(50ms);
    for (const auto& [id, view] : newest) {
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(rows.rowFor(id), view) << id;
    }
    EXPECT_LT(rows.rowsBuilt() - builtAtTop, 10u);
}

TEST_F(RecyclingRowListDesktopTest, ChangedAndHiddenItemsReachOnlyTheirRows) {
    appendMany(80);
    ASSERT_TRUE(settle([&] { return distanceFromBottom() < 1 && adjustment()->get_value() > 0; }));
    auto& rows = list();
    const auto built = rows.rowsBuilt();
    const std::string oldest = manager_->debugOutput().front()->id;
    const std::string newest = manager_->debugOutput().back()->id;
    ASSERT_EQ(rows.rowFor(oldest), nullptr);
    ASSERT_NE(rows.rowFor(newest), nullptr);

    manager_->updateItem(newest, [](DebugOutputItem& item) { item.message = "Changed text"; });
    manager_->updateItem(oldest, [](DebugOutputItem& item) { item.message = "Changed, not shown"; });
    ASSERT_TRUE(settle([&] { return manager_->debugOutput().back()->message == "Changed text"; }));
    view_->refreshItems();
    EXPECT_EQ(rows.rowFor(newest)->item().message, "Changed text");
    EXPECT_EQ(rows.rowFor(oldest), nullptr) << "a row out of view is not built for a change";
    EXPECT_EQ(rows.rowsBuilt(), built);

    manager_->hideItem(newest);
    ASSERT_TRUE(settle([&] { return manager_->debugOutput().back()->hidden; }));
    view_->refreshItems();
    EXPECT_EQ(rows.rowCount(), 79u);
    EXPECT_EQ(rows.rowFor(newest), nullptr);
}

// Rows never measured are first guessed at the average height, which one long answer makes large:
// two short rows after it would seem to fill the page, and the answer, still in view, would leave the
// list for a blank spacer. It stays, and once the short rows are measured (which a range changed in the
// middle of the toolkit's allocation kept from happening) the range fits them.
TEST_F(RecyclingRowListDesktopTest, ARowInViewStaysWhileTheRowsAfterItAreStillGuessed) {
    const auto append = [&](std::string message) {
        auto item = DebugOutputItem::fresh();
        item.owner = DebugOutputItemOwner::agent;
        item.message = std::move(message);
        manager_->appendChatItem(std::move(item));
    };
    std::string longAnswer;
    for (int line = 1; line <= 60; ++line)
        longAnswer += "Line " + std::to_string(line) + " of a long answer\n\n";
    append(longAnswer);
    auto& rows = list();
    ASSERT_TRUE(settle([&] {
        view_->refreshItems();
        return rows.rowCount() == 1u && distanceFromBottom() < 1 && adjustment()->get_value() > 0;
    }));
    MessageView* answer = rows.rowFor(manager_->debugOutput().front()->id);
    ASSERT_NE(answer, nullptr);
    bool leftTheList = false;
    auto watch =
        answer->signal_parent_changed().connect([&](Gtk::Widget*) { leftTheList = !answer->get_parent(); });

    append("A short answer");
    append("Another short answer");
    const auto allocated = [&](std::size_t index) {
        const auto& items = manager_->debugOutput();
        const auto* row = index < items.size() ? rows.rowFor(items[index]->id) : nullptr;
        return row && row->get_allocated_height() > 1;
    };
    const bool measured = settle([&] {
        view_->refreshItems();
        return rows.rowCount() == 3u && allocated(1) && allocated(2);
    });
    watch.disconnect();
    ASSERT_TRUE(measured);
    EXPECT_FALSE(leftTheList);
    EXPECT_TRUE(settle([&] { return distanceFromBottom() < 1 && rows.builtRange().first == 0; }));
    EXPECT_EQ(rows.topSpace(), 0);
}

} // namespace
} // namespace kv::app
