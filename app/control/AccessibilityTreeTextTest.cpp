/*
 * Runs the tree walks over an in-memory accessibility tree and compares their output character by
 * character. Trees come from the shared page fixture through Page or from inline JSON through tree
 * and load; nodes are then looked up by their JSON id and wrapped in a UIElement. The whole page
 * is checked against golden files, single rules against literal strings. The numbering is owned by
 * the test: a fresh one starts at 0, and one passed to a second walk goes on counting. The fake
 * also counts reads, which shows whether a walk keeps to its bulk read.
 */
#include "app/control/AccessibilityTreeText.h"

#include "platform/accessibility/fake/FakeAccessibilityBackend.h"
#include "tests/support/Golden.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kv::app {
namespace {

using agent::UIElement;
using platform::FakeAccessibilityBackend;
using platform::Point;
using platform::Rect;

// Turns JSON into a shared backend, as UIElement takes it. JSON that does not parse is recorded as
// a test failure with the parser's message and gives null, so callers must pass a valid tree
// before looking up nodes.
std::shared_ptr<FakeAccessibilityBackend> load(const std::string& json) {
    auto made = FakeAccessibilityBackend::fromJson(json);
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    return made ? std::shared_ptr<FakeAccessibilityBackend>(std::move(*made)) : nullptr;
}

// One application whose root is the given node.
std::shared_ptr<FakeAccessibilityBackend> tree(const std::string& rootNode) {
    // The argument must be one complete JSON object: {"id": "e"} becomes {"apps": [{"pid": 1,
    // "root": {"id": "e"}}]}.
    return load(R"({"apps": [{"pid": 1, "root": )" + rootNode + "}]}");
}

// The page fixture behind a backend of its own. Each test builds a new one, so read counters from
// one test do not carry over into another.
struct Page {
    std::shared_ptr<FakeAccessibilityBackend> fake;
    Page() {
        auto made =
            FakeAccessibilityBackend::fromFile(kv::test::goldenPath("control/page-tree.json").string());
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
        fake = std::shared_ptr<FakeAccessibilityBackend>(std::move(*made));
    }
    // The id is the one given in the fixture's JSON and has to exist there.
    UIElement at(const char* id) const { return UIElement(fake, fake->node(id)); }
};

// The web area of the page fixture, as the web view shows it.
const Rect kWebView(0, 100, 1280, 700);

// Writes a numbering as text for the goldens. The map is ordered by number, so the lines come out
// in a stable order. Every box must have its element set, because it is dereferenced for the id,
// and any colour other than red is written as green.
std::string describe(const FakeAccessibilityBackend& fake, const AccessibilityNumbering& numbering) {
    std::string text = "--- counter: " + std::to_string(numbering.counter) + "\n";
    for (const auto& [id, box] : numbering.idToBoundingBox) {
        text += std::to_string(id) + " " + fake.idOf(box.element->node()) + " " +
                platform::toString(box.frame) + " web " + platform::toString(box.frameWebViewCoordinates) +
                (box.color == BoxColor::redColor() ? " red" : " green") + " {" + box.description + "}\n";
    }
    return text + "--- focused: " + numbering.focusedElement + "\n";
}

// Covers all three walks on one realistic page. The text walk and the box walk get separate
// numberings, so both start at 0 and their goldens can be read side by side.
TEST(AccessibilityTreeTextTest, PageTextsMatchGoldens) {
    Page page;
    AccessibilityNumbering html;
    const std::string text = accessibilityTreeToHTML(page.at("page"), html, kWebView, kWebView);
    // Text and boxes share one golden, so a shifted number shows in the tag and in its box
    // together.
    kv::test::expectGolden("control/page-html.txt", text + "\n" + describe(*page.fake, html));
    AccessibilityNumbering boxes;
    collectAccessibilityBoxes(page.at("page"), boxes);
    kv::test::expectGolden("control/page-boxes.txt", describe(*page.fake, boxes));
    // The walks end their text without a line break, so one is added to close the file's last
    // line.
    kv::test::expectGolden("control/page-xml.txt", elementTreeToXML(page.at("page"), std::nullopt) + "\n");
    kv::test::expectGolden("control/page-xml-clipped.txt",
                           elementTreeToXML(page.at("page"), kWebView, FrameAttributes::include) + "\n");
}

// Runs without a visible area or a clip, so that no part of the page is left out of the search for
// the password.
TEST(AccessibilityTreeTextTest, PasswordFieldsReadAsAbsentInEveryText) {
    Page page;
    AccessibilityNumbering numbering;
    // The order matters: a braced list is evaluated from left to right, so describe sees the
    // numbering that the first walk has just filled.
    const std::string texts[] = {
        accessibilityTreeToHTML(page.at("page"), numbering, std::nullopt, std::nullopt),
        elementTreeToXML(page.at("page"), std::nullopt, FrameAttributes::include),
        describe(*page.fake, numbering)};
    for (const auto& text : texts) {
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
        // Also guards the check above, which an empty text would pass.
        EXPECT_NE(text.find("Password"), std::string::npos) << "the field itself stays";
    }
}

// Changes nothing but the role description from case to case. The element has no action and is no
// text entry, so it takes no number and both text walks must give the same string.
TEST(AccessibilityTreeTextTest, TagsComeFromRoleDescriptions) {
    struct Case {
        const char* name;
        const char* roleDescription; // nullptr: absent
        const char* expected;
    };
    const Case cases[] = {
        {"group", "group", "<div>x\n</div>"},
        {"link", "link", "<a>x\n</a>"},
        {"text", "text", "<p>x\n</p>"},
        {"heading", "heading", "<h>x\n</h>"},
        {"blanks removed", "check box", "<checkbox>x\n</checkbox>"},
        {"other kinds kept", "HTML content", "<HTMLcontent>x\n</HTMLcontent>"},
        {"case-sensitive", "Group", "<Group>x\n</Group>"},
        {"absent", nullptr, "<div>x\n</div>"},
    };
    for (const auto& c : cases) {
        // The description "x" gives the element a body, which keeps it in the text whatever its
        // tag.
        std::string attributes = R"("AXRole": "AXGroup", "AXDescription": "x")";
        // For nullptr the attribute is left out altogether rather than written empty; the expected
        // tag is then div.
        if (c.roleDescription)
            attributes += std::string(R"(, "AXRoleDescription": ")") + c.roleDescription + "\"";
        auto fake = tree(R"({"id": "e", "attributes": {)" + attributes + "}}");
        UIElement e(fake, fake->node("e"));
        AccessibilityNumbering numbering;
        EXPECT_EQ(accessibilityTreeToHTML(e, numbering, std::nullopt, std::nullopt), c.expected) << c.name;
        EXPECT_EQ(elementTreeToXML(e, std::nullopt), c.expected) << c.name;
    }
}

// Each case is a tree of one element, which either takes number 0 or none. The table separates
// three outcomes: numbered with a box from both walks, numbered with no box from the box walk, and
// not numbered.
TEST(AccessibilityTreeTextTest, InteractiveTestsDecideNumbersAndBoxes) {
    struct Case {
        const char* name;
        const char* node;  // attributes and actions of one element
        const char* html;  // its text
        // Not the same as having a number: a text field without actions shows id=0 in the text
        // while the box walk stores nothing for it.
        bool boxCollected; // collectAccessibilityBoxes stores a box under 0
    };
    // An element with neither number nor text vanishes entirely, as the press without any text
    // shows: its expected text is empty. The same press on tag input keeps its element, because
    // the tag alone earns the number.
    const Case cases[] = {
        {"press with a title",
         R"("actions": ["AXPress"], "attributes": {"AXRoleDescription": "button", "AXTitle": "Go"})",
         "<button id=0 title=\"Go\">\n</button>", true},
        {"increment with a description",
         R"("actions": ["AXIncrement"], "attributes": {"AXRoleDescription": "slider", "AXDescription": "Volume"})",
         "<slider id=0>Volume\n</slider>", true},
        {"press without any text", R"("actions": ["AXPress"], "attributes": {"AXRoleDescription": "button"})",
         "", false},
        {"another action with text",
         R"("actions": ["AXShowMenu"], "attributes": {"AXRoleDescription": "button", "AXTitle": "Go"})",
         "<button title=\"Go\">\n</button>", false},
        {"tag textfield without actions", R"("attributes": {"AXRoleDescription": "text field"})",
         "<textfield id=0>\n</textfield>", false},
        {"tag input, press without text",
         R"("actions": ["AXPress"], "attributes": {"AXRoleDescription": "input"})", "<input id=0>\n</input>",
         false},
        {"tag textfield, press with text",
         R"("actions": ["AXPress"], "attributes": {"AXRoleDescription": "text field", "AXTitle": "Name"})",
         "<textfield id=0 title=\"Name\">\n</textfield>", true},
        {"text area role", R"("attributes": {"AXRole": "AXTextArea", "AXRoleDescription": "textarea"})",
         "<textarea id=0>\n</textarea>", true},
        {"combo box role", R"("attributes": {"AXRole": "AXComboBox", "AXRoleDescription": "combo box"})",
         "<combobox id=0>\n</combobox>", true},
        // A page's select, and choices named only by a label beside them: no press, no text of their own.
        {"select (pop-up button role)",
         R"("attributes": {"AXRole": "AXPopUpButton", "AXRoleDescription": "pop up button"})",
         "<popupbutton id=0>\n</popupbutton>", true},
        {"check box role", R"("attributes": {"AXRole": "AXCheckBox", "AXRoleDescription": "check box"})",
         "<checkbox id=0>\n</checkbox>", true},
        {"radio button role",
         R"("attributes": {"AXRole": "AXRadioButton", "AXRoleDescription": "radio button"})",
         "<radiobutton id=0>\n</radiobutton>", true},
        {"unreadable actions",
         R"("errors": {"AXTitle": -25204}, "attributes": {"AXRoleDescription": "button", "AXDescription": "Go"})",
         "<button>Go\n</button>", false},
    };
    for (const auto& c : cases) {
        // All cases share one frame, so a difference in the result can come from the attributes
        // and actions alone.
        auto fake = tree(std::string(R"({"id": "e", "frame": [0, 0, 10, 10], )") + c.node + "}");
        UIElement e(fake, fake->node("e"));
        AccessibilityNumbering html;
        EXPECT_EQ(accessibilityTreeToHTML(e, html, std::nullopt, std::nullopt), c.html) << c.name;
        AccessibilityNumbering boxes;
        collectAccessibilityBoxes(e, boxes);
        // Must hold even where no box is stored: for the text field without actions both counters
        // end at 1. Otherwise a number read in the text could point to another element's box.
        EXPECT_EQ(boxes.counter, html.counter) << c.name << ": both walks give the same numbers";
        EXPECT_EQ(boxes.idToBoundingBox.count(0), c.boxCollected ? 1u : 0u) << c.name;
    }
}

// Checks that numbers run on from one walk to the next and that a parent's subtree is finished
// before its next sibling is numbered.
TEST(AccessibilityTreeTextTest, NumbersFollowPreOrderAcrossWalks) {
    // A group holding a link; a text field numbered for its tag; then a button.
    auto fake = tree(R"({"id": "root", "attributes": {"AXRoleDescription": "group"}, "children": [
        {"id": "g", "frame": [0, 0, 100, 20], "attributes": {"AXRoleDescription": "group"}, "children": [
          {"id": "link", "frame": [0, 0, 50, 20], "actions": ["AXPress"],
           "attributes": {"AXRoleDescription": "link", "AXTitle": "Home"}}]},
        {"id": "field", "frame": [0, 30, 100, 20], "attributes": {"AXRoleDescription": "text field"}},
        {"id": "ok", "frame": [0, 60, 100, 20], "actions": ["AXPress"],
         "attributes": {"AXRoleDescription": "button", "AXTitle": "OK"}}]})");
    UIElement root(fake, fake->node("root"));

    AccessibilityNumbering numbering;
    numbering.counter = 5; // a caller numbering a second tree goes on from the first
    // The group itself is not interactive and takes no number, so the link below it gets the
    // caller's 5 and the counter moves to 6.
    EXPECT_EQ(
        accessibilityTreeToHTML(UIElement(fake, fake->node("g")), numbering, std::nullopt, std::nullopt),
        "<div><a id=5 title=\"Home\">\n</a>\n</div>");
    // The link is numbered again, now as 6, since a walk does not recall numbers given earlier.
    // The field and the button follow with 7 and 8.
    EXPECT_EQ(accessibilityTreeToHTML(root, numbering, std::nullopt, std::nullopt),
              "<div><div><a id=6 title=\"Home\">\n</a>\n</div><textfield id=7>\n</textfield><button id=8 "
              "title=\"OK\">\n</button>\n</div>");
    // Started at 5, one number from the first walk and three from the second.
    EXPECT_EQ(numbering.counter, 9);

    AccessibilityNumbering boxes;
    collectAccessibilityBoxes(root, boxes);
    EXPECT_EQ(boxes.counter, 3);
    // Fewer boxes than numbers: code that goes through the map cannot assume that its keys are
    // consecutive.
    ASSERT_EQ(boxes.idToBoundingBox.size(), 2u) << "the text field leaves a gap at 1";
    EXPECT_EQ(fake->idOf(boxes.idToBoundingBox.at(0).element->node()), "link");
    EXPECT_EQ(fake->idOf(boxes.idToBoundingBox.at(2).element->node()), "ok");
    // The box walk is given no origin, so it has nothing to count web-view coordinates from.
    EXPECT_FALSE(boxes.idToBoundingBox.at(2).frameWebViewCoordinates);
    EXPECT_EQ(boxes.idToBoundingBox.at(2).color, BoxColor::greenColor());
}

