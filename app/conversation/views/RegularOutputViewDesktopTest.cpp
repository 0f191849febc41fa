// The message row body in a window of this process, with fake services: bubble and alignment,
// the width cap, hover bar contents, copying and its 3-second states, links and playback.

#include "app/conversation/testing/WidgetLookup.h"
#include "app/conversation/testing/WindowScreenshot.h"
#include "app/conversation/views/RegularOutputView.h"
#include "app/conversation/views/fake/FakeMessageServices.h"
#include "app/ui/testing/KitTestSession.h"
#include "platform/settings/Settings.h"
#include "tests/support/Desktop.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using testing::buttonsNamed;
using Owner = DebugOutputItemOwner;
using Kind = DebugOutputItemKind;

// Starts from a fresh item, so the tests name just the fields they are about. Streaming is
// switched on separately by the tests that need it.
DebugOutputItem itemOf(Owner owner, Kind kind, std::string message) {
    auto item = DebugOutputItem::fresh();
    item.owner = owner;
    item.type = DebugOutputItemType::of(kind);
    item.message = std::move(message);
    return item;
}

class RegularOutputViewDesktopTest : public ::testing::Test {
protected:
    // Each test gets its own settings file in a temporary folder, so a flag set by one test can't
    // reach the next. The services keep a plain pointer to the settings, which therefore have to
    // outlive the view.
    void SetUp() override {
        if (kv::test::missingDesktopPieces().empty())
            ASSERT_TRUE(testing::startKitSession());
        settings_ = std::make_unique<platform::Settings>(dir_ / "settings.json");
        fake_.services.settings = settings_.get();
    }
    // The view lets go of the fake timers, signals and settings here, while they all still exist.
    void TearDown() override {
        view_.reset();
        window_.reset();
    }

    // Replaces the view of the last call, so a reference from an earlier call must not be used
    // again. The default width of 500 makes the cap of four fifths come to 400 pixels, which
    // several tests count on.
    RegularOutputView& show(DebugOutputItem item, std::optional<Feedback> feedback = std::nullopt,
                            std::optional<std::string> code = std::nullopt, int width = 500) {
        view_.reset();
        window_ = std::make_unique<Gtk::Window>();
        view_ = std::make_unique<RegularOutputView>(fake_.services, std::move(item), std::move(feedback),
                                                    std::move(code));
        window_->add(*view_);
        window_->set_default_size(width, 200);
        window_->show_all();
        testing::serveFor(100ms);
        return *view_;
    }

    // Members are destroyed from the bottom up: the view and window first, then the fakes, then
    // the settings they point to, and the folder with the settings file last.
    kv::test::TempDir dir_;
    std::unique_ptr<platform::Settings> settings_;
    FakeMessageServices fake_;
    std::unique_ptr<Gtk::Window> window_;
    std::unique_ptr<RegularOutputView> view_;
};

// Has no place to break inside, so two of them joined by a space test that the cap also holds for
// words wider than the row.
const std::string longText(300, 'w');

TEST_F(RegularOutputViewDesktopTest, BubbleAlignmentAndWidthCapByOwnerAndKind) {
    KV_REQUIRE_DESKTOP();
    struct Case {
        Owner owner;
        Kind kind;
        bool bubble;
        bool trailing;
    };
    const Case cases[] = {
        {Owner::agent, Kind::regular, false, false},
        {Owner::agent, Kind::error, false, false},
        {Owner::user, Kind::regular, true, true},
        {Owner::user, Kind::error, true, true},
    };
    for (const auto& c : cases)
        for (const std::string& text : {std::string("short"), longText + " " + longText}) {
            auto& view = show(itemOf(c.owner, c.kind, text));
            const auto name = std::string(toString(c.owner)) + "/" + std::string(toString(c.kind)) + "/" +
                              std::to_string(text.size());
            EXPECT_EQ(view.bubble().style().drawn, c.bubble) << name;
            EXPECT_EQ(view.bubble().style(), bubbleStyle(c.owner, c.kind, Appearance::light)) << name;
            const int rowWidth = view.get_allocated_width();
            const int bodyWidth = view.bubble().get_allocated_width();
            int x = 0, y = 0;
            ASSERT_TRUE(view.bubble().translate_coordinates(view, 0, 0, x, y)) << name;
            // In a 500 pixel row this allows 500 * 4 / 5 = 400 pixels. The next check puts the
            // user's body flush with the trailing edge and the agent's at 0, for short and long
            // text alike.
            EXPECT_LE(bodyWidth, rowWidth * 4 / 5) << name;
            EXPECT_EQ(x, c.trailing ? rowWidth - bodyWidth : 0) << name;
        }
}

