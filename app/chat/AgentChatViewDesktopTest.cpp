/*
 * Drives the conversation panel, and in the last test the input view, inside a real window, with a
 * fake tab and fake message services around a real conversation model. A panel test shows the
 * view, appends items through the model, serves the main loop until the rows are there, and then
 * reads the widgets or what the fake tab recorded. Serving comes before checking because rows,
 * scrolling and sent messages arrive in later turns of the loop. The fixture holds the model, the
 * window and the view, so the tests share nothing with each other through it.
 */
#include "app/chat/AgentChatView.h"
#include "app/chat/CodeBlockHighlighter.h"
#include "app/chat/FeedbackView.h"
#include "app/chat/MainInputView.h"
#include "app/chat/SuggestionListView.h"
#include "app/chat/fake/FakeChatTab.h"
#include "app/conversation/ActionManager.h"
#include "app/conversation/testing/WidgetLookup.h"
#include "app/conversation/views/fake/FakeMessageServices.h"
#include "app/ui/testing/KitTestSession.h"
#include "app/window/SnapshotManager.h"
#include "tests/support/Desktop.h"

#include <gtest/gtest.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using testing::buttonsNamed;
using testing::isShown;

// Starts from fresh() so that items with equal text still have ids of their own and get separate
// rows.
DebugOutputItem message(DebugOutputItemOwner owner, std::string text) {
    auto item = DebugOutputItem::fresh();
    item.owner = owner;
    item.message = std::move(text);
    return item;
}

class AgentChatViewDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        KV_REQUIRE_DESKTOP();
        ASSERT_TRUE(testing::startKitSession());
        fake_.services.highlight = chatCodeHighlighter();
        // Reads signedIn_ at each evaluation, so a test can flip the field and then emit changed.
        notices_.signedIn = [this] { return signedIn_; };
        notices_.hasAccessibilityAccess = [] { return true; };
    }
    // The view goes before the window that contains it. Resetting an empty pointer does nothing,
    // so this also works when show() was not called, or when a test calls it halfway through.
    void TearDown() override {
        view_.reset();
        window_.reset();
    }

    // Serves the loop for a while before returning, because scrolling depends on sizes that exist
    // only once the window has been laid out.
    AgentChatView& show() {
        window_ = std::make_unique<Gtk::Window>();
        view_ = std::make_unique<AgentChatView>(services_, notices_, tab_, manager_);
        window_->add(*view_);
        window_->set_default_size(500, 300);
        window_->show_all();
        testing::serveFor(100ms);
        return *view_;
    }
    // Waits for the model to take in the change. The row may still come later, so tests go on to
    // serve the loop until rowCount() has the expected value.
    void append(DebugOutputItem item) {
        manager_->appendChatItem(std::move(item));
        manager_->waitForChatChanges();
    }
    // The adjustment's largest value is upper minus page size, so the result is 0 at the bottom.
    // With upper 900, page size 300 and value 600 it gives 0; with value 0 it gives 600.
    double distanceFromBottom() {
        auto adjustment = view_->scroller().get_vadjustment();
        return adjustment->get_upper() - adjustment->get_page_size() - adjustment->get_value();
    }

    FakeMessageServices fake_;
    SnapshotManager snapshots_;
    // Built from fake_ and snapshots_, so it must be declared after them. The view keeps
    // references to services_ and notices_, so view_ stays below both and is destroyed before
    // them.
    ChatServices services_{.messages = fake_.services, .snapshots = snapshots_};
    NoticeSources notices_;
    bool signedIn_ = true;
    std::shared_ptr<FakeChatTab> tab_ = std::make_shared<FakeChatTab>();
    std::shared_ptr<ActionManager> manager_ = ActionManager::create();
    std::unique_ptr<Gtk::Window> window_;
    std::unique_ptr<AgentChatView> view_;
};

// Three items are appended but only two rows are awaited, since the hidden one gets none.
TEST_F(AgentChatViewDesktopTest, RowsByIdWithHiddenItemsLeftOutAndTheAgentNotice) {
    auto& view = show();
    auto hidden = message(DebugOutputItemOwner::agent, "secret step");
    hidden.hidden = true;
    append(message(DebugOutputItemOwner::user, "open the pricing page"));
    append(hidden);
    append(message(DebugOutputItemOwner::agent, "Done."));
    ASSERT_TRUE(testing::serveUntil([&] { return view.rows().rowCount() == 2; }));
    EXPECT_EQ(view.noticeCount(), 0u);
    // The count is read with no turn of the loop in between, so the panel has to add and remove
    // this notice within set() itself.
    tab_->running.set(true);
    EXPECT_EQ(view.noticeCount(), 1u);
    tab_->running.set(false);
    EXPECT_EQ(view.noticeCount(), 0u);
    signedIn_ = false;
    // Changing signedIn_ tells nobody; the signal makes the panel evaluate its conditions again.
    notices_.changed.emit();
    EXPECT_EQ(view.noticeCount(), 1u); // signed out under a conversation
}