// Leaving an element out of the text must not shift the numbers after it, or the text and the box
// walk, which has no visible area, would disagree.
TEST(AccessibilityTreeTextTest, HiddenLeavesKeepTheirNumbers) {
    auto fake = tree(
        R"({"id": "root", "frame": [0, 0, 100, 100], "attributes": {"AXRoleDescription": "group"}, "children": [
        {"id": "far", "frame": [0, 500, 50, 20], "actions": ["AXPress"],
         "attributes": {"AXRoleDescription": "button", "AXTitle": "Far"}},
        {"id": "farParent", "frame": [0, 600, 50, 20], "attributes": {"AXRoleDescription": "group"}, "children": [
          {"id": "label", "attributes": {"AXRoleDescription": "text", "AXDescription": "inside"}}]},
        {"id": "edge", "frame": [90, 90, 20, 20], "actions": ["AXPress"],
         "attributes": {"AXRoleDescription": "button", "AXTitle": "Edge"}},
        {"id": "frameless", "actions": ["AXPress"], "attributes": {"AXRoleDescription": "button", "AXTitle": "Nowhere"}}]})");
    AccessibilityNumbering numbering;
    // The centres decide: "far" is at (25, 510), and "edge" at (90 + 10, 90 + 10) = (100, 100),
    // just on the far corner. They still use up 0 and 1, so the first number in the text is 2.
    const std::string text = accessibilityTreeToHTML(UIElement(fake, fake->node("root")), numbering,
                                                     Rect(0, 0, 100, 100), std::nullopt);
    // "far" lies below the visible area and "edge" is centred on its edge (outside: the edges at the
    // right and bottom are not inside); a parent outside stays when it has children; a leaf without
    // a frame is never filtered.
    EXPECT_EQ(text, "<div><div><p>inside\n</p>\n</div><button id=2 title=\"Nowhere\">\n</button>\n</div>");
    EXPECT_EQ(numbering.counter, 3);
    EXPECT_EQ(numbering.idToBoundingBox.size(), 3u);
    EXPECT_EQ(numbering.idToBoundingBox.at(2).frame, Rect())
        << "a frameless element's box is the zero rectangle";
}

