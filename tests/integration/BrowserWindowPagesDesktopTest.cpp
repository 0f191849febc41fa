// Programs of the kind a model writes, run by this process's shared agent through the foreground
// primitives against the real browser program's window: signed in, each page opened in a tab of its
// own, in front of the tabs of the cases before it. Fields named by their labels under an
// instruction box that names them too, a list item scrolled out of its box, a button far below the
// fold, a button under a dialog, words used as links inside running text, a flyout submenu, a close
// button whose word is indented away, relations to a table's column headers, a date field and time
// fields; and whether concepts are on the screen: words drawn on a canvas, the words of a tab behind.
// Each case reads the page's state back through the accessibility tree.

#include "ForegroundDesktop.h"
#include "SignedInMachine.h"
#include "agent/ActionSpace/Foreground/ForegroundPrimitiveActions.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Services/testing/FrontFixture.h"
#include "llm/Log.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;
using kv::test::AppDriver;
using kv::test::eventually;

std::string messagesOf(const Agent::RunResult& run) {
    return run.second ? ::testing::PrintToString(run.second->messages()) : "(no outcome)";
}

// The browser, signed in, started once for the whole suite: a start costs seconds, and the tabs of
// earlier cases lying behind the current one are part of what the cases try.
class BrowserWindowPagesDesktopTest : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        app.reset();
        machine.reset();
    }

    void SetUp() override {
        KV_REQUIRE_DESKTOP();
        ASSERT_TRUE(testing::linuxEnvironmentReadyForTest());
        if (!app)
            ASSERT_NO_FATAL_FAILURE(startBrowser());
        kv::test::desktopAgent().isCancelling = false;
        controller = ForegroundPrimitiveActions::create(
            ForegroundPrimitiveActions::PerceptionMode::fast, nullptr, AgentType::Orvane,
            {.environment = testing::linuxEnvironmentForTest().environment});
        kv::test::desktopAgent().setPrimitiveController(Agent::lookupFor(controller));
    }

    void TearDown() override {
        if (kv::test::missingDesktopPieces().empty())
            kv::test::desktopAgent().setPrimitiveController(nullptr);
    }

    static void startBrowser() {
        machine = std::make_unique<kv::test::SignedInMachine>(kv::test::sourceDir() / "tests" / "fixtures" /
                                                              "pages");
        applicationId = "com.kevolta.KevoltaBrowser.p" + std::to_string(getpid());
        kv::test::AppDriverOptions options;
        options.program = kv::test::binaryDir() / "app" / "kevolta";
        options.environment = machine->programEnvironment();
        options.environment.emplace_back("KV_APPLICATION_ID", applicationId);
        // A user in the United States: pages draw a time field on a 12-hour clock, with an AM/PM part.
        options.environment.emplace_back("LANG", "en_US.UTF-8");
        // Past the first-run screens, straight to the browser, with the page beside the chat, not under it.
        std::ofstream(machine->dir / "settings.json")
            << nlohmann::json{{"onboardingFinished", true}, {"showFullChat", false}}.dump();
        options.environment.emplace_back("KV_SETTINGS_FILE", (machine->dir / "settings.json").string());
        options.readyTimeout = 60s;
        app = AppDriver::start(std::move(options));
        ASSERT_TRUE(app->process().waitForEvent({{"event", "menus"}, {"signedIn", true}}, 30s))
            << "the stored sign-in was not restored";
    }

    // Opens the page in a new tab of the running browser, as a second launch with its address does,
    // and brings the window to the front once the page is loaded and in the tree.
    void openPage(const std::string& page, const std::string& pageText) {
        openUrl(machine->stub.url("/pages/" + page), pageText);
    }

    // The same for any address (another origin's page, which the engine shows in a process of its own).
    void openUrl(const std::string& url, const std::string& pageText) {
        kv::test::ProcessOptions options;
        options.arguments = {url};
        options.log = kv::test::ProcessOptions::LogArgument::omit;
        options.environment = {{"KV_APPLICATION_ID", applicationId},
                               {"HOME", app->home().string()},
                               {"XDG_CONFIG_HOME", (app->home() / ".config").string()},
                               {"XDG_DATA_HOME", (app->home() / ".local/share").string()},
                               {"GDK_BACKEND", "x11"}};
        kv::test::FixtureProcess launch(kv::test::binaryDir() / "app" / "kevolta", std::move(options));
        ASSERT_TRUE(eventually([&] { return !launch.running(); }, 20s)) << "the second launch did not end";
        ASSERT_TRUE(app->process().waitForEvent({{"event", "loaded"}, {"uri", url}}, 30s)) << url;
        ASSERT_TRUE(app->findPageText(pageText, 20s))
            << url << " shows no '" << pageText << "': " << app->describeTree();
        auto desktop = testing::linuxTestEnvironment().desktop;
        const pid_t pid = app->process().pid();
        ASSERT_TRUE(eventually([&] {
            if (desktop)
                (void)desktop->activate(pid);
            auto front = workspace(testing::linuxTestEnvironment())->frontmostApplication();
            return front && front->pid == pid;
        })) << "the browser's window never came to the front";
    }

    Agent::RunResult run(const std::string& program) { return kv::test::desktopAgent().runCode(program); }

    bool pageShows(const std::string& text, std::chrono::milliseconds timeout = 10s) {
        return app->findPageText(text, timeout).has_value();
    }

    static inline std::unique_ptr<kv::test::SignedInMachine> machine;
    static inline std::unique_ptr<AppDriver> app;
    static inline std::string applicationId;
    std::shared_ptr<ForegroundPrimitiveActions> controller;
};