TEST_F(RegularOutputViewDesktopTest, HoverBarHoldsTheControlsTheRulesAllow) {
    KV_REQUIRE_DESKTOP();
    struct Case {
        const char* name;
        Owner owner;
        bool voice;
        bool internal;
        bool setting;
        bool feedback;
        bool playback;
        bool feedbackControl;
    };
    // The fourth case has an internal user and an item feedback but the setting off, and so gets
    // no feedback control. In the last case everything is on, yet a user's own message gets
    // nothing beyond copy.
    const Case cases[] = {
        {"agent, plain user", Owner::agent, false, false, false, false, false, false},
        {"agent, voice on", Owner::agent, true, false, false, false, true, false},
        {"agent, internal with feedback", Owner::agent, false, true, true, true, false, true},
        {"agent, internal, setting off", Owner::agent, true, true, false, true, true, false},
        {"user, everything on", Owner::user, true, true, true, true, false, false},
    };
    for (const auto& c : cases) {
        fake_.voice.enabled.set(c.voice);
        // The address decides whether the fake services report an internal user, so it has to be
        // set before the view works out its controls.
        fake_.email = c.internal ? "staff@team.example" : "someone@else.example";
        settings_->set("enableKnowledgeFeedback", c.setting);
        auto& view = show(itemOf(c.owner, Kind::regular, "hello"),
                          c.feedback ? std::optional<Feedback>(Feedback{}) : std::nullopt);
        // The lookup also finds hidden buttons, so at(0) succeeds here and isShown gives the
        // answer.
        EXPECT_FALSE(testing::isShown(*buttonsNamed(view, "Copy message").at(0)))
            << c.name << ": nothing before hovering";
        view.setHovered(true);
        // A button that can't be found counts as hidden, which keeps the helper usable for both
        // expected results.
        auto visible = [&](const char* name) {
            auto found = buttonsNamed(view, name);
            return !found.empty() && testing::isShown(*found[0]);
        };
        EXPECT_TRUE(visible("Copy message")) << c.name;
        EXPECT_EQ(visible("Read aloud"), c.playback) << c.name;
        EXPECT_EQ(visible("Add Feedback"), c.feedbackControl) << c.name;
    }
}

