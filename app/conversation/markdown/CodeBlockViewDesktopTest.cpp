// Code blocks in a window of this process: how a block completes (drawn, at an idle moment, or on
// demand) and what it holds before and after, that completing does not move the layout, that a block
// destroyed while waiting is forgotten, and when the horizontal scroll bar shows.

#include "app/conversation/markdown/CodeBlockView.h"
#include "app/conversation/markdown/MarkdownView.h"
#include "app/conversation/testing/WidgetLookup.h"
#include "app/conversation/testing/WindowScreenshot.h"
#include "app/ui/testing/KitTestSession.h"
#include "tests/support/Desktop.h"

#include <gtest/gtest.h>
#include <gtkmm/scrollbar.h>
#include <gtkmm/window.h>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using testing::widgetNamed;
using testing::widgetsOfType;

// Each test drives one window holding one MarkdownView. make() builds the pair unshown, so a test
// decides itself when drawing can start, by calling show_all on window_.
class CodeBlockViewDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The session starts only when no desktop piece is missing. A failed start is a fatal
        // failure in SetUp, after which gtest does not run the test body.
        if (kv::test::missingDesktopPieces().empty())
            ASSERT_TRUE(testing::startKitSession());
    }
    void TearDown() override {
        // The view goes first, so that it leaves its parent while the window still exists.
        view_.reset();
        window_.reset();
    }

    // A second call, as in the tests that loop over cases, replaces both objects: references to
    // the earlier view and its blocks end there.
    MarkdownView& make(MarkdownViewOptions options, int width) {
        window_ = std::make_unique<Gtk::Window>();
        view_ = std::make_unique<MarkdownView>(std::move(options));
        window_->add(*view_);
        // A default size counts only until the window is first shown; after that a test has to use
        // resize().
        window_->set_default_size(width, 300);
        return *view_;
    }

    std::unique_ptr<Gtk::Window> window_;
    std::unique_ptr<MarkdownView> view_;
};

// All three triggers end in complete(). A first draw schedules it in a high-priority idle, a
// hidden block waits its turn in the low-priority queue, and the last case calls it directly. The
// checks after the switch look at the result, not at which route got there.
TEST_F(CodeBlockViewDesktopTest, ABlockStartsLightAndCompletesWhenDrawnAtAnIdleMomentOrOnDemand) {
    KV_REQUIRE_DESKTOP();
    enum class Trigger { shownInTheWindow, idleMomentWhileHidden, onDemand };
    struct Case {
        const char* name;
        Trigger trigger;
    };
    const Case cases[] = {
        {"drawn in a shown window", Trigger::shownInTheWindow},
        {"never drawn, at an idle moment", Trigger::idleMomentWhileHidden},
        {"asked for", Trigger::onDemand},
    };
    for (const auto& c : cases) {
        std::vector<std::string> highlighted;
        auto& view = make({.highlighting = Highlighting::on,
                           .code = {.highlight =
                                        [&](Gtk::TextBuffer& buffer, const std::string& language) {
                                            // Recording "language:text" for each call lets one
                                            // vector show both what the hook received and how
                                            // often it ran.
                                            highlighted.push_back(language + ":" + buffer.get_text());
                                        }}},
                          500);
        view.setText("```swift\nlet a = 1\n```");
        auto blocks = widgetsOfType<CodeBlockView>(view);
        // Nothing up to the switch serves the main loop, so neither the idle queue nor a first
        // draw can complete the block under these checks.
        ASSERT_EQ(blocks.size(), 1u) << c.name;
        auto& block = *blocks[0];
        // Light: the language and the drawn code, named for assistive technologies; no button, no
        // text view, not coloured yet.
        EXPECT_FALSE(block.isComplete()) << c.name;
        EXPECT_EQ(block.copyButton(), nullptr) << c.name;
        EXPECT_TRUE(widgetsOfType<Gtk::TextView>(view).empty()) << c.name;
        EXPECT_NE(widgetNamed(view, "swift"), nullptr) << c.name;
        // The sketch carries this name now; buildBody gives the text view the same one when it
        // takes the sketch's place.
        EXPECT_NE(widgetNamed(view, "Code"), nullptr) << c.name;
        EXPECT_TRUE(highlighted.empty()) << c.name;

        switch (c.trigger) {
        case Trigger::shownInTheWindow:
            window_->show_all();
            break;
        case Trigger::idleMomentWhileHidden:
            // Nothing to trigger: the constructor has already queued the block, and serving the
            // loop below lets the queue reach it.
            break;
        case Trigger::onDemand:
            block.complete();
            EXPECT_TRUE(block.isComplete()) << c.name;
            break;
        }
        ASSERT_TRUE(testing::serveUntil([&] { return block.isComplete(); })) << c.name;
        ASSERT_NE(block.copyButton(), nullptr) << c.name;
        // No isCopied state was passed in, so showCopied never runs and the text is the one the
        // button was made with.
        EXPECT_EQ(block.copyButton()->text(), std::optional<std::string>("Copy")) << c.name;
        auto bodies = widgetsOfType<Gtk::TextView>(view);
        ASSERT_EQ(bodies.size(), 1u) << c.name;
        EXPECT_EQ(bodies[0]->get_buffer()->get_text(), "let a = 1") << c.name;
        // The hook runs after the buffer is filled, so it sees the code, already without a final
        // line feed.
        EXPECT_EQ(highlighted, std::vector<std::string>{"swift:let a = 1"}) << c.name;
        block.complete(); // again: nothing more is made or coloured
        EXPECT_EQ(widgetsOfType<Gtk::TextView>(view).size(), 1u) << c.name;
        EXPECT_EQ(highlighted.size(), 1u) << c.name;
    }
}

