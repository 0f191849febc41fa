// The shared primitives against real programs: the X11 clipboard, and the attribute and cell
// primitives on the GTK 3 fixture's 200-row list read through AT-SPI.

#include "agent/ActionSpace/Primitives/ElementValues.h"
#include "agent/ActionSpace/Primitives/tests/TestController.h"
#include "platform/accessibility/linux/AtspiBackend.h"
#include "platform/clipboard/linux/X11Clipboard.h"
#include "tests/fixtures/FixtureTexts.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;
using test::outcomeOf;
using ::testing::HasSubstr;

using kv::test::eventually;

// Keeps one entry per list item, with a marker for items that are not text, so sizes and positions
// still match the list. A value that is not a list gives an empty vector.
std::vector<std::string> textsOf(const Value& value) {
    std::vector<std::string> out;
    if (const List* list = value.list())
        for (const auto& item : *list)
            out.push_back(item.string() ? *item.string() : "<not text>");
    return out;
}

TEST(PrimitivesDesktopTest, ClipboardRoundTripThroughX11) {
    KV_REQUIRE_DESKTOP();
    auto owner = platform::X11Clipboard::open();
    ASSERT_TRUE(owner.has_value()) << platform::toString(owner.error());
    PrimitiveEnvironment env;
    // Ownership moves into the environment here; owner must not be used for clipboard calls
    // afterwards.
    env.clipboard = std::shared_ptr<platform::X11Clipboard>(std::move(*owner));
    auto controller = std::make_shared<test::TestController>(env);
    auto table = controller->primitives();

    // 25 characters plus 150 make 175, over the 100 that a message shows, and the umlauts, the ß
    // and the dash check that UTF-8 survives the trip.
    const std::string text = "Grüße from a primitive — " + std::string(150, 'x');
    auto copied = outcomeOf(table.at("CopyToClipboard")({{"text", Value(text)}}));
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->result(), OutcomeType::success);
    EXPECT_THAT(copied->messages().back(), HasSubstr("...(truncated) to clipboard."));

    // Another X connection reads what our owner thread serves.
    auto reader = platform::X11Clipboard::open();
    ASSERT_TRUE(reader.has_value());
    auto read = (*reader)->text();
    ASSERT_TRUE(read.has_value()) << platform::toString(read.error());
    EXPECT_EQ(*read, text);
    EXPECT_EQ(*table.at("getFromClipboard")({})->string(), text);
}

// Starts the GTK 3 fixture for each test and connects to it over AT-SPI. The primitives resolve
// element values through known, so a test finds its elements first, passes them to learn(), and
// only then calls the table.
class FixtureListDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Returns with the members unset when the desktop is incomplete, so a test body has to
        // begin with KV_REQUIRE_DESKTOP before it touches them.
        if (!kv::test::missingDesktopPieces().empty())
            return;
        if (!std::filesystem::exists(kv::test::fixtureProgram(kv::test::FixtureApp::gtk3)))
            FAIL() << "fixture gtk3 not built";
        auto created = platform::AtspiBackend::create();
        ASSERT_TRUE(created.has_value());
        ax = std::shared_ptr<platform::AtspiBackend>(std::move(*created));
        fixture = kv::test::FixtureProcess::startFixture(kv::test::FixtureApp::gtk3);
        ASSERT_NE(fixture->waitForWindow(kv::fixture::texts::windowTitle), 0u);
        // The window can be up before the program is found on the accessibility bus, so this polls
        // until the lookup works; the next line dereferences the same lookup.
        ASSERT_TRUE(eventually([&] { return bool(ax->application(fixture->pid())); }));
        app = *ax->application(fixture->pid());
        env.resolveElement = known.resolver();
    }

    // The list: the parent of the row that holds the label "Row 1" (found by a live walk: the
    // toolkit creates accessible objects on first request).
    std::optional<UIElement> findList() {
        std::optional<UIElement> list;
        // A std::function, because the lambda has to call itself by name. Returning true ends the
        // whole search, even when the label turns out to have no row or no list above it.
        std::function<bool(const UIElement&, int)> walk = [&](const UIElement& e, int depth) {
            if (e.role() == "AXStaticText" && e.value() == "Row 1") {
                auto row = e.parent();
                list = row ? row->parent() : std::nullopt;
                return true;
            }
            // Tested after the match, so elements down to depth 13 are compared but their children
            // are not visited.
            if (depth > 12)
                return false;
            for (const auto& child : e.children())
                if (walk(child, depth + 1))
                    return true;
            return false;
        };
        // Each attempt walks again from the application element. If the label never turns up, list
        // stays empty and the caller's assertion reports it.
        eventually([&] { return walk(UIElement(ax, app), 0); });
        return list;
    }

    // Registers root and the given number of levels below it: depth 2 on the list covers the list,
    // its rows and the rows' children.
    void learn(const UIElement& root, int depth) {
        known.add(root);
        if (depth > 0)
            for (const auto& child : root.children())
                learn(child, depth - 1);
    }

    std::shared_ptr<platform::AtspiBackend> ax;
    std::unique_ptr<kv::test::FixtureProcess> fixture;
    platform::NodeHandle app;
    KnownElements known;
    PrimitiveEnvironment env;
};