TEST_F(RegularOutputViewDesktopTest, TheHoverBarFadesInBesideTheMessageInsideTheRowAndFadesOut) {
    KV_REQUIRE_DESKTOP();
    // The agent's bar ends 38 pixels past its frame, 400 + 38 = 438, and 8 below the text. The
    // user's frame already ends at 500, so that bar moves down only, by 36, which takes it clear
    // of the bubble.
    struct Case {
        Owner owner;
        int barRight;  // the bar's right edge in a 500-pixel row
        int belowText; // the bar's bottom below the text's bottom
    };
    // The agent's frame ends at four fifths of the row (400), the user's at the row's edge.
    const Case cases[] = {{Owner::agent, 438, 8}, {Owner::user, 500, 36}};
    for (const auto& c : cases) {
        const auto name = std::string(toString(c.owner));
        auto& view =
            show(itemOf(c.owner, Kind::regular, "a message\nof two lines"), std::nullopt, std::nullopt, 500);
        ASSERT_EQ(view.get_allocated_width(), 500) << name;
        view.setHovered(true);
        // The fade runs on the fake timers, not on real time, so four steps stop it part of the
        // way however slow the machine is. Layout does need the real main loop, hence the serveFor
        // below.
        fake_.timers.advance(OpacityFade::step * 4);
        EXPECT_GT(view.hoverBarOpacity(), 0.0) << name;
        EXPECT_LT(view.hoverBarOpacity(), 1.0) << name << ": still fading in";
        // One second is more than the fade's 350 ms, so the opacity has reached its end value.
        fake_.timers.advance(1s);
        EXPECT_EQ(view.hoverBarOpacity(), 1.0) << name;
        testing::serveFor(50ms);

        auto& bar = view.hoverBar();
        ASSERT_TRUE(testing::isShown(bar)) << name;
        int barX = 0, barY = 0, textX = 0, textY = 0;
        bar.translate_coordinates(view, 0, 0, barX, barY);
        view.markdown().translate_coordinates(view, 0, 0, textX, textY);
        const int textBottom = textY + view.markdown().get_allocated_height();
        EXPECT_EQ(barX + bar.get_allocated_width(), c.barRight) << name;
        EXPECT_EQ(barY + bar.get_allocated_height() - textBottom, c.belowText) << name;
        EXPECT_LE(barY + bar.get_allocated_height(), view.get_allocated_height()) << name << ": not cut off";
        // The agent's message has no drawn bubble, so there is no padding for its bar to clear.
        if (c.owner == Owner::user)
            EXPECT_GE(barY, textBottom + bubbleStyle(c.owner, Kind::regular, Appearance::light).padding)
                << "below the bubble";
        testing::saveWindowScreenshot(*window_, "RegularOutputView-hover-" + name);

        view.setHovered(false);
        // Leaving the row starts the fade but must not hide the bar; it is hidden when the opacity
        // reaches 0.
        EXPECT_TRUE(testing::isShown(bar)) << name << ": fades out first";
        fake_.timers.advance(1s);
        EXPECT_EQ(view.hoverBarOpacity(), 0.0) << name;
        EXPECT_FALSE(bar.get_visible()) << name;
    }
}

TEST_F(RegularOutputViewDesktopTest, CodePopoverOnlyForInternalUsersOnAgentMessagesWithCode) {
    KV_REQUIRE_DESKTOP();
    // The setting and the internal user stay on for all three cases, so the owner and the code
    // alone decide the result.
    settings_->set("showCodePlan", true);
    fake_.email = "staff@team.example";
    struct Case {
        Owner owner;
        std::optional<std::string> code;
        bool shown;
    };
    const Case cases[] = {
        {Owner::agent, "click(1)", true}, {Owner::user, "click(1)", false}, {Owner::agent, {}, false}};
    for (const auto& c : cases) {
        auto& view = show(itemOf(c.owner, Kind::regular, "done"), std::nullopt, c.code);
        view.setHovered(true);
        EXPECT_EQ(view.codePopover().get_visible(), c.shown)
            << toString(c.owner) << c.code.value_or("(none)");
        // No timer is advanced before the next check: the popover closes at once, while the bar
        // would still be fading.
        view.setHovered(false);
        EXPECT_FALSE(view.codePopover().get_visible());
    }
}

TEST_F(RegularOutputViewDesktopTest, CopyingTheMessageShowsTheCheckmarkForThreeSecondsFromTheFirstPress) {
    KV_REQUIRE_DESKTOP();
    auto& view = show(itemOf(Owner::agent, Kind::regular, "line one\nline *two*"));
    view.setHovered(true);
    auto copy = buttonsNamed(view, "Copy message");
    ASSERT_EQ(copy.size(), 1u);
    copy[0]->clicked();
    // The asterisks are still there, so the copy comes from the item and not from the rendered
    // labels.
    EXPECT_EQ(fake_.clipboard, "line one\nline *two*") << "the message as stored";
    EXPECT_EQ(view.copyButtonName(), "checkmark");
    // The second press comes at 2 s. The checkmark still shows at 2.999 s and is gone at 3 s, so
    // the second press did not start the time again.
    fake_.timers.advance(2s);
    copy[0]->clicked();
    fake_.timers.advance(999ms);
    EXPECT_EQ(view.copyButtonName(), "checkmark");
    fake_.timers.advance(1ms);
    EXPECT_EQ(view.copyButtonName(), "doc.on.doc");
}

