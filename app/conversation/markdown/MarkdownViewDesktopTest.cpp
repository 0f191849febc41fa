// The Markdown widgets in a window of this process: what each block becomes, links, table borders,
// code blocks and their hooks, and which blocks a growing text rebuilds.

#include "app/conversation/markdown/MarkdownView.h"
#include "app/conversation/testing/WidgetLookup.h"
#include "app/ui/testing/KitTestSession.h"
#include "tests/support/Desktop.h"

#include <gtest/gtest.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using testing::buttonsNamed;
using testing::widgetNamed;
using testing::widgetsOfType;
using testing::widgetsWithClass;

// Owns one window with one view for a test. The text is set after show, so blocks are built while
// the window is already shown and have to become visible by themselves. The test with several
// views makes its own window instead.
class MarkdownViewDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts no session when a piece of the desktop is missing; each test body begins with
        // KV_REQUIRE_DESKTOP before it touches a widget.
        if (kv::test::missingDesktopPieces().empty())
            ASSERT_TRUE(testing::startKitSession());
    }

    // The reference stays valid until TearDown or the next show, as view_ owns the view and the
    // window only contains it.
    MarkdownView& show(MarkdownViewOptions options) {
        window_ = std::make_unique<Gtk::Window>();
        view_ = std::make_unique<MarkdownView>(std::move(options));
        window_->add(*view_);
        window_->set_default_size(600, 400);
        window_->show_all();
        return *view_;
    }

    // Serves the main loop until every code block of the view has its button and text view.
    static bool completeCodeBlocks(MarkdownView& view) {
        // With no code block in the view the condition holds at once, so the callers also assert
        // what they expect to find.
        return testing::serveUntil([&] {
            for (auto* block : widgetsOfType<CodeBlockView>(view))
                if (!block->isComplete())
                    return false;
            return true;
        });
    }

    void TearDown() override {
        // The view goes first, while the window that contains it still exists.
        view_.reset();
        window_.reset();
    }

    std::unique_ptr<Gtk::Window> window_;
    std::unique_ptr<MarkdownView> view_;
};

// Emits the signal that GTK sends when a link is activated, with a URI that need not occur in the
// label. The result is the handlers' answer; an unhandled URI would go on to GTK's default
// handler.
bool emitActivateLink(Gtk::Label& label, const char* uri) {
    gboolean handled = FALSE;
    g_signal_emit_by_name(label.gobj(), "activate-link", uri, &handled);
    return handled;
}

TEST_F(MarkdownViewDesktopTest, OnlyWebLinksOpenAndEveryLinkIsHandled) {
    KV_REQUIRE_DESKTOP();
    std::vector<std::string> opened;
    auto& view = show({.openLink = [&](const std::string& url) { opened.push_back(url); }});
    view.setText("[web](https://example.org/a) [script](javascript:alert(1)) [disk](file:///etc/passwd)");
    auto labels = widgetsOfType<Gtk::Label>(view);
    ASSERT_EQ(labels.size(), 1u);
    struct Case {
        const char* uri;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.org/a", true}, {"http://127.0.0.1/", true}, {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},   {"data:text/html,x", false},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so the size below tells whether this URI alone reached openLink.
        opened.clear();
        EXPECT_TRUE(emitActivateLink(*labels[0], c.uri)) << c.uri;
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.uri;
    }
}

// get_text gives what the label shows once Pango has read the markup, so escaped tags must come
// back as the characters of the source. The script line is an HTML block and the rest a paragraph,
// hence two labels.
TEST_F(MarkdownViewDesktopTest, RawHtmlAndMarkupInTextShowAsText) {
    KV_REQUIRE_DESKTOP();
    auto& view = show({});
    view.setText("<script>alert(1)</script>\n\nplain <b>bold?</b> & <span color='red'>x</span>");
    auto labels = widgetsOfType<Gtk::Label>(view);
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0]->get_text(), "<script>alert(1)</script>");
    EXPECT_EQ(labels[1]->get_text(), "plain <b>bold?</b> & <span color='red'>x</span>");
    for (auto* label : labels)
        EXPECT_TRUE(label->get_selectable());
}

