// The monologue card and the subtask line list in a window of this process: start state, widths,
// chevron, clicks, the lines as paragraphs, and the subtask list scrolling as it grows.

#include "app/conversation/testing/WidgetLookup.h"
#include "app/conversation/views/MonologueView.h"
#include "app/conversation/views/fake/FakeMessageServices.h"
#include "app/ui/testing/KitTestSession.h"
#include "tests/support/Desktop.h"

#include <gtest/gtest.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

// Each action becomes one step picture without image data, so an empty string still counts as a
// picture: {"x", ""} gives an item whose latest action is empty, which differs from an item with
// no pictures.
DebugOutputItem monologue(std::vector<std::string> lines, std::vector<std::string> actions, bool active,
                          bool subtask = false) {
    auto item = DebugOutputItem::fresh();
    item.type = DebugOutputItemType::of(DebugOutputItemKind::monologue);
    item.monologue = std::move(lines);
    for (auto& action : actions)
        item.monologueDisplay.push_back({.action = std::move(action), .imageData = std::nullopt});
    item.active = active;
    item.isAsyncSubtask = subtask;
    return item;
}

class MonologueViewDesktopTest : public ::testing::Test {
protected:
    // The toolkit session starts when no desktop piece is missing. Otherwise SetUp passes without
    // one, so KV_REQUIRE_DESKTOP has to stay the first statement of a test, before a widget is
    // made.
    void SetUp() override {
        if (kv::test::missingDesktopPieces().empty())
            ASSERT_TRUE(testing::startKitSession());
    }
    // The view goes before the window it sits in, and both go before fake_, whose services the
    // view refers to until it is destroyed.
    void TearDown() override {
        view_.reset();
        window_.reset();
    }
    // Asks for an expanded card, so a collapsed start state comes from the view's own rules. The
    // returned reference ends with the next call, which destroys the view. The 80 ms of main loop
    // let the window show and allocate sizes before a test reads them.
    MonologueView& show(DebugOutputItem item, int width = 800) {
        view_.reset();
        window_ = std::make_unique<Gtk::Window>();
        view_ = std::make_unique<MonologueView>(fake_.services, Expand::expanded, std::move(item));
        window_->add(*view_);
        window_->set_default_size(width, 300);
        window_->show_all();
        testing::serveFor(80ms);
        return *view_;
    }
    // Emits the press straight on the card, so the handler has run when this returns and
    // expanded() can be checked at once. The card must be realized, because get_window() is null
    // before that.
    void click(MonologueView& view) {
        GdkEventButton event{};
        event.type = GDK_BUTTON_PRESS;
        event.button = 1;
        event.window = view.card().get_window()->gobj();
        gboolean handled = FALSE;
        g_signal_emit_by_name(view.card().gobj(), "button-press-event", &event, &handled);
    }

    FakeMessageServices fake_;
    std::unique_ptr<Gtk::Window> window_;
    std::unique_ptr<MonologueView> view_;
};

TEST_F(MonologueViewDesktopTest, StartStateWidthAndChevron) {
    KV_REQUIRE_DESKTOP();
    struct Case {
        const char* name;
        DebugOutputItem item;
        bool expanded;
        int cardWidth;
        const char* chevron;
    };
    // An active subtask starts collapsed but keeps the 500 pixel cap, since being active is enough
    // for the wide card. The chevron needs lines as well as a non-empty last action: {"x", ""}
    // shows none although an earlier action has text.
    const Case cases[] = {
        {"active, from the chat row", monologue({"a"}, {"click"}, true), true, 500, "chevron.compact.up"},
        {"ended, still expanded", monologue({"a"}, {"click"}, false), true, 500, "chevron.compact.up"},
        {"subtask collapses when first shown", monologue({"a"}, {"click"}, false, true), false, 240,
         "chevron.compact.down"},
        {"active subtask", monologue({"a"}, {"click"}, true, true), false, 500, "chevron.compact.down"},
        {"no step pictures", monologue({"a"}, {}, false), true, 500, ""},
        {"empty latest action", monologue({"a"}, {"x", ""}, false), true, 500, ""},
        {"no lines", monologue({}, {"click"}, true), true, 500, ""},
    };
    for (const auto& c : cases) {
        auto& view = show(c.item);
        EXPECT_EQ(view.expanded(), c.expanded) << c.name;
        EXPECT_EQ(view.card().get_allocated_width(), c.cardWidth) << c.name;
        EXPECT_EQ(view.chevronSymbol(), c.chevron) << c.name;
    }
}