TEST_F(RegularOutputViewDesktopTest, CopyingACodeBlockShowsCopiedOnEveryBlockForThreeSeconds) {
    KV_REQUIRE_DESKTOP();
    auto& view =
        show(itemOf(Owner::agent, Kind::regular, "```swift\nlet a = 1\nlet b = 2\n```\n\n```\nplain\n```"));
    // Both blocks have a copy button, with or without a language after the fence.
    auto copies = buttonsNamed(view, "Copy");
    ASSERT_EQ(copies.size(), 2u);
    copies[0]->clicked();
    // The copied code has neither the fences nor the line break before the closing one.
    EXPECT_EQ(fake_.clipboard, "let a = 1\nlet b = 2");
    // One press changes both buttons, because the blocks read the same flag of the view.
    EXPECT_EQ(buttonsNamed(view, "Copied").size(), 2u);
    fake_.timers.advance(2999ms);
    EXPECT_EQ(buttonsNamed(view, "Copied").size(), 2u);
    fake_.timers.advance(1ms);
    EXPECT_EQ(buttonsNamed(view, "Copy").size(), 2u);
    EXPECT_FALSE(view.isCopied());
}

TEST_F(RegularOutputViewDesktopTest, PendingResetsAreCancelledWithTheView) {
    KV_REQUIRE_DESKTOP();
    auto& view = show(itemOf(Owner::agent, Kind::regular, "```\nx\n```"));
    view.setHovered(true);
    // The fade uses the same timers, so it has to be over before the count below can stand for the
    // two copy resets alone.
    fake_.timers.advance(1s); // the bar has faded in
    buttonsNamed(view, "Copy")[0]->clicked();
    buttonsNamed(view, "Copy message")[0]->clicked();
    EXPECT_EQ(fake_.timers.pendingCount(), 2u);
    view_.reset();
    // The resets capture the view, so one left behind would run on a destroyed object.
    EXPECT_EQ(fake_.timers.pendingCount(), 0u);
    fake_.timers.advance(5s); // nothing runs for the destroyed view
}

TEST_F(RegularOutputViewDesktopTest, OneLineFeedGivesTwoLines) {
    KV_REQUIRE_DESKTOP();
    auto& view = show(itemOf(Owner::user, Kind::regular, "first\nsecond"));
    auto labels = testing::widgetsOfType<Gtk::Label>(view.markdown());
    // The line break stays inside one paragraph, so there is one label with two lines and not two
    // labels.
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0]->get_text(), "first\nsecond");
}

TEST_F(RegularOutputViewDesktopTest, LinksOpenInTheSelectedTabOnlyForWebAddresses) {
    KV_REQUIRE_DESKTOP();
    auto& view =
        show(itemOf(Owner::agent, Kind::regular, "[a](https://example.org) <script>alert(1)</script>"));
    auto labels = testing::widgetsOfType<Gtk::Label>(view.markdown());
    ASSERT_EQ(labels.size(), 1u);
    // HTML in a message appears as plain text and makes no label of its own.
    EXPECT_NE(labels[0]->get_text().find("<script>alert(1)</script>"), std::string::npos);
    // Emits the label's signal directly, so addresses that are not links in the message can be
    // tried too. Each one must be reported as handled, or GTK's default handler would go on to
    // open it.
    for (const char* uri : {"https://example.org", "javascript:alert(1)", "file:///etc/passwd"}) {
        gboolean handled = FALSE;
        g_signal_emit_by_name(labels[0]->gobj(), "activate-link", uri, &handled);
        EXPECT_TRUE(handled) << uri;
    }
    // Of the three addresses only the https one reaches the link service, with the 60 s request
    // timeout.
    ASSERT_EQ(fake_.links.opened.size(), 1u);
    EXPECT_EQ(fake_.links.opened[0].first, "https://example.org");
    EXPECT_EQ(fake_.links.opened[0].second, 60s);
}