TEST_F(MarkdownViewDesktopTest, HardLineBreaksShowEachLine) {
    KV_REQUIRE_DESKTOP();
    auto& view = show({.lineBreaks = LineBreaks::hard});
    view.setText("first line\nsecond line");
    auto labels = widgetsOfType<Gtk::Label>(view);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0]->get_text(), "first line\nsecond line");
}

// Each cell has a top and a left border; the right one comes only in the last column and the
// bottom one only in the last row. Neighbours so share a line of one pixel instead of showing two.
// A header and two body rows of two columns make the 3 by 2 cells.
TEST_F(MarkdownViewDesktopTest, TableCellsAreBorderedOnEverySideInTheGivenColour) {
    KV_REQUIRE_DESKTOP();
    auto& view = show({.tableBorderColor = "rgb(255,0,0)"});
    view.setText("| h1 | h2 |\n|---|---|\n| a | b |\n| c | d |");
    testing::serveFor(50ms);
    auto grids = widgetsOfType<Gtk::Grid>(view);
    ASSERT_EQ(grids.size(), 1u);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 2; ++column) {
            auto* cell = grids[0]->get_child_at(column, row);
            ASSERT_NE(cell, nullptr);
            auto style = cell->get_style_context();
            const auto border = style->get_border(style->get_state());
            EXPECT_EQ(border.get_top(), 1);
            EXPECT_EQ(border.get_left(), 1);
            EXPECT_EQ(border.get_right(), column == 1 ? 1 : 0) << row << "," << column;
            EXPECT_EQ(border.get_bottom(), row == 2 ? 1 : 0) << row << "," << column;
            const auto color = style->get_border_color(style->get_state());
            EXPECT_DOUBLE_EQ(color.get_red(), 1.0);
            EXPECT_DOUBLE_EQ(color.get_green(), 0.0);
        }
    // The border colour follows the owner's later choice.
    view.setTableBorderColor("rgb(0,0,255)");
    // The grid found before the change is used again: a new colour swaps a style class on it and
    // doesn't rebuild the table.
    auto style = grids[0]->get_child_at(0, 0)->get_style_context();
    EXPECT_DOUBLE_EQ(style->get_border_color(style->get_state()).get_blue(), 1.0);
}

TEST_F(MarkdownViewDesktopTest, TableCellsBecomeSelectableWhenThePointerComesOverTheTable) {
    KV_REQUIRE_DESKTOP();
    auto& view = show({});
    view.setText("| a | b |\n|---|---|\n| [x](https://example.org) | 2 |\n\nafter");
    testing::serveFor(50ms);
    auto grids = widgetsOfType<Gtk::Grid>(view);
    ASSERT_EQ(grids.size(), 1u);
    // Searches in the grid alone, so the label of the paragraph "after" isn't counted: two rows of
    // two columns give four.
    auto cells = widgetsOfType<Gtk::Label>(*grids[0]);
    ASSERT_EQ(cells.size(), 4u);
    for (auto* cell : cells)
        EXPECT_FALSE(cell->get_selectable());
    auto* area = grids[0]->get_parent();
    ASSERT_NE(area, nullptr);
    GdkEvent* enter = gdk_event_new(GDK_ENTER_NOTIFY);
    // gdk_event_free gives back a reference to the event's window, so the event needs one of its
    // own.
    enter->crossing.window = static_cast<GdkWindow*>(g_object_ref(area->get_window()->gobj()));
    gtk_widget_event(GTK_WIDGET(area->gobj()), enter);
    gdk_event_free(enter);
    for (auto* cell : cells)
        EXPECT_TRUE(cell->get_selectable()) << cell->get_text();
    // The link in a cell still opens only through the link rules.
    EXPECT_TRUE(emitActivateLink(*cells[2], "javascript:alert(1)"));
}

