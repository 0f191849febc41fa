// Programs of the kind a model writes, run by the shared agent through the foreground primitives
// against loopback pages in our own browser window: a click into a page's text field and typing into
// it, and a sign-in through a login form. Each page records what it received (in its title), which
// the test reads from the web view. The window lives on this process's GTK main loop; the agent runs
// on a worker thread while the main loop keeps serving the accessibility bus.

#include "ForegroundDesktop.h"
#include "agent/ActionSpace/Agent.h"
#include "agent/ActionSpace/Foreground/ForegroundPrimitiveActions.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Kevolax/SimpleTree.h"
#include "agent/Services/testing/FrontFixture.h"
#include "app/control/perception/PagePressProbe.h"
#include "app/control/perception/PagePressWatcher.h"
#include "app/shell/BrowserWindow.h"
#include "app/ui/testing/PageFunction.h"
#include "llm/Log.h"
#include "platform/core/MainActor.h"
#include "tests/integration/WebPageLoop.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"
#include "tests/support/StubServer.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;

using kv::test::loadPage;
using kv::test::onWorker;
using kv::test::serveMainLoopUntil;

std::string titleOf(kv::app::BrowserWindow& window) {
    const char* title = webkit_web_view_get_title(window.webView());
    return title ? title : "";
}

// Brings our window to the front, with its page's web area in the accessibility tree. Empty when
// it is; else what went wrong.
std::string bringOurWindowToFront() {
    auto desktop = testing::linuxTestEnvironment().desktop;
    const bool front = kv::test::eventually([&] {
        if (desktop)
            (void)desktop->activate(getpid());
        auto app = workspace(testing::linuxTestEnvironment())->frontmostApplication();
        return app && app->pid == getpid() && Kevolax::getFrontmostAppWindow(testing::linuxTestEnvironment());
    });
    return front ? "" : "our window never became the front window";
}

// Answers "drawn" once every picture of the page is decoded and two frames have been drawn since.
constexpr const char* kPicturesDrawn =
    "await Promise.all(Array.from(document.images, (image) => image.decode().catch(() => {})));"
    "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));"
    "return 'drawn';";

class WebPageProgramsDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kv::test::startWebPageLoop(); }

    void SetUp() override {
        if (!kv::test::missingDesktopPieces().empty())
            return;
        // The accessibility backend refuses the main thread, so the environment is built on a worker.
        ASSERT_TRUE(onWorker([] { return testing::linuxEnvironmentReadyForTest(); }));
        kv::test::StubServer::Options options;
        options.staticDir = kv::test::sourceDir() / "tests" / "fixtures" / "pages";
        stub = std::make_unique<kv::test::StubServer>(options);
        // As the program's agent desktop does: tied texts are told apart by the page under them, and a
        // press into the page is confirmed by the page.
        testing::linuxEnvironmentForTest().environment->pressAtPoints = kv::app::pagePressProbe();
        testing::linuxEnvironmentForTest().environment->watchPagePress = kv::app::pagePressWatcher();
        window = std::make_unique<kv::app::BrowserWindow>();
        window->show();
        controller = ForegroundPrimitiveActions::create(
            ForegroundPrimitiveActions::PerceptionMode::fast, nullptr, AgentType::Orvane,
            {.environment = testing::linuxEnvironmentForTest().environment});
        kv::test::desktopAgent().setPrimitiveController(Agent::lookupFor(controller));
    }

    void TearDown() override {
        kv::test::desktopAgent().setPrimitiveController(nullptr);
        if (kv::test::missingDesktopPieces().empty()) {
            testing::linuxEnvironmentForTest().environment->pressAtPoints = nullptr;
            testing::linuxEnvironmentForTest().environment->watchPagePress = nullptr;
        }
        window.reset();
        serveMainLoopUntil([] { return false; }, 100ms);
    }

    // Shows the page and runs the program against it once our window is in front.
    Agent::RunResult runOnPage(const char* page, const char* program) {
        if (!loadPage(*window, stub->url(std::string("/pages/") + page))) {
            ADD_FAILURE() << page << " did not load";
            return {OutcomeType::failure, nullptr};
        }
        const std::string problem = onWorker([] { return bringOurWindowToFront(); });
        if (!problem.empty()) {
            ADD_FAILURE() << problem;
            return {OutcomeType::failure, nullptr};
        }
        // A page has loaded once its pictures arrived, not once they are on the screen: a busy
        // machine decodes and draws them later, and a program may read their words.
        if (app::testing::callPageFunction(window->webView(), kPicturesDrawn) != "drawn") {
            ADD_FAILURE() << page << ": its pictures were not drawn";
            return {OutcomeType::failure, nullptr};
        }
        return onWorker([program] { return kv::test::desktopAgent().runCode(program); });
    }

    // The text of the page's element with this id, read by the page's own script.
    std::string textOf(const char* id) { return propertyOf(id, "textContent"); }

    // The text of the page's element with this id once it reads `expected`, else what it reads when
    // the guard runs out: a busy page may take the program's last press a moment after it ended.
    std::string textOnceItReads(const char* id, const std::string& expected) {
        std::string text;
        serveMainLoopUntil([&] { return (text = textOf(id)) == expected; }, 30s);
        return text;
    }

    // A property of the page's element with this id (the value of a field), read by the page's script.
    std::string propertyOf(const char* id, const std::string& property) {
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&arguments, "{sv}", "id", g_variant_new_string(id));
        return app::testing::callPageFunction(window->webView(),
                                              "return document.getElementById(id)." + property + ";",
                                              {.arguments = g_variant_builder_end(&arguments), .guard = 10s})
            .value_or("");
    }

    bool titleBecomes(const std::string& expected) {
        return serveMainLoopUntil([&] { return titleOf(*window) == expected; }, 30s);
    }

    std::unique_ptr<kv::test::StubServer> stub;
    std::unique_ptr<kv::app::BrowserWindow> window;
    std::shared_ptr<ForegroundPrimitiveActions> controller;
};

TEST_F(WebPageProgramsDesktopTest, ClickIntoTheTextFieldThenType) {
    KV_REQUIRE_DESKTOP();
    auto [kind, outcome] = runOnPage("text-field.html", R"(Click("Write a note")
Type("Hello from the agent")
)");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_TRUE(titleBecomes("Note Pad - Focused; received: Hello from the agent")) << titleOf(*window);
}

TEST_F(WebPageProgramsDesktopTest, SignInThroughTheLoginForm) {
    KV_REQUIRE_DESKTOP();
    auto [kind, outcome] = runOnPage("login.html", R"(Click("User name")
Type("alice")
Click("Password")
Type("correct horse")
Click("Sign in")
)");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_TRUE(titleBecomes("Welcome - Example Account")) << titleOf(*window);
    EXPECT_EQ(textOnceItReads("result", "Signed in as alice with a password of 13 characters"),
              "Signed in as alice with a password of 13 characters");
}

TEST_F(WebPageProgramsDesktopTest, ContentAsJsonIsTheTreeReadElementByElement) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(loadPage(*window, stub->url("/pages/table.html")));
    ASSERT_EQ(onWorker([] { return bringOurWindowToFront(); }), "");
    struct Read {
        std::string content;
        std::string elementByElement;
    };
    const Read read = onWorker([this] {
        const AgentEnvironment& environment = *testing::linuxEnvironmentForTest().environment;
        Read r;
        auto reply = controller->getContent(Dictionary{{"format", Value(std::string("json"))}});
        if (const OutcomePtr* outcome = reply ? reply->get<OutcomePtr>() : nullptr; outcome && *outcome) {
            const Value content = (*outcome)->returnValue();
            if (const std::string* text = content.string())
                r.content = *text;
        }
        // The same tree read one attribute at a time, without any bulk read.
        if (auto front = Kevolax::getFrontmostAppWindow(environment))
            if (auto tree = Kevolax::buildSimpleTree(*front, 0, 20))
                r.elementByElement = encodeSimpleTree(*tree).value_or("");
        return r;
    });
    ASSERT_FALSE(read.content.empty());
    EXPECT_NE(read.content.find("Sales by region, in thousands"), std::string::npos) << read.content;
    EXPECT_EQ(read.content, read.elementByElement);
}