TEST_F(BrowserWindowPagesDesktopTest, FieldsNamedByLabelsUnderAnInstructionBoxThatNamesThemToo) {
    ASSERT_NO_FATAL_FAILURE(openPage("window-form.html", "Not subscribed"));
    const auto outcome = run(R"(Click("Email")
Type("ada@example.org")
Click("Name")
Type("Ada")
Click("Subscribe")
)");
    EXPECT_EQ(outcome.first, OutcomeType::success) << messagesOf(outcome);
    EXPECT_TRUE(pageShows("Subscribed ada@example.org as Ada")) << app->describeTree();
    app->screenshot("form-subscribed");
}

TEST_F(BrowserWindowPagesDesktopTest, AnItemScrolledOutOfItsBoxIsScrolledInBeforeItIsClicked) {
    // Unscrolled, Teal lies right where the Submit button under the box is.
    ASSERT_NO_FATAL_FAILURE(openPage("scrolled-list.html", "Nothing picked"));
    const auto outcome = run(R"(Click("Teal")
)");
    if (outcome.first == OutcomeType::success)
        EXPECT_TRUE(pageShows("picked Teal")) << "a success clicked " << app->describeTree();
    else
        EXPECT_TRUE(pageShows("Nothing picked", 1s)) << messagesOf(outcome);
    EXPECT_FALSE(pageShows("submitted", 1s)) << "the click went to the button under the box";
    EXPECT_EQ(outcome.first, OutcomeType::success) << messagesOf(outcome);
}

TEST_F(BrowserWindowPagesDesktopTest, AButtonFarBelowTheFoldIsScrolledToAndClicked) {
    ASSERT_NO_FATAL_FAILURE(openPage("below-fold.html", "Nothing sent"));
    const auto outcome = run(R"(Click("Send the report")
)");
    EXPECT_EQ(outcome.first, OutcomeType::success) << messagesOf(outcome);
    EXPECT_TRUE(pageShows("Report sent")) << app->describeTree();
    EXPECT_FALSE(pageShows("Report discarded", 1s)) << "the click went to the button above";
}