TEST(AccessibilityTreeTextTest, BoxesCarryWebViewCoordinatesWhenAnOriginIsGiven) {
    Page page;
    // Two numberings, because a second walk on the first one would continue its count and number 0
    // would still be the box with coordinates.
    AccessibilityNumbering withOrigin, without;
    (void)accessibilityTreeToHTML(page.at("page"), withOrigin, std::nullopt, kWebView);
    (void)accessibilityTreeToHTML(page.at("page"), without, std::nullopt, std::nullopt);
    const auto& signin = withOrigin.idToBoundingBox.at(0);
    EXPECT_EQ(page.fake->idOf(signin.element->node()), "signin");
    EXPECT_EQ(signin.frame, Rect(20, 160, 80, 30));
    // The frame less the origin (0, 100): x 20 - 0 = 20 and y 160 - 100 = 60, with the size
    // unchanged.
    EXPECT_EQ(signin.frameWebViewCoordinates, Rect(20, 60, 80, 30));
    EXPECT_EQ(signin.color, BoxColor::redColor());
    EXPECT_FALSE(without.idToBoundingBox.at(0).frameWebViewCoordinates);
}

// Marks two elements as focused, the text field first and the button after it in pre-order, so the
// button's text has to replace the field's.
TEST(AccessibilityTreeTextTest, TheLastFocusedElementWins) {
    auto fake = tree(R"({"id": "root", "attributes": {"AXRoleDescription": "group"}, "children": [
        {"id": "a", "attributes": {"AXRoleDescription": "text field", "AXFocused": true, "AXTitle": "First"}},
        {"id": "b", "actions": ["AXPress"], "attributes": {"AXRoleDescription": "button", "AXFocused": true,
         "AXTitle": "Second"}, "children": [
           {"id": "c", "attributes": {"AXRoleDescription": "text", "AXDescription": "inner"}}]}]})");
    UIElement root(fake, fake->node("root"));
    AccessibilityNumbering html;
    (void)accessibilityTreeToHTML(root, html, std::nullopt, std::nullopt);
    // The number is 1 because the text field before it took 0. The focused button's child has no
    // focus of its own and leaves the text alone.
    EXPECT_EQ(html.focusedElement, "<button id=1 title=\"Second\"><button>");
    AccessibilityNumbering boxes;
    collectAccessibilityBoxes(root, boxes);
    // The box walk writes the bare tag where the text walk writes the opening tag with its
    // attributes, so the two results are not interchangeable.
    EXPECT_EQ(boxes.focusedElement, "button<button>");

    // Without a focused element the caller's text stays.
    AccessibilityNumbering untouched;
    // Both walks then run over "c", which is not focused. A walk that cleared the field at its
    // start would lose the result of an earlier one.
    untouched.focusedElement = "before";
    (void)accessibilityTreeToHTML(UIElement(fake, fake->node("c")), untouched, std::nullopt, std::nullopt);
    collectAccessibilityBoxes(UIElement(fake, fake->node("c")), untouched);
    EXPECT_EQ(untouched.focusedElement, "before");
}