// Links inside paragraphs, each clicked by its own name: one with an address, one made of a span
// (its words stand in the paragraph's text), and one that the sentence before it names as well.
TEST_F(WebPageProgramsDesktopTest, ClickLinksInsideParagraphsByTheirNames) {
    KV_REQUIRE_DESKTOP();
    auto [kind, outcome] = runOnPage("inline-links.html", R"(Click("the opening chapter")
Click("errata")
Click("the appendix")
Click("Details")
)");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_EQ(textOnceItReads("clicked", "Clicked: first, errata, appendix, details"),
              "Clicked: first, errata, appendix, details");
}

// Words used as links or tabs inside running text, each clicked by its word, with an instruction box
// above the page that names every one of them: a tab made of a span, a link with an address, one
// whose word is bold inside it, one without an address that a script handles, and one at the end of
// a long sentence. The link is clicked, never the sentence or the instructions.
TEST_F(WebPageProgramsDesktopTest, WordsUsedAsLinksOrTabsInsideRunningText) {
    KV_REQUIRE_DESKTOP();
    auto [kind, outcome] = runOnPage("running-text.html", R"(Click("Pricing")
Click("FAQ")
Click("Glossary")
Click("Terms")
Click("Archive")
)");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_EQ(textOnceItReads("clicked", "Clicked: pricing, faq, glossary, terms, archive"),
              "Clicked: pricing, faq, glossary, terms, archive");
}

// A dialog's close button whose word is indented 5000 pixels out of view: its frame reaches far
// left of the window, and it is clicked where its box shows.
TEST_F(WebPageProgramsDesktopTest, ACloseButtonWithItsWordIndentedAwayIsClickedWhereItShows) {
    KV_REQUIRE_DESKTOP();
    auto [kind, outcome] = runOnPage("indent-close.html", R"(Click("Close dialog")
)");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_TRUE(titleBecomes("Newsletter - Closed")) << titleOf(*window);
}

// Fields whose <label> stands beside them without naming them (no "for", not wrapped): each field is
// found by the label's text, to its left or above it.
TEST_F(WebPageProgramsDesktopTest, FillFieldsBesideLabelsThatDoNotNameThem) {
    KV_REQUIRE_DESKTOP();
    auto [kind, outcome] = runOnPage("unlabelled-form.html", R"(Click("Full name")
Type("Ada Lovelace")
Click("Email")
Type("ada@example.org")
Click("Subject")
Type("Hello")
Click("Send message")
)");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_TRUE(titleBecomes("Contact - Sent")) << titleOf(*window);
    EXPECT_EQ(textOnceItReads("sent", "Sent: Ada Lovelace | ada@example.org | Hello"),
              "Sent: Ada Lovelace | ada@example.org | Hello");
}

// Fields named only by a <label for> beside them, filled by those labels.
TEST_F(WebPageProgramsDesktopTest, FillFieldsNamedOnlyByTheirLabels) {
    KV_REQUIRE_DESKTOP();
    auto [kind, outcome] = runOnPage("label-for.html", R"(Click("Street")
Type("1 Main Street")
Click("City")
Type("Springfield")
Click("Postal code")
Type("12345")
Click("Save address")
)");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_TRUE(titleBecomes("Shipping Address - Saved")) << titleOf(*window);
    EXPECT_EQ(textOnceItReads("saved", "Saved: 1 Main Street | Springfield | 12345 | "),
              "Saved: 1 Main Street | Springfield | 12345 | ");
}