// Compares the natural size of the same block before and after the swap from sketch to text view.
// The sample has an indented line and a blank one; the blank line must count in the height like
// the other four.
TEST_F(CodeBlockViewDesktopTest, CompletingKeepsTheBlocksSize) {
    KV_REQUIRE_DESKTOP();
    auto& view = make({}, 500);
    window_->show_all();
    // Gets the window's first layout and drawing done before the block arrives.
    testing::serveFor(50ms);
    // Added to a shown view, not drawn yet: the block is still light here.
    view.setText("```\nfirst line\n  second line\nthird\n\nfifth after a blank\n```");
    auto& block = *widgetsOfType<CodeBlockView>(view)[0];
    ASSERT_FALSE(block.isComplete());
    int minimum = 0, lightWidth = 0, lightHeight = 0;
    // Natural sizes are compared rather than allocated ones, which would depend on the window.
    // "minimum" only receives values that are not used.
    block.get_preferred_width(minimum, lightWidth);
    block.get_preferred_height_for_width(lightWidth, minimum, lightHeight);
    block.complete();
    testing::serveFor(100ms); // the text view lays its lines out
    int completeWidth = 0, completeHeight = 0;
    block.get_preferred_width(minimum, completeWidth);
    block.get_preferred_height_for_width(completeWidth, minimum, completeHeight);
    // A few pixels are allowed because two different widgets do the measuring, though both take
    // font size and line spacing from CodeMetrics.
    EXPECT_NEAR(completeHeight, lightHeight, 3);
    EXPECT_NEAR(completeWidth, lightWidth, 4);
}

// The queue holds plain pointers, so a block has to take itself out in its destructor. The counts
// are read without serving the loop in between, so only construction and destruction can change
// them.
TEST_F(CodeBlockViewDesktopTest, ABlockDestroyedWhileWaitingIsNeverCompleted) {
    KV_REQUIRE_DESKTOP();
    // The queue is shared by the whole process, so the test counts from what is already waiting
    // instead of from zero.
    const auto before = CodeBlockView::waitingBlocks();
    auto& view = make({}, 500);
    view.setText("```\na\n```\n\n```\nb\n```\n\n```\nc\n```");
    EXPECT_EQ(CodeBlockView::waitingBlocks(), before + 3);
    view.setText("```\na\n```"); // the two others go
    EXPECT_EQ(CodeBlockView::waitingBlocks(), before + 1);
    view_.reset();
    EXPECT_EQ(CodeBlockView::waitingBlocks(), before);
    testing::serveFor(50ms); // no idle call reaches a destroyed block
}

// The bar follows a chain: the block is allocated, compares the text view's natural width with the
// scroller's, and changes the policy in a later idle. The test therefore serves the loop after
// each change of size before it looks.
TEST_F(CodeBlockViewDesktopTest, TheScrollBarShowsOnlyWhileTheCodeIsWiderThanTheBlock) {
    KV_REQUIRE_DESKTOP();
    struct Case {
        const char* name;
        std::string line;
        int width;     // the window's width first
        int widenedTo; // then; 0 keeps it
        bool scrolls;  // at the end
    };
    // The widths leave wide margins. With a 13-pixel em the code font is 11.05 pixels; at a
    // typical advance of 0.6 em, 60 characters take about 400 pixels, which is too wide for 200
    // and fits in 1000.
    const Case cases[] = {
        {"short code in a wide window", "let a = 1", 500, 0, false},
        {"long code in a narrow window", std::string(150, 'x'), 300, 0, true},
        {"long code, the window widened until it fits", std::string(60, 'x'), 200, 1000, false},
    };
    for (const auto& c : cases) {
        auto& view = make({}, c.width);
        view.setText("```\n" + c.line + "\n```");
        window_->show_all();
        auto& block = *widgetsOfType<CodeBlockView>(view)[0];
        ASSERT_TRUE(testing::serveUntil([&] { return block.isComplete(); })) << c.name;
        testing::serveFor(100ms);
        if (c.widenedTo > 0) {
            EXPECT_TRUE(block.scrollsHorizontally()) << c.name << ": before widening";
            window_->resize(c.widenedTo, 300);
            ASSERT_TRUE(testing::serveUntil([&] { return !block.scrollsHorizontally(); })) << c.name;
            // The flag changes together with the policy, but the bar is only unmapped by the
            // layout that follows, so that has to run too.
            testing::serveFor(100ms);
        }
        EXPECT_EQ(block.scrollsHorizontally(), c.scrolls) << c.name;
        // The scrolled window has a scroll bar object even while none shows, so the mapped state
        // is what tells.
        auto* bar = block.scroller()->get_hscrollbar();
        ASSERT_NE(bar, nullptr) << c.name;
        EXPECT_EQ(bar->get_mapped(), c.scrolls) << c.name;
        // Overlay scrolling is off, so a visible bar would take height from the scroller and the
        // two heights would differ.
        if (!c.scrolls)
            EXPECT_EQ(block.scroller()->get_allocated_height(), block.body()->get_allocated_height())
                << c.name << ": no room kept for a bar";
        // Named by the outcome and the first width, so the widened case is saved as
        // "CodeBlockView-fits-200".
        testing::saveWindowScreenshot(*window_, std::string("CodeBlockView-") +
                                                    (c.scrolls ? "scrolls-" : "fits-") +
                                                    std::to_string(c.width));
    }
}

} // namespace
} // namespace kv::app