TEST_F(FixtureListDesktopTest, CellsAndAttributesOfTheRowList) {
    KV_REQUIRE_DESKTOP();
    auto list = findList();
    ASSERT_TRUE(list) << "no list holding \"Row 1\"";
    learn(*list, 2);
    auto controller = std::make_shared<test::TestController>(env);
    auto table = controller->primitives();

    auto cells = table.at("GetCells")({{"column", elementValue(*list)}});
    ASSERT_TRUE(cells && cells->list());
    // Rows scrolled out of view count too, so the size is the full row count and not the number
    // visible.
    ASSERT_EQ(cells->list()->size(), std::size_t(kv::fixture::texts::rowCount));
    // Every row once; the rows on screen top to bottom. (Rows scrolled out of view report GTK's
    // "no position" origin, INT_MIN, as their frame.)
    std::set<std::string> all;
    // Row numbers in the order GetCells returned them, cut from the text after the four characters
    // of "Row ": "Row 17" gives 17.
    std::vector<int> onScreen;
    for (const auto& cell : *cells->list()) {
        auto value = table.at("GetCellValue")({{"cell", cell}});
        ASSERT_TRUE(value && value->string());
        all.insert(*value->string());
        auto frame = known.resolve(*cell.get<ElementPtr>())->frame();
        // INT_MIN is about -2.1e9 and falls below this bound, while a row slightly above the
        // screen's top edge, with a small negative y, still counts.
        if (frame && frame->minY() > -1e9)
            onScreen.push_back(std::stoi(value->string()->substr(4)));
    }
    // The set drops duplicates, so a full size means that no row was returned twice.
    EXPECT_EQ(all.size(), std::size_t(kv::fixture::texts::rowCount));
    EXPECT_TRUE(all.contains("Row 1") && all.contains("Row 200"));
    // With only one or two rows the order check below would prove little.
    ASSERT_GE(onScreen.size(), 5u);
    // Neighbours must differ by exactly one: if the first visible row is 3, the next ones have to
    // be 4, 5 and so on.
    for (std::size_t k = 0; k < onScreen.size(); ++k)
        EXPECT_EQ(onScreen[k], onScreen[0] + int(k)) << "on-screen rows in order";

    std::vector<Value> firstTwo{(*cells->list())[0], (*cells->list())[1]};
    auto lines = outcomeOf(
        table.at("GetAttributesOfElements")({{"elements", Value(List(firstTwo, List::ElementType::element))},
                                             {"attributes", Value(List::strings({"role", "frame"}))},
                                             {"separator", Value(";")}}));
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->result(), OutcomeType::success);
    auto rows = textsOf(lines->returnValue());
    ASSERT_EQ(rows.size(), 2u);
    // One line per element, in the order of the attributes asked for: the role, the separator,
    // then four decimals for the frame. The first two, the position, may be negative; the last
    // two, the size, may not.
    for (const auto& row : rows)
        EXPECT_THAT(row, ::testing::MatchesRegex(
                             "AXGroup;-?[0-9]+\\.[0-9]+,-?[0-9]+\\.[0-9]+,[0-9]+\\.[0-9]+,[0-9]+\\.[0-9]+"))
            << row;

    // One root goes in, so one text comes out, and it has to hold the first and the last row.
    auto described = table.at("GetStructuredDescription")({{"fromElements", elementListValue({*list})}});
    ASSERT_TRUE(described && described->list() && described->list()->size() == 1u);
    const std::string& tree = *(*described->list())[0].string();
    EXPECT_THAT(tree, HasSubstr("Row 1"));
    EXPECT_THAT(tree, HasSubstr("Row 200"));
}

} // namespace
} // namespace kv::agent