// Typing succeeds where the field reshapes the text and keeps it (a mask, upper case, a completion),
// and fails, naming the field and what it holds, where it keeps only part of the text or writes its
// own over it.
TEST_F(WebPageProgramsDesktopTest, TypingFailsWhereTheFieldDoesNotKeepTheText) {
    KV_REQUIRE_DESKTOP();
    struct Case {
        const char* label;
        const char* text;
        const char* id;
        const char* held;
        const char* failure; // empty: the typing succeeds
    };
    const Case cases[] = {
        {"Phone", "5551234", "phone", "555-1234", ""},
        {"Code", "ab12", "code", "AB12", ""},
        {"City", "Port", "city", "Portsmouth", ""},
        {"Initials", "ABC", "short", "AB",
         "Typed \"ABC\" into \"Initials\", but the field holds \"AB\": it did not keep the text"},
        {"Coupon", "SPRING", "coupon", "EXPIRED",
         "Typed \"SPRING\" into \"Coupon\", but the field holds \"EXPIRED\": it did not keep the text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string program = std::string("Click(\"") + c.label + "\")\nType(\"" + c.text + "\")\n";
        auto [kind, outcome] = runOnPage("reshaping-fields.html", program.c_str());
        ASSERT_TRUE(outcome);
        const auto messages = outcome->messages();
        if (*c.failure) {
            EXPECT_EQ(kind, OutcomeType::failure);
            EXPECT_NE(std::find(messages.begin(), messages.end(), c.failure), messages.end())
                << ::testing::PrintToString(messages);
        } else {
            EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(messages);
        }
        EXPECT_EQ(propertyOf(c.id, "value"), c.held);
    }
}

// The page is titled "Search" and its button "Search now": the title is the context of every
// element, not the name of one, so the button is what "Search" finds.
TEST_F(WebPageProgramsDesktopTest, AShortTitleDoesNotOutrankAButtonsOwnName) {
    KV_REQUIRE_DESKTOP();
    auto [kind, outcome] = runOnPage("short-title.html", R"(Click("Search")
)");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_EQ(textOnceItReads("pressed", "Pressed: search"), "Pressed: search");
}

// A calendar's arrows: links without an address whose words are moved far out of view; the arrow
// in view is clicked, not its word.
TEST_F(WebPageProgramsDesktopTest, ACalendarArrowIsClickedWhereItIsDrawn) {
    KV_REQUIRE_DESKTOP();
    auto [kind, outcome] = runOnPage("calendar.html", R"(Click("Prev")
Click("Prev")
Click("Next")
)");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_EQ(textOnceItReads("shown", "Showing February 2024"), "Showing February 2024");
}

// Typing after a click on a date field: the date lands in the field, or the typing fails; it never
// reports success while the field stays empty (its pop-up took the keys).
TEST_F(WebPageProgramsDesktopTest, TypingIntoADateFieldNeverSucceedsOverAnEmptyField) {
    KV_REQUIRE_DESKTOP();
    auto [kind, outcome] = runOnPage("date-field.html", R"(Click("Day of the visit")
Type("05012024")
)");
    ASSERT_TRUE(outcome);
    const std::string chosen = textOf("chosen");
    if (kind == OutcomeType::success)
        EXPECT_NE(chosen, "No day") << ::testing::PrintToString(outcome->messages());
    else
        EXPECT_FALSE(outcome->messages().empty());
}

// A date typed the way a person writes it fills the field's month, day and year, whichever part the
// click left the focus in; the field's value is read back from the page.
TEST_F(WebPageProgramsDesktopTest, ADateTypedIntoADateFieldFillsItsParts) {
    KV_REQUIRE_DESKTOP();
    auto [kind, outcome] = runOnPage("date-field.html", R"(Click("Day of the visit")
Type("03/15/2024")
)");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_EQ(propertyOf("day", "value"), "2024-03-15");
}

// A press on words that nothing on the page answers sends no event and changes no pixel: the page
// itself says that the press arrived, and the step does not wait out its guard for a sign.
TEST_F(WebPageProgramsDesktopTest, APressNothingAnswersIsConfirmedByThePage) {
    KV_REQUIRE_DESKTOP();
    llm::ScopedLogCapture log;
    auto [kind, outcome] = runOnPage("quiet-press.html", R"(Click("Nothing answers here")
)");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_TRUE(log.contains("The press was confirmed by the page")) << log.text();
}

// A field that the page swaps in and focuses a moment after its press: the next step's keys land in
// it, not in the field focused before the press.
TEST_F(WebPageProgramsDesktopTest, KeysAfterAPressThePageTakesLateLandInTheNewField) {
    KV_REQUIRE_DESKTOP();
    auto [kind, outcome] = runOnPage("late-press.html", R"(Click("Recipient")
Type("Ada")
Click("Enter the city")
Type("Paris")
)");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_EQ(textOnceItReads("record", "Ada | Paris"), "Ada | Paris");
}

// A submenu that opens beside its menu item: the menu, placed by absolute positioning, reports the
// frame of the line it stands on, which misses its items; the items are still clicked where they are
// drawn, as the hit test there reaches them.
TEST_F(WebPageProgramsDesktopTest, ClickAnItemOfAFlyoutSubmenu) {
    KV_REQUIRE_DESKTOP();
    auto [kind, outcome] = runOnPage("flyout.html", R"(Click("Actions")
Click("Export as")
Click("Spreadsheet")
)");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_EQ(textOnceItReads("record", "Exported as sheet"), "Exported as sheet");
}

} // namespace
} // namespace kv::agent

