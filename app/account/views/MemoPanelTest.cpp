// The memo panel's state machine, the card's edit session, the ways to a memo's page and the
// relative time of a card.

#include "app/account/views/MemoPageOpener.h"
#include "app/account/views/MemoPanelModel.h"
#include "app/ui/fake/ManualTimers.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using Slot = MemoPanelModel::Slot;

// Gives the memos' texts in list order, so that one comparison checks which memos are listed,
// their order and their text.
std::vector<std::string> contents(const MemoManager& manager) {
    std::vector<std::string> out;
    for (const auto& memo : manager.memos.get())
        out.push_back(memo->content.get());
    return out;
}

// Runs the same composing steps for each way to end them. Discard and delete share dropComposed(),
// just as the composing card's two callbacks do in MemoView.
TEST(MemoPanelModel, ComposingANewMemo) {
    enum class End { save, discard, remove };
    struct Case {
        const char* name;
        End end;
        std::vector<std::string> listAfter;
    };
    const Case cases[] = {
        {"saved: appended at the end", End::save, {"old", "New memo"}},
        {"discarded: dropped", End::discard, {"old"}},
        {"deleted: dropped", End::remove, {"old"}},
    };
    for (const auto& c : cases) {
        MemoManager memos;
        // The memo that is already listed makes the order visible: saving must give "old", "New
        // memo" and not the reverse. Its timestamp is the clock's epoch, as the checks do not look
        // at it.
        memos.append(Memo::make("old", std::nullopt, {}));
        MemoPanelModel panel(memos);
        EXPECT_EQ(panel.slot(), Slot::newMemoRow) << c.name;
        panel.newMemo("https://shop.example/cart");
        // An assertion and not an expectation, because the lines below dereference the pointer.
        ASSERT_TRUE(panel.editingMemo.get());
        // A copy of the pointer, so the composed memo can be inspected apart from the panel's
        // state.
        const auto composed = panel.editingMemo.get();
        EXPECT_EQ(composed->content.get(), "New memo");
        EXPECT_EQ(composed->url(), "https://shop.example/cart");
        EXPECT_TRUE(composed->keyValuePairs.get().empty());
        EXPECT_EQ(panel.slot(), Slot::composing) << c.name;
        EXPECT_EQ(contents(memos), std::vector<std::string>{"old"})
            << c.name << ": not listed while composed";

        if (c.end == End::save)
            panel.saveComposed();
        else
            panel.dropComposed();
        EXPECT_EQ(contents(memos), c.listAfter) << c.name;
        // Both ways clear editingMemo, so the row for a new memo is back whether or not the list
        // has grown.
        EXPECT_EQ(panel.slot(), Slot::newMemoRow) << c.name;
    }
}

TEST(MemoPanelModel, ANewMemoOfATabWithoutAddressHasNone) {
    MemoManager memos;
    MemoPanelModel panel(memos);
    panel.newMemo(std::nullopt);
    EXPECT_FALSE(panel.editingMemo.get()->url());
}

TEST(MemoPanelModel, EditingAListedMemoHidesTheNewMemoRowUntilSavedOrDiscarded) {
    MemoManager memos;
    auto first = Memo::make("first", std::nullopt, {});
    auto second = Memo::make("second", std::nullopt, {});
    memos.append(first);
    memos.append(second);
    MemoPanelModel panel(memos);
    int announcements = 0;
    // Connected after both memos were appended, so the appends are not counted. The one
    // announcement expected below comes from finishEditing(); changing the memo's content alone
    // must not announce the list.
    memos.memos.changed().connect([&](const Memos&) { ++announcements; });

    panel.edit(first);
    EXPECT_EQ(panel.slot(), Slot::none);
    first->content.set("first, edited");
    panel.finishEditing(*first);
    EXPECT_EQ(panel.slot(), Slot::newMemoRow);
    EXPECT_EQ(contents(memos), (std::vector<std::string>{"first, edited", "second"}));
    EXPECT_EQ(announcements, 1) << "the list redraws";

    // The second round checks that finishing an edit does not put a removed memo back: the list
    // stays at one entry both after remove() and after finishEditing().
    panel.edit(second);
    panel.remove(*second); // deleted while edited: gone, the editing state stays
    EXPECT_EQ(contents(memos), std::vector<std::string>{"first, edited"});
    panel.finishEditing(*second); // no longer listed: nothing more
    EXPECT_EQ(contents(memos), std::vector<std::string>{"first, edited"});
}