TEST_F(BrowserWindowPagesDesktopTest, AButtonUnderADialogsTitleBarIsNotReportedClicked) {
    ASSERT_NO_FATAL_FAILURE(openPage("window-dialog.html", "Nothing done"));
    const auto covered = run(R"(Click("Erase everything")
)");
    EXPECT_EQ(covered.first, OutcomeType::failure) << messagesOf(covered);
    EXPECT_TRUE(pageShows("Nothing done", 1s));
    EXPECT_FALSE(pageShows("Erased everything", 1s));

    const auto kept = run(R"(Click("Keep them")
)");
    EXPECT_EQ(kept.first, OutcomeType::success) << messagesOf(kept);
    EXPECT_TRUE(pageShows("Kept the files"));
}

// Pages of the faults grounding and pointer motion had in this window, each in a tab of its own:
// words used as links and tabs inside running text under an instruction box that names them all,
// fields beside labels that do not name them, a flyout submenu whose menu reports a frame that misses
// its items, and a dialog's close button whose word is indented out of view. Each program ends in the page
// text the page shows only when every click and keystroke reached its target.
TEST_F(BrowserWindowPagesDesktopTest, ProgramsOnTheFixturePagesReachTheirTargets) {
    struct Case {
        const char* page;
        const char* shownFirst;
        const char* program;
        const char* shownAfter;
    };
    const Case cases[] = {
        {"running-text.html", "Nothing clicked", R"(Click("Pricing")
Click("FAQ")
Click("Glossary")
Click("Terms")
Click("Archive")
)",
         "Clicked: pricing, faq, glossary, terms, archive"},
        {"unlabelled-form.html", "Nothing sent", R"(Click("Full name")
Type("Ada Lovelace")
Click("Email")
Type("ada@example.org")
Click("Subject")
Type("Hello")
Click("Send message")
)",
         "Sent: Ada Lovelace | ada@example.org | Hello"},
        {"flyout.html", "Nothing exported", R"(Click("Actions")
Click("Export as")
Click("Spreadsheet")
)",
         "Exported as sheet"},
        {"indent-close.html", "Get the letter every Monday.", R"(Click("Close dialog")
)",
         "Closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        ASSERT_NO_FATAL_FAILURE(openPage(c.page, c.shownFirst));
        const auto outcome = run(c.program);
        EXPECT_EQ(outcome.first, OutcomeType::success) << messagesOf(outcome);
        EXPECT_TRUE(pageShows(c.shownAfter)) << app->describeTree();
    }
}

// Relations to a table's column headers, which the page names by nothing but their text: the price in
// the row of Tea is the cell under "Price" in Tea's row, a field in the column headed "Quantity" is in
// that column however its cell aligns it, and a row's button is the one in the row of its item.
TEST_F(BrowserWindowPagesDesktopTest, RelationsToAColumnHeaderReachTheCellsOfItsColumn) {
    ASSERT_NO_FATAL_FAILURE(openPage("order-sheet.html", "Nothing ordered"));
    const auto outcome = run(R"(Click("Price", spatialRelation: "sameRow", anchorConcept: "Tea")
Click("Quantity", spatialRelation: "sameRow", anchorConcept: "Coffee")
Type("3")
Click("Add", spatialRelation: "sameRow", anchorConcept: "Coffee")
Click("text field", spatialRelation: "sameColumn, closest", anchorConcept: "Quantity")
Type("2")
Click("Add", spatialRelation: "sameRow", anchorConcept: "Tea")
)");
    EXPECT_EQ(outcome.first, OutcomeType::success) << messagesOf(outcome);
    EXPECT_TRUE(pageShows("Done: price of Tea, 3 Coffee, 2 Tea")) << app->describeTree();
}

// An anchor is the header that names a field, not the instruction sentence above the form that holds
// the same word: the field closest to "Year" is the one under the column header Year.
TEST_F(BrowserWindowPagesDesktopTest, AnAnchorIsTheHeaderNamingAFieldNotASentenceHoldingItsWord) {
    ASSERT_NO_FATAL_FAILURE(openPage("car-search.html", "No search yet"));
    const auto outcome = run(R"(Click("text field", spatialRelation: "closest", anchorConcept: "Year")
Type("2011")
Click("Search")
)");
    EXPECT_EQ(outcome.first, OutcomeType::success) << messagesOf(outcome);
    EXPECT_TRUE(pageShows("Searched: make \"\", model \"\", year \"2011\"")) << app->describeTree();
}