// Acting on the widgets pages are made of. Each page records what happened to it in its title.
namespace kv::agent {
namespace {

// A tab header far from where the pointer starts: the long move to it is the agent's own and never
// cancels the run; the panel shown afterwards is read before the next step.
TEST_F(WebPageProgramsDesktopTest, ClickATabHeaderThenReadTheShownPanel) {
    KV_REQUIRE_DESKTOP();
    auto [kind, outcome] = runOnPage("tabs.html", R"(Click("Pricing")
if ConceptsExist(["The team plan costs 12 euros a month."]) {
    Click("Support hours")
}
)");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_TRUE(titleBecomes("Plans - Support hours")) << titleOf(*window);
}

TEST_F(WebPageProgramsDesktopTest, ExpandACollapsibleSectionThenReadIt) {
    KV_REQUIRE_DESKTOP();
    auto [kind, outcome] = runOnPage("collapsible.html", R"(Click("How long does delivery take?")
if ConceptsExist(["Parcels arrive within three working days."]) {
    Click("Can I return an order?")
}
)");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_TRUE(titleBecomes("Questions - q-delivery, q-returns open")) << titleOf(*window);
}

// The options of a drop-down list open in a pop-up of their own.
TEST_F(WebPageProgramsDesktopTest, ChooseAnOptionOfASelectList) {
    KV_REQUIRE_DESKTOP();
    auto [kind, outcome] = runOnPage("select.html", R"(Click("Delivery speed")
Click("Overnight courier")
)");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_TRUE(titleBecomes("Shipping - Overnight courier")) << titleOf(*window);
    EXPECT_EQ(textOnceItReads("chosen", "Chosen: overnight"), "Chosen: overnight");
}

TEST_F(WebPageProgramsDesktopTest, TypeIntoAnAutocompleteThenChooseASuggestion) {
    KV_REQUIRE_DESKTOP();
    auto [kind, outcome] = runOnPage("autocomplete.html", R"(Click("Type a city")
Type("Ma")
Click("Marseille")
)");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_TRUE(titleBecomes("Destination - Marseille")) << titleOf(*window);
    EXPECT_EQ(textOnceItReads("chosen", "Chosen: Marseille"), "Chosen: Marseille");
}

// The row lies below the visible part of its list, right where the Submit button is: it is scrolled
// into view and clicked there, and Submit is never pressed.
TEST_F(WebPageProgramsDesktopTest, ClickARowClippedInsideAScrolledList) {
    KV_REQUIRE_DESKTOP();
    auto [kind, outcome] = runOnPage("scrolled-list.html", R"(Click("Teal")
)");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_TRUE(titleBecomes("Colours - picked Teal")) << titleOf(*window);
    EXPECT_EQ(textOnceItReads("record", "picked Teal"), "picked Teal");
}

} // namespace
} // namespace kv::agent