// Three views stand in one window, each with its own colour, and the first later takes the colour
// of the second. Red and blue are enough to tell the three colours apart.
TEST_F(MarkdownViewDesktopTest, TablesOfTwoViewsKeepTheirOwnBorderColours) {
    KV_REQUIRE_DESKTOP();
    struct Case {
        const char* color;
        double red, blue;
    };
    const Case cases[] = {
        {"rgb(255,0,0)", 1.0, 0.0}, {"rgb(0,0,255)", 0.0, 1.0}, {"rgb(255,0,255)", 1.0, 1.0}};
    // Declared before the views, so the views are destroyed first, then the column and the window.
    Gtk::Window window;
    Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 0);
    window.add(column);
    std::vector<std::unique_ptr<MarkdownView>> views;
    for (const auto& c : cases) {
        views.push_back(std::make_unique<MarkdownView>(MarkdownViewOptions{.tableBorderColor = c.color}));
        views.back()->setText("| a |\n|---|\n| 1 |");
        column.pack_start(*views.back());
    }
    views[0]->setTableBorderColor("rgb(0,0,255)"); // one view changes: the others keep theirs
    window.show_all();
    testing::serveFor(50ms);
    for (std::size_t i = 0; i < views.size(); ++i) {
        // The first view was changed to blue, the colour of cases[1]; the others keep the colour
        // they were made with.
        const auto expected = i == 0 ? cases[1] : cases[i];
        auto grids = widgetsOfType<Gtk::Grid>(*views[i]);
        ASSERT_EQ(grids.size(), 1u);
        auto style = grids[0]->get_child_at(0, 1)->get_style_context();
        const auto color = style->get_border_color(style->get_state());
        EXPECT_DOUBLE_EQ(color.get_red(), expected.red) << cases[i].color;
        EXPECT_DOUBLE_EQ(color.get_blue(), expected.blue) << cases[i].color;
        EXPECT_EQ(style->get_border(style->get_state()).get_bottom(), 1) << cases[i].color;
    }
}

TEST_F(MarkdownViewDesktopTest, CodeBlocksShowLanguageCopyTheirCodeAndShareTheCopiedState) {
    KV_REQUIRE_DESKTOP();
    // One flag stands for all code blocks of the view. The test's copy hook sets it, so the button
    // names checked below show the state of the flag.
    platform::Published<bool> isCopied(false);
    std::vector<std::string> copies;
    auto& view = show({.code = {.copy =
                                    [&](const std::string& code) {
                                        copies.push_back(code);
                                        isCopied.set(true);
                                    },
                                .isCopied = &isCopied}});
    view.setText("```python\nprint(1)\n```\n\ntext\n\n```\nplain <b>\n  indented\n```");
    ASSERT_TRUE(completeCodeBlocks(view));
    ASSERT_NE(widgetNamed(view, "python"), nullptr);
    ASSERT_NE(widgetNamed(view, "plain text"), nullptr);
    auto copyButtons = buttonsNamed(view, "Copy");
    ASSERT_EQ(copyButtons.size(), 2u);

    copyButtons[1]->clicked();
    ASSERT_EQ(copies.size(), 1u);
    // The parsed code ends in a line feed; the copied text comes without it, while the inner
    // indent stays.
    EXPECT_EQ(copies[0], "plain <b>\n  indented");
    // One click renames both buttons, as they follow the same flag.
    EXPECT_EQ(buttonsNamed(view, "Copied").size(), 2u);
    EXPECT_TRUE(buttonsNamed(view, "Copy").empty());

    isCopied.set(false);
    EXPECT_EQ(buttonsNamed(view, "Copy").size(), 2u);

    auto bodies = widgetsOfType<Gtk::TextView>(view);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]->get_buffer()->get_text(), "print(1)");
    EXPECT_FALSE(bodies[0]->get_editable());
    EXPECT_GT(bodies[0]->get_pixels_below_lines(), 0);
}