// Quotes, angle brackets and line breaks go through unescaped, so the result cannot be handed to
// an HTML or XML parser.
TEST(AccessibilityTreeTextTest, AttributeValuesAreWrittenVerbatim) {
    // The value description is a number, not a string: the numbered text writes it as "7", while
    // the plainer text has no such attribute at all.
    auto fake = tree(R"({"id": "e", "attributes": {"AXRoleDescription": "text field",
        "AXTitle": "say \"hi\" <b>", "AXValue": "a\nb", "AXPlaceholderValue": "it's", "AXValueDescription": 7}})");
    UIElement e(fake, fake->node("e"));
    AccessibilityNumbering numbering;
    EXPECT_EQ(accessibilityTreeToHTML(e, numbering, std::nullopt, std::nullopt),
              "<textfield id=0 title=\"say \"hi\" <b>\" value=\"a\nb\" placeholderValue=\"it's\" "
              "valueDescription=\"7\">\n</textfield>");
    EXPECT_EQ(elementTreeToXML(e, std::nullopt),
              "<textfield title=\"say \"hi\" <b>\" value=\"a\nb\" placeholderValue=\"it's\">\n</textfield>");
}

// A child is judged by its own frame before anything below it is looked at, so a descendant inside
// the clip is lost along with a parent that has no frame or lies outside.
TEST(AccessibilityTreeTextTest, ClippedXmlPrunesBeforeDescending) {
    auto fake = tree(
        R"({"id": "root", "frame": [0, 0, 100, 100], "attributes": {"AXRoleDescription": "group"}, "children": [
        {"id": "frameless", "attributes": {"AXRoleDescription": "group"}, "children": [
          {"id": "inside", "frame": [10, 10, 10, 10], "attributes": {"AXRoleDescription": "text", "AXDescription": "hidden by its parent"}}]},
        {"id": "outside", "frame": [200, 0, 10, 10], "attributes": {"AXRoleDescription": "group"}, "children": [
          {"id": "back", "frame": [10, 10, 10, 10], "attributes": {"AXRoleDescription": "text", "AXDescription": "under an outside parent"}}]},
        {"id": "shown", "frame": [50, 50, 100, 100], "attributes": {"AXRoleDescription": "text", "AXDescription": "partly in"}}]})");
    UIElement root(fake, fake->node("root"));
    // "shown" runs from 50 to 150 and the clip ends at 100, so a partial overlap is enough. It has
    // a description and therefore shows its frame; the root has a frame but no description and
    // shows none.
    EXPECT_EQ(elementTreeToXML(root, Rect(0, 0, 100, 100), FrameAttributes::include),
              "<div><p frame=\"(50.0, 50.0, 100.0, 100.0)\">partly in\n</p>\n</div>");
    // Without a clip both pruned branches come back, and the default of the last argument leaves
    // the frames out.
    const std::string all = elementTreeToXML(root, std::nullopt);
    EXPECT_NE(all.find("hidden by its parent"), std::string::npos);
    EXPECT_NE(all.find("under an outside parent"), std::string::npos);
    EXPECT_EQ(all.find("frame="), std::string::npos);
}