// The composed memo is held by editingMemo and is not in the list, so replacing it there is enough
// to drop it. The final list shows that it was not saved on the way.
TEST(MemoPanelModel, EditWhileComposingDropsTheNewMemo) {
    MemoManager memos;
    auto listed = Memo::make("listed", std::nullopt, {});
    memos.append(listed);
    MemoPanelModel panel(memos);
    panel.newMemo("https://a.example/");
    panel.edit(listed);
    // Compares pointers: the panel must hold the listed memo itself and not a copy with the same
    // text.
    EXPECT_EQ(panel.editingMemo.get(), listed);
    EXPECT_EQ(panel.slot(), Slot::none);
    panel.finishEditing(*listed);
    EXPECT_EQ(contents(memos), std::vector<std::string>{"listed"});
}

TEST(MemoEditSession, DiscardDropsAddedPairsAndKeepsEditsOfOldPairs) {
    auto kept = KeyValuePair::make("user", "ann", KeyValuePair::Masking::plain);
    auto secret = KeyValuePair::make("password", "s3cret", KeyValuePair::Masking::masked);
    auto memo = Memo::make("text", "https://a.example/", {}, {kept, secret});
    MemoEditSession session;
    // Has to come before the changes below, since the session can go back just to what it recorded
    // here.
    session.begin(*memo);

    memo->content.set("changed text");
    MemoEditSession::addPair(*memo);
    MemoEditSession::addPair(*memo);
    // Two pairs from the start plus two added make 4. The assertion also guards the access to
    // index 2 that follows.
    ASSERT_EQ(memo->keyValuePairs.get().size(), 4u);
    // Index 2 is the first added pair, after "user" and "password". The reference points into the
    // memo's current list, so it is used before discard() replaces that list.
    const auto& added = memo->keyValuePairs.get()[2];
    EXPECT_EQ(added->key.get(), "key");
    EXPECT_EQ(added->value.get(), "value");
    EXPECT_FALSE(added->isMasked.get());
    EXPECT_FALSE(added->webPasswordsFormField());
    // These two changes go into pair objects that the session also holds, unlike the added pairs,
    // which it has not recorded.
    kept->value.set("bob");
    secret->isMasked.set(false);

    session.discard(*memo);
    EXPECT_EQ(memo->content.get(), "text");
    // The lists hold pointers, so equality means the same two objects in the same order. That does
    // not cover their values, which the next lines check.
    EXPECT_EQ(memo->keyValuePairs.get(), (KeyValuePairs{kept, secret}));
    EXPECT_EQ(kept->value.get(), "bob") << "the same pair objects: their edits stay";
    EXPECT_FALSE(secret->isMasked.get());
}

// A tab that records what the opener does with it.
struct FakeTab final : MemoTab {
    // Left unset, it stands for a tab that shows no address.
    std::optional<std::string> address;
    bool continuous = false;
    int fills = 0;
    std::optional<std::string> currentPageUrl() const override { return address; }
    void setContinuousAutoFill(bool on) override { continuous = on; }
    void fillFromMatchingMemo() override { ++fills; }
};

// Opening a tab here selects it and shows its address at once. openAndFill() relies on that
// address right after openTab(), when it looks for a memo that matches the page.
struct FakeBrowsing final : MemoBrowsing {
    std::shared_ptr<FakeTab> selected = std::make_shared<FakeTab>();
    std::vector<std::shared_ptr<FakeTab>> opened;
    std::optional<std::string> panelTabUrl() const override { return selected->address; }
    std::shared_ptr<MemoTab> selectedTab() override { return selected; }
    std::shared_ptr<MemoTab> openTab(const std::string& url) override {
        auto tab = std::make_shared<FakeTab>();
        tab->address = url;
        opened.push_back(tab);
        selected = tab;
        return tab;
    }
};