TEST_F(MonologueViewDesktopTest, TheCardLiesAtTheLeadingEdgeOfAWideRowAndInTheMiddleOfANarrowOne) {
    KV_REQUIRE_DESKTOP();
    struct Case {
        const char* name;
        int rowWidth;
        bool active;
        int cardX; // the card's left edge in the row
    };
    // A centred card starts at half the space left over: (400 - 240) / 2 = 80 and (300 - 240) / 2
    // = 30. The wide card fills a 300 pixel row, so its edge is 0 whichever rule applies.
    const Case cases[] = {
        {"wide row, narrow card", 800, false, 0},
        {"wide row, wide card", 800, true, 0},
        {"just over 400", 401, false, 0},
        {"400: centred", 400, false, 80},
        {"narrow row, narrow card", 300, false, 30},
        {"narrow row, the card takes it all", 300, true, 0},
    };
    for (const auto& c : cases) {
        // A subtask's card collapses, so only the active one is wide.
        auto& view = show(monologue({"a"}, {"click"}, c.active, true), c.rowWidth);
        // The default size is a request to the window system, and the 400 and 401 cases mean
        // nothing unless the row got exactly that width.
        ASSERT_EQ(view.get_allocated_width(), c.rowWidth) << c.name;
        int x = 0, y = 0;
        view.card().translate_coordinates(view, 0, 0, x, y);
        EXPECT_EQ(x, c.cardX) << c.name;
    }
}

TEST_F(MonologueViewDesktopTest, TitleIsBoldOnlyWhileActive) {
    KV_REQUIRE_DESKTOP();
    auto item = monologue({"a"}, {"click"}, true);
    auto& view = show(item);
    // get_label gives the text with its markup, while get_text would drop the tags and hide the
    // difference.
    EXPECT_NE(view.title().get_label().find("<b>"), std::string::npos);
    item.active = false;
    view.update(item);
    EXPECT_EQ(view.title().get_label().find("<b>"), std::string::npos);
}

TEST_F(MonologueViewDesktopTest, ClicksToggleButAnEmptyMonologueNeverExpands) {
    KV_REQUIRE_DESKTOP();
    auto& view = show(monologue({"one", "two"}, {"typed"}, false));
    ASSERT_TRUE(view.expanded());
    click(view);
    EXPECT_FALSE(view.expanded());
    // expanded() changes within the click, but the new width is allocated in a later pass of the
    // main loop.
    testing::serveFor(50ms);
    EXPECT_EQ(view.card().get_allocated_width(), 240);
    EXPECT_EQ(view.lines(), nullptr) << "no Markdown while collapsed";
    EXPECT_NE(testing::widgetNamed(view, "typed"), nullptr) << "the latest action";
    click(view);
    EXPECT_TRUE(view.expanded());

    // This card also starts expanded, so the first click collapses it and the second is the one
    // that would expand it again.
    auto& empty = show(monologue({}, {"typed"}, false));
    click(empty);
    EXPECT_FALSE(empty.expanded());
    click(empty);
    EXPECT_FALSE(empty.expanded());
}

TEST_F(MonologueViewDesktopTest, ExpandedLinesAreParagraphs) {
    KV_REQUIRE_DESKTOP();
    // Asterisks are read as Markdown emphasis, while angle brackets must come out as typed.
    auto& view = show(monologue({"first *line*", "second", "third <b>"}, {"x"}, true));
    ASSERT_NE(view.lines(), nullptr);
    auto labels = testing::widgetsOfType<Gtk::Label>(*view.lines());
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0]->get_text(), "first line");
    EXPECT_EQ(labels[2]->get_text(), "third <b>");
}

TEST_F(MonologueViewDesktopTest, SubtaskListScrollsToItsLastLineWhenItGrows) {
    KV_REQUIRE_DESKTOP();
    auto item = monologue({"line 1", "line 2", "line 3"}, {"step"}, true, true);
    auto& view = show(item);
    auto* list = view.subtaskLines();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->get_allocated_height(), MonologueAsyncSubtaskCollapsedView::height);
    EXPECT_EQ(list->get_vadjustment()->get_value(), 0) << "no scroll when first shown";
    item.monologue.push_back("line 4");
    view.update(item);
    auto adjustment = list->get_vadjustment();
    // Scrolling follows the new layout, so it needs the main loop. The first condition matters: if
    // the lines all fitted, upper would equal the page size and the second would hold at value 0
    // without any scrolling.
    ASSERT_TRUE(testing::serveUntil([&] {
        return adjustment->get_upper() > adjustment->get_page_size() &&
               adjustment->get_value() == adjustment->get_upper() - adjustment->get_page_size();
    })) << adjustment->get_value()
        << " of " << adjustment->get_upper();
    EXPECT_EQ(list->lineCount(), 4u);
}

} // namespace
} // namespace kv::app