TEST_F(MarkdownViewDesktopTest, HighlighterRunsOnlyWhileHighlightingIsOnAndOncePerBlock) {
    KV_REQUIRE_DESKTOP();
    std::vector<std::string> highlighted;
    auto& view = show({.highlighting = Highlighting::off,
                       .code = {.highlight = [&](Gtk::TextBuffer& buffer, const std::string& language) {
                           highlighted.push_back(language + ":" + buffer.get_text());
                       }}});
    // A streamed reply: never highlighted while it grows.
    const std::string reply = "Intro\n\n```swift\nlet a = 1\n```\n\n```\nx\n```\n\nDone.";
    // Sets every prefix of the reply in turn, which builds code blocks again and again with
    // highlighting off.
    for (std::size_t length = 1; length <= reply.size(); ++length)
        view.setText(reply.substr(0, length));
    EXPECT_TRUE(highlighted.empty());

    const auto builtBefore = view.blocksBuilt();
    // The entries of the two code blocks were recorded with off, so the switch rebuilds those and
    // keeps the paragraphs.
    view.setHighlighting(Highlighting::on);
    ASSERT_TRUE(completeCodeBlocks(view));
    EXPECT_EQ(highlighted, (std::vector<std::string>{"swift:let a = 1", ":x"}));
    EXPECT_EQ(view.blocksBuilt() - builtBefore, 2u) << "only the code blocks are rebuilt";
    // The same text parses to an equal document and setText returns early, so the hook doesn't run
    // a third time.
    view.setText(reply);
    EXPECT_EQ(highlighted.size(), 2u);
}

TEST_F(MarkdownViewDesktopTest, GrowingTextRebuildsOnlyChangedBlocks) {
    KV_REQUIRE_DESKTOP();
    auto& view = show({});
    view.setText("# Title\n\nFirst paragraph.\n\nSecond");
    // The label pointers are kept for later: the same address at the same place means that the
    // widget was kept.
    auto before = widgetsOfType<Gtk::Label>(view);
    ASSERT_EQ(before.size(), 3u);
    const auto built = view.blocksBuilt();

    view.setText("# Title\n\nFirst paragraph.\n\nSecond paragraph grows");
    auto after = widgetsOfType<Gtk::Label>(view);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[2]->get_text(), "Second paragraph grows");
    // The third block starts where it did but its content differs, so it alone gets a new widget.
    EXPECT_EQ(view.blocksBuilt() - built, 1u);

    // Same text again: nothing is rebuilt. Shorter text: the dropped block goes.
    view.setText("# Title\n\nFirst paragraph.\n\nSecond paragraph grows");
    EXPECT_EQ(view.blocksBuilt() - built, 1u);
    view.setText("# Title");
    EXPECT_EQ(widgetsOfType<Gtk::Label>(view).size(), 1u);
    // The heading's widget has lasted through all three later updates.
    EXPECT_EQ(widgetsOfType<Gtk::Label>(view)[0], before[0]);
}

TEST_F(MarkdownViewDesktopTest, StreamedReplyEndsEqualToTheReplyShownAtOnce) {
    KV_REQUIRE_DESKTOP();
    const std::string reply =
        "Intro with [a link](https://example.org).\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"
        "- one\n- two\n\n```c\nint x;\n```\n\n> quoted\n\nEnd.";
    auto& view = show({});
    // Steps of seven bytes cut the text inside the link and the table rows, so blocks change kind
    // on the way. The last step reaches the full length through min.
    for (std::size_t start = 0; start < reply.size(); start += 7)
        view.setText(reply.substr(0, std::min(reply.size(), start + 7)));
    MarkdownView whole({});
    whole.setText(reply);
    EXPECT_EQ(view.document(), whole.document());
    // The children are counted too, because a widget left over from an earlier step wouldn't show
    // in the document.
    EXPECT_EQ(view.get_children().size(), whole.get_children().size());
}

} // namespace
} // namespace kv::app