// Counts reads rather than comparing text: a walk that asked elements one by one would give the
// right output and still fail here.
TEST(AccessibilityTreeTextTest, WalksReadTheTreeInBulk) {
    Page page;
    page.fake->resetCounters();
    platform::PrefetchSpec spec;
    (void)page.fake->prefetchSubtree(page.fake->node("page"), spec);
    // The yardstick: what one bulk read of the whole page costs, measured on the fake itself so
    // that it follows the fixture when elements are added.
    const std::size_t bulk = page.fake->totalLiveReads();
    struct Case {
        const char* name;
        std::function<void()> walk;
        // The box walk reads the tree's facts in bulk, then the elements that may take a number
        // once more, all together; the text walks read everything in their one bulk read.
        bool candidatesReadAgain;
    };
    // Shared by the first two walks, so the second goes on counting. That does no harm, as nothing
    // here looks at the numbers.
    AccessibilityNumbering numbering;
    const Case cases[] = {
        {"html", [&] { (void)accessibilityTreeToHTML(page.at("page"), numbering, kWebView, kWebView); },
         false},
        {"boxes", [&] { collectAccessibilityBoxes(page.at("page"), numbering); }, true},
        {"xml", [&] { (void)elementTreeToXML(page.at("page"), kWebView, FrameAttributes::include); }, false},
    };
    // Elements without any text that are no text entry: never numbered, so never read on their own.
    const char* textless[] = {"page", "nav", "form", "footer", "icon"};
    for (const auto& c : cases) {
        // The counters add up over calls, so they are cleared before each walk, also dropping the
        // reads made for the yardstick.
        page.fake->resetCounters();
        c.walk();
        if (!c.candidatesReadAgain) {
            // Action lists and link targets come with the bulk read: nothing is read element by element.
            EXPECT_EQ(page.fake->totalLiveReads(), bulk) << c.name;
            continue;
        }
        // One bulk read for the tree; the second look at the candidates shows up in their own read
        // counts below.
        EXPECT_EQ(page.fake->bulkReads().size(), 1u) << c.name;
        for (const char* id : textless)
            EXPECT_EQ(page.fake->liveReads(page.fake->node(id)), 1u) << c.name << " " << id;
        // At most one read from the bulk pass and one from the second pass over the candidates.
        for (const char* id : {"signin", "user", "password", "notes", "volume", "submit", "help", "more"})
            EXPECT_LE(page.fake->liveReads(page.fake->node(id)), 2u) << c.name << " " << id;
    }
}