// What the agent presses when words of a page stand in more than one place.
namespace kv::agent {
namespace {

// Instructions above the page quote the words of links and of an e-mail's sender; the links and the
// e-mail rows have no accessible object of their own, so each word stands in two texts. The link or
// the row is pressed, never the quoted word of the instructions.
TEST_F(WebPageProgramsDesktopTest, AWordQuotedInInstructionsLosesToTheWordItNames) {
    KV_REQUIRE_DESKTOP();
    auto [kind, outcome] = runOnPage("mentioned-words.html", R"(Click("ipsum")
Click("amet")
Click("Rosalie")
)");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_EQ(textOnceItReads("clicked", "Clicked: ipsum, amet, from-rosalie"),
              "Clicked: ipsum, amet, from-rosalie");
}

// A task written above the page names a tab and a section header without quotation marks; neither
// has a role, so each word stands in the task's sentence as well. The tab and the header, drawn as
// blocks of their own, are pressed, never the sentence.
TEST_F(WebPageProgramsDesktopTest, AWordNamedInASentenceLosesToTheElementItNames) {
    KV_REQUIRE_DESKTOP();
    auto [kind, outcome] = runOnPage("named-in-a-sentence.html", R"(Click("Shipping")
Click("Returns")
)");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_EQ(textOnceItReads("clicked", "Clicked: tab-shipping, head-returns"),
              "Clicked: tab-shipping, head-returns");
}

} // namespace
} // namespace kv::agent

// Text beside a field that is no label of it.
namespace kv::agent {
namespace {

// The suggestions of a city field open right above a field that nothing names: the last suggestion
// is chosen, not taken for that field's label.
TEST_F(WebPageProgramsDesktopTest, ASuggestionAboveAnUnnamedFieldIsNoLabelOfIt) {
    KV_REQUIRE_DESKTOP();
    auto [kind, outcome] = runOnPage("suggestions-over-field.html", R"(Click("Type a city")
Type("Ma")
Click("Marseille")
)");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_TRUE(titleBecomes("Trip - Marseille")) << titleOf(*window);
    EXPECT_EQ(textOnceItReads("chosen", "Chosen: Marseille"), "Chosen: Marseille");
}

} // namespace
} // namespace kv::agent

// Whether concepts are on the page, answered from the page's tree, and from the pixels of its
// pictures where the tree has no words.
namespace kv::agent {
namespace {

// A pop-up check for a pop-up the page does not have answers false; words drawn only in a picture
// are found.
TEST_F(WebPageProgramsDesktopTest, ConceptsExistAnswersFromTheTreeAndThePicturesWords) {
    KV_REQUIRE_DESKTOP();
    auto [kind, outcome] = runOnPage("sale.html", R"(if ConceptsExist(["Subscribe to our newsletter"]) {
    Click("Close the pop-up")
}
if ConceptsExist(["Winter sale today"]) {
    Click("Open the sale")
}
)");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_EQ(textOnceItReads("pressed", "Pressed: sale"), "Pressed: sale");
}

} // namespace
} // namespace kv::agent

// An inbox whose rows are blocks and list items that a script handles, the sender's name running in
// one text with the subject, snippet and date; a shorter sentence above the inbox names both senders.
// Neither text takes a press in the tree, so the page says which one does: the row is pressed, never
// the name in the sentence.
namespace kv::agent {
namespace {

TEST_F(WebPageProgramsDesktopTest, ASendersNameInASentenceAboveTheInboxLosesToTheMailsRow) {
    KV_REQUIRE_DESKTOP();
    auto [kind, outcome] = runOnPage("mail-rows.html", R"(Click("Alice Moreno")
Click("Tomás Lindqvist")
)");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_EQ(textOnceItReads("clicked", "Clicked: mail-alice, mail-tomas"),
              "Clicked: mail-alice, mail-tomas");
}

} // namespace
} // namespace kv::agent