TEST_F(RegularOutputViewDesktopTest, PlaybackAlternatesAndSpeaksOnlyWithVoiceOn) {
    KV_REQUIRE_DESKTOP();
    for (bool voiceOn : {false, true}) {
        // The fake is shared by both rounds, so its records are cleared to make the counts below
        // belong to one round.
        fake_.voice.spoken.clear();
        fake_.voice.stops = 0;
        auto& view = show(itemOf(Owner::agent, Kind::regular, "say this"));
        // Voice changes after the view is built here, so the row has to follow the setting through
        // its connection.
        fake_.voice.enabled.set(voiceOn);
        view.setHovered(true);
        // With voice off the button is hidden, but it is still found, and clicked() works on it
        // all the same. That makes the silent round testable.
        auto& play = *buttonsNamed(view, "Read aloud").at(0);
        play.clicked();
        EXPECT_EQ(view.playButtonName(), "mic.slash");
        EXPECT_EQ(fake_.voice.spoken.size(), voiceOn ? 1u : 0u);
        play.clicked();
        EXPECT_EQ(view.playButtonName(), "mic");
        // The second press asks for a stop in both rounds, even when nothing was spoken.
        EXPECT_EQ(fake_.voice.stops, 1);
    }
}

TEST_F(RegularOutputViewDesktopTest, TheStopControlGoesBackWhenItsOwnReplyEnds) {
    KV_REQUIRE_DESKTOP();
    fake_.voice.spoken.clear();
    fake_.voice.enabled.set(true);
    auto& first = show(itemOf(Owner::agent, Kind::regular, "first"));
    // This row is never put into a window; clicked() and the voice signal need none. As a local it
    // is destroyed before fake_, which it refers to.
    RegularOutputView second(fake_.services, itemOf(Owner::agent, Kind::regular, "second"), std::nullopt,
                             std::nullopt);
    for (auto* view : {&first, &second}) {
        view->setHovered(true);
        buttonsNamed(*view, "Read aloud").at(0)->clicked();
    }
    ASSERT_EQ(fake_.voice.spoken.size(), 2u);
    // The first reply was replaced by the second: only the first row goes back.
    fake_.voice.playbackEnded.emit(1);
    // The end of reply 1 goes to both rows. The first holds 1 and goes back to idle, while the
    // second holds 2 and keeps its stop control.
    EXPECT_EQ(first.playButtonName(), "mic");
    EXPECT_EQ(second.playButtonName(), "mic.slash");
    // The second one finished, or failed.
    fake_.voice.playbackEnded.emit(2);
    EXPECT_EQ(second.playButtonName(), "mic");
}

TEST_F(RegularOutputViewDesktopTest, FeedbackIsSentOnceAndTheButtonSaysSo) {
    KV_REQUIRE_DESKTOP();
    fake_.email = "staff@team.example";
    settings_->set("enableKnowledgeFeedback", true);
    std::vector<std::string> sent;
    auto& view = show(itemOf(Owner::agent, Kind::regular, "answer"),
                      Feedback{[&](const std::string& text) { sent.push_back(text); }});
    view.setHovered(true);
    buttonsNamed(view, "Add Feedback")[0]->clicked();
    auto entries = testing::widgetsOfType<Gtk::Entry>(view);
    // The entry is part of the row from the start and is shown or hidden as needed, so there is
    // one, however often the feedback is opened.
    ASSERT_EQ(entries.size(), 1u);
    entries[0]->activate(); // empty: ignored
    EXPECT_TRUE(sent.empty());
    entries[0]->set_text("wrong tab");
    entries[0]->activate();
    // The first commit has marked the feedback as written, so this one sends nothing although the
    // text is still in the field.
    entries[0]->activate();
    EXPECT_EQ(sent, std::vector<std::string>{"wrong tab"});
    ASSERT_EQ(buttonsNamed(view, "Feedback added").size(), 1u);
    // Pressing the button again opens the field, but it no longer takes input.
    buttonsNamed(view, "Feedback added")[0]->clicked();
    EXPECT_FALSE(entries[0]->get_sensitive());
}

