// The memo panel in this process: cards are kept per memo across redraws (an editing card stays
// editing while the list changes), the composing slot follows the panel's state, discarding an
// edit shows the pairs it started from, and a masked value is a password entry to assistive
// technologies.

#include "app/account/views/MemoBrowsing.h"
#include "app/account/views/MemoItemView.h"
#include "app/account/views/MemoKeyValuePairView.h"
#include "app/account/views/MemoView.h"
#include "app/account/views/NewMemoView.h"
#include "app/account/views/testing/WidgetsOfType.h"
#include "app/services/memo/MemoManager.h"
#include "app/ui/fake/ManualTimers.h"
#include "app/ui/testing/KitTestSession.h"
#include "tests/support/Desktop.h"

#include <atk/atk.h>
#include <gtest/gtest.h>
#include <gtkmm/entry.h>
#include <gtkmm/window.h>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

// A tab that shows no page and ignores fill requests, so nothing a card asks of it has an effect
// on these tests.
struct NoTab final : MemoTab {
    std::optional<std::string> currentPageUrl() const override { return std::nullopt; }
    void setContinuousAutoFill(bool) override {}
    void fillFromMatchingMemo() override {}
};

// The panel's own tab reports a page address, which the tests pass on to newMemo, while the tab
// handed out as selected or opened has none. Each call makes a fresh NoTab, so the tests cannot
// tell tabs apart by identity.
struct PanelBrowsing final : MemoBrowsing {
    std::optional<std::string> panelTabUrl() const override { return "https://shop.example/cart"; }
    std::shared_ptr<MemoTab> selectedTab() override { return std::make_shared<NoTab>(); }
    std::shared_ptr<MemoTab> openTab(const std::string&) override { return std::make_shared<NoTab>(); }
};

using testing::widgetsOfType;

// The services struct holds references to the memo list, the browsing and the timers, so it is
// declared after them. The window and the view are pointers because widgets may be built only once
// GTK runs, which SetUp sees to.
class MemoViewDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        KV_REQUIRE_DESKTOP();
        ASSERT_TRUE(testing::startKitSession());
        window = std::make_unique<Gtk::Window>();
        view = std::make_unique<MemoView>(services);
        window->add(*view);
        window->set_default_size(360, 600);
        window->show_all();
        // The panel redraws through a scheduled sync, so the main loop needs a short run before
        // the widgets are looked at. The tests do the same after changing the list or the editing
        // state.
        testing::serveFor(50ms);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp stopped at a failed assertion, and then there
        // is no window. Otherwise the view is detached first, since the fixture owns it and
        // destroys it before the window and the services it refers to.
        if (window)
            window->remove();
        view.reset();
        window.reset();
    }
    // Matches by the memo itself, not by its text, and searches the whole view, so it finds the
    // card in the composing slot as well as the listed ones. Null when no card shows the memo.
    MemoItemView* cardOf(const MemoPtr& memo) {
        for (auto* card : widgetsOfType<MemoItemView>(*view))
            if (card->memo() == memo)
                return card;
        return nullptr;
    }
    // A row that is in the widget tree but hidden, itself or through its direct parent, does not
    // count as shown.
    bool newMemoRowShown() {
        for (auto* row : widgetsOfType<NewMemoView>(*view))
            if (row->is_visible() && row->get_parent()->is_visible())
                return true;
        return false;
    }

    MemoManager memos;
    PanelBrowsing browsing;
    ManualTimers timers;
    MemoViewServices services{memos, browsing, timers};
    std::unique_ptr<Gtk::Window> window; // made once GTK has started
    std::unique_ptr<MemoView> view;
};

TEST_F(MemoViewDesktopTest, AnEditingCardStaysEditingWhileTheListChanges) {
    auto first = Memo::make("first", std::nullopt, {});
    memos.append(first);
    testing::serveFor(30ms);
    auto* card = cardOf(first);
    ASSERT_TRUE(card);
    EXPECT_FALSE(card->isEditing());
    card->edit();
    testing::serveFor(30ms);
    EXPECT_FALSE(newMemoRowShown()) << "editing a listed memo hides the New Memo row";

    // The list grows and the edited memo is announced as changed before the loop runs again, so
    // the redraw has to cope with both at once.
    memos.append(Memo::make("second", std::nullopt, {}));
    memos.announceEdit(*first);
    testing::serveFor(30ms);
    // Comparing pointers is what shows that the card was kept: a rebuilt card would show the same
    // memo at another address.
    EXPECT_EQ(cardOf(first), card) << "the same card";
    EXPECT_TRUE(card->isEditing());

    card->save();
    testing::serveFor(30ms);
    EXPECT_FALSE(card->isEditing());
    EXPECT_TRUE(newMemoRowShown());
}