// All the nodes sit in one tree, and the cases differ in the starting element and the rectangle,
// which together decide how far the search has to go.
TEST(AccessibilityTreeTextTest, VisiblePointFindsAClickablePointInside) {
    auto fake = tree(R"({"id": "root", "frame": [0, 0, 400, 400], "children": [
        {"id": "row", "frame": [0, 0, 400, 300], "children": [
          {"id": "wide", "frame": [0, 100, 400, 20]},
          {"id": "top", "frame": [0, 0, 200, 20]},
          {"id": "near", "frame": [0, 130, 200, 20]},
          {"id": "narrow", "frame": [0, 105, 150, 10]},
          {"id": "aside", "frame": [300, 110, 20, 20]},
          {"id": "frameless"}]},
        {"id": "band", "frame": [0, 350, 400, 20]}]})");
    struct Case {
        const char* name;
        const char* element;
        Rect rect;
        std::optional<Point> expected;
    };
    // In the sibling case "top" is centred at y 10 and "near" at y 140, so 30 beats 100. Both end
    // exactly at x = 200, which must count as spanned. One level up, "band" spans the x of 310
    // that "aside" is centred on, but the answer is the centre of "band", (200, 360), not a point
    // at x 310.
    const Case cases[] = {
        {"its centre inside", "wide", Rect(0, 0, 400, 400), Point{200, 110}},
        {"no frame", "frameless", Rect(0, 0, 400, 400), std::nullopt},
        // The centre (200, 110) lies outside. Of the siblings centred inside and spanning x = 200,
        // "top" comes first and "near" is nearer vertically; "narrow" ends before x = 200.
        {"the vertically nearest sibling", "wide", Rect(0, 0, 150, 400), Point{100, 140}},
        // No sibling of "aside" qualifies; among its parent's siblings "band" does.
        {"up a level", "aside", Rect(0, 340, 400, 60), Point{200, 360}},
        {"nothing inside", "aside", Rect(1000, 1000, 10, 10), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto point = visiblePoint(UIElement(fake, fake->node(c.element)), c.rect);
        EXPECT_EQ(point.has_value(), c.expected.has_value()) << c.name;
        // The points are compared when both exist; a missing one has already failed the check
        // above, and dereferencing it would be undefined.
        if (point && c.expected) {
            EXPECT_EQ(*point, *c.expected) << c.name;
        }
    }
}

// A link target that has the wrong type, cannot be read or does not exist gives the same empty
// result, so a caller cannot tell these cases apart.
TEST(AccessibilityTreeTextTest, LinkTargets) {
    auto fake = tree(R"({"id": "root", "children": [
        {"id": "link", "attributes": {"AXRole": "AXLink", "AXURL": "http://127.0.0.1/a?b=1"}},
        {"id": "empty", "attributes": {"AXRole": "AXLink", "AXURL": ""}},
        {"id": "number", "attributes": {"AXRole": "AXLink", "AXURL": 3}},
        {"id": "broken", "errors": {"AXURL": -25204}},
        {"id": "none"}]})");
    struct Case {
        const char* element;
        std::optional<std::string> expected;
    };
    const Case cases[] = {{"link", "http://127.0.0.1/a?b=1"},
                          {"empty", std::nullopt},
                          {"number", std::nullopt},
                          {"broken", std::nullopt},
                          {"none", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(linkURL(UIElement(fake, fake->node(c.element))), c.expected) << c.element;
}

} // namespace
} // namespace kv::app