TEST_F(RegularOutputViewDesktopTest, UnchangedRowsAreNotRebuiltAndStreamingEndsInHighlighting) {
    KV_REQUIRE_DESKTOP();
    std::vector<std::string> highlighted;
    // Records each block that gets coloured, so the list shows whether it happened, how often and
    // with which text.
    fake_.services.highlight = [&](Gtk::TextBuffer& buffer, const std::string&, Appearance) {
        highlighted.push_back(buffer.get_text());
    };
    auto item = itemOf(Owner::agent, Kind::regular, "Intro\n\n```\ncode");
    item.isStreaming = true;
    auto& view = show(item);
    const auto built = view.markdown().blocksBuilt();
    auto same = item;
    // A changed active flag alone is not a change of the row, so update reports false and builds
    // nothing.
    same.active = false;
    EXPECT_FALSE(view.update(same));
    EXPECT_EQ(view.markdown().blocksBuilt(), built);

    // The open block holds "code" so far. This adds " more" and the closing fence, so the
    // introduction stays as it is and one block is built again.
    item.message += " more\n```";
    EXPECT_TRUE(view.update(item));
    EXPECT_TRUE(highlighted.empty());
    EXPECT_EQ(view.markdown().blocksBuilt(), built + 1) << "only the code block grew";
    // The message stays the same this time; the streaming flag alone has to get through update.
    item.isStreaming = false;
    EXPECT_TRUE(view.update(item));
    // Coloured once the finished block shows.
    ASSERT_TRUE(testing::serveUntil([&] { return !highlighted.empty(); }));
    // Leaves time for a second colouring to happen, so the exact comparison below also proves that
    // there was none.
    testing::serveFor(50ms);
    EXPECT_EQ(highlighted, std::vector<std::string>{"code more"});
}

TEST_F(RegularOutputViewDesktopTest, CodeIsColouredAgainForTheNewAppearanceOnlyWhenHighlighted) {
    KV_REQUIRE_DESKTOP();
    std::vector<std::pair<std::string, Appearance>> highlighted;
    fake_.services.highlight = [&](Gtk::TextBuffer& buffer, const std::string&, Appearance appearance) {
        highlighted.emplace_back(buffer.get_text(), appearance);
    };
    show(itemOf(Owner::agent, Kind::regular, "Code:\n\n```swift\nlet a = 1\n```\n"));
    ASSERT_EQ(highlighted.size(), 1u) << "built once, not again for the first appearance";
    fake_.appearance.set(Appearance::dark);
    // The change of appearance colours the block again within the set call, so no main loop is
    // needed before the check.
    ASSERT_EQ(highlighted.size(), 2u);
    EXPECT_EQ(highlighted[1], (std::pair<std::string, Appearance>{"let a = 1", Appearance::dark}));

    auto streaming = itemOf(Owner::agent, Kind::regular, "```swift\nlet b");
    streaming.isStreaming = true;
    // This destroys the first view, so its finished block no longer answers to changes of
    // appearance and the count can stay at 2.
    show(streaming);
    fake_.appearance.set(Appearance::light);
    EXPECT_EQ(highlighted.size(), 2u) << "a streaming block stays plain";
}

TEST_F(RegularOutputViewDesktopTest, ACodeBlockIsAsWideAsItsLongestLineUpToTheRowCap) {
    KV_REQUIRE_DESKTOP();
    struct Case {
        const char* name;
        std::string line;
        int minimum; // the block's width at least
        int maximum; // and at most
    };
    // The default row of 500 pixels caps the message at 400, the upper limit for the long line.
    // The limits are ranges because text widths depend on the fonts of the machine.
    const Case cases[] = {
        {"a long line fills the row's cap and scrolls", std::string(200, 'x'), 350, 400},
        {"a short line keeps the block narrow", "let a = 1", 40, 250},
    };
    for (const auto& c : cases) {
        auto& view = show(itemOf(Owner::agent, Kind::regular, "Intro\n\n```\n" + c.line + "\n```\n"));
        auto blocks = testing::widgetsOfType<CodeBlockView>(view);
        ASSERT_EQ(blocks.size(), 1u) << c.name;
        const int width = blocks[0]->get_allocated_width();
        EXPECT_GE(width, c.minimum) << c.name;
        EXPECT_LE(width, c.maximum) << c.name;
    }
}

} // namespace
} // namespace kv::app