TEST_F(AgentChatViewDesktopTest, FollowsTheBottomUntilTheUserScrollsThenAgainOnTheUsersMessage) {
    auto& view = show();
    // The lines have to overflow the 300-pixel window, otherwise there is nothing to scroll.
    for (int i = 0; i < 30; ++i)
        append(message(DebugOutputItemOwner::agent, "line " + std::to_string(i)));
    // A list too short to scroll also has distance 0, so a value above 0 is required as well. The
    // distance may be a fraction of a pixel, hence the bound of 1.
    ASSERT_TRUE(testing::serveUntil([&] {
        auto adjustment = view.scroller().get_vadjustment();
        return view.rows().rowCount() == 30 && adjustment->get_value() > 0 && distanceFromBottom() < 1;
    }));
    // Setting the adjustment from code is no wheel or drag, so the view is told of the scrolling
    // first. Otherwise it would still be following, and the next item would pull it back down.
    view.userScrolled();
    view.scroller().get_vadjustment()->set_value(0);
    append(message(DebugOutputItemOwner::agent, "an agent line"));
    // A fixed wait, because the expected outcome is that nothing moves and there is no condition
    // to wait for.
    testing::serveFor(200ms);
    EXPECT_EQ(view.scroller().get_vadjustment()->get_value(), 0);
    append(message(DebugOutputItemOwner::user, "and summarise it"));
    EXPECT_TRUE(testing::serveUntil([&] { return distanceFromBottom() < 1; }));
    EXPECT_TRUE(view.following().isAgentChatAtBottom());
}

TEST_F(AgentChatViewDesktopTest, SuggestionIsSentAsANewMessageAfterTheClick) {
    auto& view = show();
    auto suggestions = DebugOutputItem::fresh();
    // The button carries the text without its list number, and that text is what gets sent.
    suggestions.type = DebugOutputItemType::recommendation("1. Compare the prices\n2. Go");
    suggestions.message = "You could also:";
    append(suggestions);
    ASSERT_TRUE(testing::serveUntil([&] { return view.rows().rowCount() == 1; }));
    auto buttons = buttonsNamed(view, "Compare the prices");
    ASSERT_EQ(buttons.size(), 1u);
    buttons[0]->clicked();
    // The click only queues the message. It must not have been sent before the loop runs again.
    EXPECT_TRUE(tab_->sent.empty());
    ASSERT_TRUE(testing::serveUntil([&] { return !tab_->sent.empty(); }));
    EXPECT_EQ(tab_->sent[0], (FakeChatTab::Sent{"Compare the prices", std::nullopt}));
}

// Follow-up questions show under their heading; with none that can be used ("[]", lines too short),
// neither the heading shows nor does the row take room.
TEST_F(AgentChatViewDesktopTest, FollowUpQuestionsShowTheirHeadingOnlyAboveQuestions) {
    const struct {
        const char* text;
        std::size_t questions;
    } cases[] = {{"1. Compare the prices\n2. Book the cheapest", 2}, {"[]", 0}, {"1. Go\n2. Stop", 0}};
    for (const auto& [text, questions] : cases) {
        SCOPED_TRACE(text);
        // Every case needs an empty conversation, so the previous view and window go before the
        // model is replaced. In the first round there is nothing to destroy yet.
        TearDown();
        manager_ = ActionManager::create();
        auto& view = show();
        auto followUps = DebugOutputItem::fresh();
        followUps.type = DebugOutputItemType::recommendation(text);
        followUps.message = "Follow up questions:";
        append(followUps);
        ASSERT_TRUE(testing::serveUntil([&] { return view.rows().rowCount() == 1; }));
        testing::serveFor(100ms);
        const auto* row = view.rows().rowFor(followUps.id);
        ASSERT_TRUE(row);
        bool heading = false;
        // A heading label may exist and yet be hidden, so both its text and its visibility count.
        for (auto* label : testing::widgetsOfType<Gtk::Label>(view))
            heading = heading || (label->get_text() == followUps.message && isShown(*label));
        EXPECT_EQ(heading, questions > 0);
        std::size_t shown = 0;
        for (auto* list : testing::widgetsOfType<SuggestionListView>(view))
            shown += list->buttons().size();
        EXPECT_EQ(shown, questions);
        if (questions == 0) // the toolkit gives a shown widget one pixel at least
            EXPECT_LE(row->get_allocated_height(), 1) << "the empty row takes room";
    }
}