// A form laid out as a table names each field only by the column header above it: the field is
// clicked by that name, as a field by its label, and takes what is typed.
TEST_F(BrowserWindowPagesDesktopTest, AFieldUnderAColumnHeaderIsClickedByTheHeadersName) {
    ASSERT_NO_FATAL_FAILURE(openPage("car-search.html", "No search yet"));
    const auto outcome = run(R"(Click("Model")
Type("Civic")
Click("Year")
Type("2011")
Click("Search")
)");
    EXPECT_EQ(outcome.first, OutcomeType::success) << messagesOf(outcome);
    EXPECT_TRUE(pageShows("Searched: make \"\", model \"Civic\", year \"2011\"")) << app->describeTree();
}

// A date and two times typed the way a person writes them fill every part of their fields: the
// focus moves from part to part with the arrow keys (the page announces none of it), and a time's
// AM/PM part follows the text, written with AM or PM or on a 24-hour clock.
TEST_F(BrowserWindowPagesDesktopTest, ADateAndTimesTypedIntoTheirFieldsFillEveryPart) {
    ASSERT_NO_FATAL_FAILURE(openPage("appointment.html", "Nothing chosen"));
    struct Case {
        const char* field;
        const char* typed;
        const char* shown; // the page's words once the field took the text
    };
    const Case cases[] = {
        {"Day of the appointment", "03/15/2024", "Chosen: day 2024-03-15, from none, until none"},
        {"Starting time", "9:05 AM", "Chosen: day 2024-03-15, from 09:05, until none"},
        {"Ending time", "17:45", "Chosen: day 2024-03-15, from 09:05, until 17:45"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        const auto outcome = run("Click(\"" + std::string(c.field) + "\")\nType(\"" + c.typed + "\")\n");
        EXPECT_EQ(outcome.first, OutcomeType::success) << messagesOf(outcome);
        EXPECT_TRUE(pageShows(c.shown));
    }
    app->screenshot("appointment-date-and-times");
}

// A click on a date field opens its pop-up, which would take typed keys: the date lands in the
// field, or the typing fails; it never succeeds over an empty field.
TEST_F(BrowserWindowPagesDesktopTest, TypingIntoADateFieldNeverSucceedsOverAnEmptyField) {
    ASSERT_NO_FATAL_FAILURE(openPage("date-field.html", "No day"));
    const auto outcome = run(R"(Click("Day of the visit")
Type("05012024")
)");
    if (outcome.first == OutcomeType::success)
        EXPECT_FALSE(pageShows("No day", 1s)) << messagesOf(outcome);
    else
        EXPECT_TRUE(outcome.second && !outcome.second->messages().empty());
}

// A query without a root searches the focused window, the browser's own address bar with its page:
// the primitive by a role and a description, as a program calls it, over a page in front of tabs
// whose pages lie behind.
TEST_F(BrowserWindowPagesDesktopTest, AQueryWithoutARootFindsTheAddressBarBesideThePage) {
    ASSERT_NO_FATAL_FAILURE(openPage("window-form.html", "Not subscribed"));
    auto action = controller->getPrimitiveAction("GetElements");
    ASSERT_TRUE(action);
    const Dictionary arguments{{"elementRoles", Value(List::strings({"textField"}))},
                               {"elemOverallDescription", Value("Address")},
                               {"returnType", Value("stringArray")}};
    auto result = std::async(std::launch::async, [&] { return (*action)(arguments); }).get();
    const OutcomePtr* outcome = result ? result->get<OutcomePtr>() : nullptr;
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ((*outcome)->result(), OutcomeType::success) << ::testing::PrintToString((*outcome)->messages());
    const auto* keys = (*outcome)->returnValue().list();
    ASSERT_TRUE(keys) << ::testing::PrintToString((*outcome)->messages());
    std::vector<std::string> found;
    for (const auto& key : keys->items())
        found.push_back(key.string() ? *key.string() : "");
    EXPECT_THAT(found, ::testing::ElementsAre(::testing::HasSubstr("Address"))) << app->describeTree();
    app->screenshot("rootless-query-address-bar");
}

// A tab opened while the agent's picture of the window is fresh (it has just clicked in the tab before)
// is the page the next search reads first: its view, laid over the window's other pages, is announced
// when it joins them.
TEST_F(BrowserWindowPagesDesktopTest, TheSearchRightAfterANewTabCameToTheFrontReadsThatTabsPage) {
    ASSERT_NO_FATAL_FAILURE(openPage("go.html", "Go"));
    const auto first = run(R"(Click("Go"))");
    ASSERT_EQ(first.first, OutcomeType::success) << messagesOf(first);
    ASSERT_TRUE(pageShows("Done: 42")) << app->describeTree();

    // From another origin: the engine shows it in a process of its own, as a new site is.
    kv::test::StubServer otherSite(
        kv::test::StubServer::Options{.staticDir = kv::test::sourceDir() / "tests" / "fixtures" / "pages"});
    ASSERT_NO_FATAL_FAILURE(openUrl(otherSite.url("/pages/quiet-press.html"), "Nothing answers here"));
    llm::ScopedLogCapture log;
    const auto outcome = run(R"(Click("Nothing answers here"))");
    EXPECT_EQ(outcome.first, OutcomeType::success) << messagesOf(outcome);
    EXPECT_FALSE(log.contains("Nothing in the page matches")) << log.text();
    app->screenshot("new-tab-searched-first");
}

// Whether every concept is on the screen now, as ConceptsExist answers; absent when it gives no Boolean.
std::optional<bool> conceptsExist(ForegroundPrimitiveActions& controller,
                                  const std::vector<std::string>& concepts) {
    auto reply =
        std::async(std::launch::async, [&] {
            return controller.conceptsExist(Dictionary{{"concepts", Value(List::strings(concepts))}});
        }).get();
    const OutcomePtr* outcome = reply ? reply->get<OutcomePtr>() : nullptr;
    if (!outcome || !*outcome)
        return std::nullopt;
    const Value value = (*outcome)->typedReturnValue();
    const bool* found = value.get<bool>();
    return found ? std::optional<bool>(*found) : std::nullopt;
}

// Words a page draws on a canvas are in no element of its tree: they are read from the screen.
TEST_F(BrowserWindowPagesDesktopTest, ConceptsExistFindsTheWordsDrawnOnACanvas) {
    ASSERT_NO_FATAL_FAILURE(openPage("canvas-words.html", "Board drawn"));
    EXPECT_EQ(conceptsExist(*controller, {"Spring offer ends Sunday", "Offer board"}), true)
        << app->describeTree();
    EXPECT_EQ(conceptsExist(*controller, {"Spring offer ends Monday"}), false);
    app->screenshot("canvas-words");
}

// The page of a tab behind the front one shows nothing: neither its tree's words nor the words it
// draws are on the screen.
TEST_F(BrowserWindowPagesDesktopTest, ConceptsExistLeavesOutThePageOfATabBehind) {
    ASSERT_NO_FATAL_FAILURE(openPage("canvas-words.html", "Board drawn"));
    ASSERT_EQ(conceptsExist(*controller, {"Offer board"}), true) << app->describeTree();
    ASSERT_NO_FATAL_FAILURE(openPage("text-field.html", "Nothing received"));
    EXPECT_EQ(conceptsExist(*controller, {"Nothing received"}), true) << app->describeTree();
    EXPECT_EQ(conceptsExist(*controller, {"Offer board"}), false) << app->describeTree();
    EXPECT_EQ(conceptsExist(*controller, {"Spring offer ends Sunday"}), false);
    app->screenshot("tab-behind-left-out");
}

} // namespace
} // namespace kv::agent