TEST(MemoPageOpener, OpeningTheMemosPage) {
    struct Case {
        const char* name;
        std::optional<std::string> selectedUrl;
        std::optional<std::string> memoUrl;
        std::size_t opened;
    };
    const Case cases[] = {
        {"already shown", "https://a.example/login", "https://a.example/login", 0},
        {"other page of the host", "https://a.example/", "https://a.example/login", 1},
        {"selected tab without address", std::nullopt, "https://a.example/login", 1},
        {"memo without address", "https://a.example/", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        FakeBrowsing browsing;
        browsing.selected->address = c.selectedUrl;
        MemoManager memos;
        ManualTimers timers;
        MemoPageOpener opener(browsing, memos, timers);
        opener.openPage(*Memo::make("", c.memoUrl, {}));
        // Stops the test on a wrong count, so that opened[0] is not read from an empty list.
        ASSERT_EQ(browsing.opened.size(), c.opened) << c.name;
        if (c.opened)
            EXPECT_EQ(browsing.opened[0]->address, c.memoUrl) << c.name;
    }
}

// Separates the two effects of filling. In the third case the ports 8002 and 8001 make different
// origins, so no memo is found and no fill runs, yet continuous filling is on because it is
// switched on before the lookup.
TEST(MemoPageOpener, OpenAndFillTargetsTheTabShowingThePage) {
    struct Case {
        const char* name;
        std::optional<std::string> selectedUrl;
        std::optional<std::string> memoUrl;
        std::vector<std::optional<std::string>> listedUrls;
        bool newTab;
        bool continuous;
        int fills;
    };
    const Case cases[] = {
        {"selected tab shows the page",
         "http://127.0.0.1:8001/login.html",
         "http://127.0.0.1:8001/login.html",
         {"http://127.0.0.1:8001/login.html"},
         false,
         true,
         1},
        {"a new tab for another page",
         "https://b.example/",
         "http://127.0.0.1:8001/login.html",
         {"http://127.0.0.1:8001/login.html"},
         true,
         true,
         1},
        {"no listed memo for the origin: no fill",
         "http://127.0.0.1:8002/login.html",
         "http://127.0.0.1:8002/login.html",
         {"http://127.0.0.1:8001/login.html"},
         false,
         true,
         0},
        {"memo without address: nothing", "https://b.example/", std::nullopt, {}, false, false, 0},
    };
    for (const auto& c : cases) {
        FakeBrowsing browsing;
        browsing.selected->address = c.selectedUrl;
        // Opening a tab replaces selected, so the first tab is kept here for the cases that expect
        // no new one.
        auto originallySelected = browsing.selected;
        MemoManager memos;
        for (const auto& url : c.listedUrls)
            memos.append(Memo::make("", url, {}));
        ManualTimers timers;
        MemoPageOpener opener(browsing, memos, timers);
        // The memo is a temporary that is gone after this statement. The delayed fill still works,
        // because its callback holds the tab and not the memo.
        opener.openAndFill(*Memo::make("", c.memoUrl, {}));
        EXPECT_EQ(browsing.opened.size(), c.newTab ? 1u : 0u) << c.name;
        const auto target = c.newTab ? browsing.opened[0] : originallySelected;
        EXPECT_EQ(target->continuous, c.continuous) << c.name;
        // Checks both sides of fillDelay: after 99 ms nothing has run, and one more millisecond
        // reaches the 100 ms.
        timers.advance(99ms);
        EXPECT_EQ(target->fills, 0) << c.name << ": the fill waits 0.1 s";
        timers.advance(1ms);
        EXPECT_EQ(target->fills, c.fills) << c.name;
    }
}

} // namespace
} // namespace kv::app