TEST_F(AgentChatViewDesktopTest, CodeBlocksOfAFinishedReplyAreHighlighted) {
    auto& view = show();
    append(message(DebugOutputItemOwner::agent, "Here:\n\n```swift\nlet page = open(\"pricing\")\n```\n"));
    ASSERT_TRUE(testing::serveUntil([&] { return view.rows().rowCount() == 1; }));
    testing::serveFor(100ms);
    auto views = testing::widgetsOfType<Gtk::TextView>(view);
    ASSERT_FALSE(views.empty());
    auto buffer = views[0]->get_buffer();
    // Lookup gives null when no tag of that name was added to the buffer's table, so this also
    // checks that the highlighter ran.
    auto keyword = buffer->get_tag_table()->lookup("kv-code-keyword-light");
    ASSERT_TRUE(keyword);
    EXPECT_TRUE(buffer->begin().has_tag(keyword)); // "let"
}

TEST_F(AgentChatViewDesktopTest, FeedbackBarRunsTheItemsActions) {
    auto& view = show();
    int yes = 0;
    std::vector<std::string> written;
    auto replay = DebugOutputItem::fresh();
    replay.type = DebugOutputItemType::replayFinish(
        {.likeAction = [&](const DebugOutputItem&) { ++yes; },
         .dislikeAction = [](const DebugOutputItem&) {},
         .feedbackAction = [&](const std::string& text) { written.push_back(text); }});
    append(replay);
    ASSERT_TRUE(testing::serveUntil([&] { return view.rows().rowCount() == 1; }));
    auto bars = testing::widgetsOfType<FeedbackView>(view);
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0]->controls().size(), 3u); // up, down, written feedback
    bars[0]->thumbsUp().clicked();
    // A second click runs the action again; the button does not lock after the first.
    bars[0]->thumbsUp().clicked();
    EXPECT_EQ(yes, 2);
    bars[0]->feedbackButton().clicked();
    bars[0]->feedbackField().set_text("nice");
    bars[0]->feedbackField().activate();
    EXPECT_EQ(written, std::vector<std::string>{"nice"});
    EXPECT_EQ(bars[0]->feedbackButton().get_label(), "Feedback added");
}

TEST_F(AgentChatViewDesktopTest, InputFieldShowsStopWhileRunningAndSendOnceThereIsText) {
    platform::Published<std::optional<SavedAction>> bestMatch;
    FakeSpeechRecognizer speech;
    ManualTimers timers;
    ManualTasks tasks;
    platform::Published<bool> showFullChat{true};
    window_ = std::make_unique<Gtk::Window>();
    // The input view is a local here and not view_, so this test destroys it itself, while the
    // window and the objects it was given still exist.
    auto input = std::make_unique<MainInputView>(
        tab_,
        MainInputFieldServices{
            .bestMatch = bestMatch, .speech = speech, .timers = timers, .post = tasks.poster()},
        fake_.appearance, showFullChat);
    window_->add(*input);
    window_->show_all();
    testing::serveFor(50ms);
    auto& field = input->field();
    EXPECT_TRUE(isShown(*buttonsNamed(field, "Start dictation").at(0)));
    // The button may be missing or merely hidden while the field is empty; both are accepted.
    EXPECT_TRUE(buttonsNamed(field, "Send").empty() || !isShown(*buttonsNamed(field, "Send")[0]));
    field.field().textView().get_buffer()->set_text("open the pricing page");
    testing::serveFor(50ms);
    EXPECT_TRUE(isShown(*buttonsNamed(field, "Send").at(0)));
    // The saved action has the same text as the field, which turns sending into replaying once the
    // field is refreshed.
    bestMatch.set(SavedAction{"1", "open the pricing page"});
    field.refresh();
    EXPECT_TRUE(isShown(*buttonsNamed(field, "Replay the action").at(0)));
    tab_->running.set(true);
    EXPECT_TRUE(isShown(*buttonsNamed(field, "Stop").at(0)));
    EXPECT_TRUE(input->frame().drawsGradient() == false);
    buttonsNamed(field, "Stop")[0]->clicked();
    // Work handed to the poster runs only when drained, so the appended message is checked after
    // this.
    tasks.drain();
    ASSERT_EQ(tab_->appended.size(), 1u);
    EXPECT_EQ(tab_->appended[0].message, "Cancel.");
    input.reset();
}

} // namespace
} // namespace kv::app