TEST_F(MemoViewDesktopTest, ComposingThenEditingAListedMemoDropsTheNewOne) {
    auto listed = Memo::make("listed", std::nullopt, {});
    memos.append(listed);
    view->model().newMemo(browsing.panelTabUrl());
    testing::serveFor(30ms);
    // While composing, the model holds the memo and the list does not: the list still has one
    // entry at the end of this test.
    const auto composed = view->model().editingMemo.get();
    ASSERT_TRUE(composed);
    auto* composing = cardOf(composed);
    ASSERT_TRUE(composing);
    EXPECT_TRUE(composing->isEditing()) << "a new memo opens ready to edit";
    EXPECT_FALSE(newMemoRowShown());

    // Editing a listed memo takes the panel's single editing place, so the unsaved memo loses its
    // card and never reaches the list.
    cardOf(listed)->edit();
    testing::serveFor(30ms);
    EXPECT_FALSE(cardOf(composed)) << "the composed memo is dropped";
    EXPECT_EQ(memos.memos.get().size(), 1u);
}

TEST_F(MemoViewDesktopTest, SavingTheComposedMemoListsItAtTheEnd) {
    memos.append(Memo::make("old", std::nullopt, {}));
    view->model().newMemo(browsing.panelTabUrl());
    testing::serveFor(30ms);
    const auto composed = view->model().editingMemo.get();
    cardOf(composed)->save();
    testing::serveFor(30ms);
    ASSERT_EQ(memos.memos.get().size(), 2u);
    EXPECT_EQ(memos.memos.get()[1], composed);
    // Looked up again after the save, because the card now belongs to the list and need not be the
    // one that was in the slot.
    auto* listedCard = cardOf(composed);
    ASSERT_TRUE(listedCard);
    EXPECT_FALSE(listedCard->isEditing());
    EXPECT_TRUE(newMemoRowShown());
}

TEST_F(MemoViewDesktopTest, DiscardShowsThePairsTheEditStartedFrom) {
    auto memo = Memo::make("text", std::nullopt, {},
                           {KeyValuePair::make("user", "ann", KeyValuePair::Masking::plain)});
    memos.append(memo);
    testing::serveFor(30ms);
    auto* card = cardOf(memo);
    card->edit();
    // The pairs are added to the memo directly, not through the card, so the card has to follow
    // the memo: one pair at the start and two added make three rows.
    MemoEditSession::addPair(*memo);
    MemoEditSession::addPair(*memo);
    testing::serveFor(30ms);
    EXPECT_EQ(widgetsOfType<MemoKeyValuePairView>(*card).size(), 3u);
    card->discard();
    testing::serveFor(30ms);
    // Both the rows and the memo's own pairs are counted, as a discard that only redrew the card
    // would leave three pairs in the memo.
    EXPECT_EQ(widgetsOfType<MemoKeyValuePairView>(*card).size(), 1u);
    EXPECT_EQ(memo->keyValuePairs.get().size(), 1u);
}

TEST_F(MemoViewDesktopTest, AMaskedValueIsAPasswordEntryAndFieldsAreLockedOutsideEditing) {
    auto secret = KeyValuePair::make("password", "s3cret", KeyValuePair::Masking::masked);
    auto memo = Memo::make("", std::nullopt, {}, {secret});
    memos.append(memo);
    testing::serveFor(30ms);
    auto entries = widgetsOfType<Gtk::Entry>(*cardOf(memo));
    // One pair gives two entries, the key and then the value. The count is asserted first because
    // the indexes below depend on it.
    ASSERT_EQ(entries.size(), 2u); // key, value
    auto* value = entries[1];
    EXPECT_FALSE(value->get_visibility());
    EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(GTK_WIDGET(value->gobj()))),
              ATK_ROLE_PASSWORD_TEXT);
    EXPECT_FALSE(value->get_editable()) << "not editing: no typing";
    EXPECT_FALSE(entries[0]->get_can_focus());

    // The loop is not run after this change, so the entry has to follow the flag within the call
    // to set, both in what it shows and in its accessible role.
    secret->isMasked.set(false); // the eye, also outside editing
    EXPECT_TRUE(value->get_visibility());
    EXPECT_NE(atk_object_get_role(gtk_widget_get_accessible(GTK_WIDGET(value->gobj()))),
              ATK_ROLE_PASSWORD_TEXT);
}

} // namespace
} // namespace kv::app
