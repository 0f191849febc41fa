/*
 * Checks how JsController turns the page's answers into outcomes, with fakes in place of the
 * browser tab and the clock. A test installs a handler that answers each script, calls the
 * controller, then reads the outcome together with what the fakes recorded: scripts run, scrolls,
 * load-state checks and sleeps. Most tests are tables whose rows each build a new controller and
 * tab, so the recorded counts start afresh for every row. The handler has to be installed before
 * the controller call whose script it answers.
 */
#include "app/control/controllers/JsController.h"

#include "app/control/controllers/ControllerKeys.h"
#include "app/control/controllers/PageScripts.h"
#include "app/control/controllers/fake/FakeControlledTab.h"
#include "platform/core/fake/FakeClock.h"

#include <gtest/gtest.h>

#include <deque>

namespace kv::app {
namespace {

using agent::OutcomeType;

// Members are initialised in the order they are declared, so the two fakes must stay above the
// controller that is built from them. The rig shares ownership of both, which lets a test script
// the answers first and read the records afterwards.
struct JsRig {
    std::shared_ptr<FakeControlledTab> tab = std::make_shared<FakeControlledTab>();
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    JsController controller{tab, clock};
};

// Builds the answer of a script that raised an exception in the page. The rows below expect its
// message unchanged ("boom" stays "boom"), whereas press puts a prefix before the message of a
// noPage error.
ScriptResult thrown(std::string message) {
    return std::unexpected(ScriptError{ScriptErrorKind::exception, std::move(message)});
}

// Selectors are tried in list order and the first match ends the search. Messages of earlier
// misses stay in the outcome even when a later selector succeeds: {"#missing", "#ok"} gives
// success with one message after two scripts. An empty list is neither success nor failure but
// unknown.
TEST(JsControllerTest, ClickTriesSelectorsUntilOneMatches) {
    struct Case {
        const char* name;
        std::vector<std::string> selectors;
        OutcomeType result;
        std::vector<std::string> messages;
        // Shows that the search stops at a match: {"#ok", "#missing"} runs one script, not two.
        std::size_t scriptsRun;
    };
    // "#missing" matches nothing, "##" is invalid, "#ok" matches.
    const Case cases[] = {
        {"empty list", {}, OutcomeType::unknown, {}, 0},
        {"first matches", {"#ok", "#missing"}, OutcomeType::success, {}, 1},
        {"nothing matched is a failure, the next is tried",
         {"#missing", "#ok"},
         OutcomeType::success,
         {"no element matches the selector #missing"},
         2},
        {"invalid selector gives the page's message",
         {"##", "#ok"},
         OutcomeType::success,
         {"SyntaxError: '##' is not a valid selector."},
         2},
        {"none matched",
         {"#missing", "##"},
         OutcomeType::failure,
         {"no element matches the selector #missing", "SyntaxError: '##' is not a valid selector."},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JsRig rig;
        // The selector is read with at(), which throws when the key is absent, so renaming the
        // argument in the controller breaks this test instead of passing unnoticed.
        rig.tab->setScriptHandler([](const FakeControlledTab::ScriptCall& call) -> ScriptResult {
            const auto selector = call.arguments.at("selector").get<std::string>();
            if (selector == "##")
                return thrown("SyntaxError: '##' is not a valid selector.");
            return nlohmann::json(selector == "#ok");
        });
        auto outcome = rig.controller.clickSelectors(c.selectors);
        EXPECT_EQ(outcome->result(), c.result);
        EXPECT_EQ(outcome->messages(), c.messages);
        EXPECT_EQ(rig.tab->scriptCalls().size(), c.scriptsRun);
        // One sleep for the whole list, not one per selector; the empty list, which runs no
        // script, is expected to sleep once too.
        EXPECT_EQ(rig.clock->sleeps().size(), 1u); // the pause after clicking
    }
}

TEST(JsControllerTest, ValuesTravelAsArgumentsNeverInTheSource) {
    // Holds quotes, a backslash, a line feed, a closing script tag and a template placeholder,
    // each of which could end or change a literal if it were pasted into script source. It has no
    // plus sign, so behind "cmd+" it remains a single key.
    const std::string hostile = "a\"b'c\\d\ne</script>${x}";
    JsRig rig;
    rig.tab->setScriptHandler(
        [](const FakeControlledTab::ScriptCall&) -> ScriptResult { return nlohmann::json(true); });
    rig.controller.clickSelectors({hostile});
    rig.controller.type(agent::Value(hostile));
    rig.controller.press(agent::Value("cmd+" + hostile));
    const auto calls = rig.tab->scriptCalls();
    // ASSERT rather than EXPECT, because the indexing below would read past the end of a shorter
    // list.
    ASSERT_EQ(calls.size(), 3u);
    // An exact match with the constant script is the proof that nothing was spliced into the
    // source; the text may appear only among the arguments.
    EXPECT_EQ(calls[0].body, pagescripts::click);
    EXPECT_EQ(calls[0].arguments.at("selector"), hostile);
    EXPECT_EQ(calls[1].body, pagescripts::type);
    EXPECT_EQ(calls[1].arguments.at("text"), hostile);
    EXPECT_EQ(calls[2].body, pagescripts::press);
    // The key groups travel as JSON text inside one argument, so they are parsed before the
    // comparison.
    EXPECT_EQ(nlohmann::json::parse(calls[2].arguments.at("keyGroups").get<std::string>())["normalKeys"],
              nlohmann::json::array({hostile}));
}

// Here a single selector decides the outcome: a script that ran without error but answered false
// is still a failure, and the message names the selector.
TEST(JsControllerTest, ClickSelectorSucceedsOnlyWhenAnElementWasClicked) {
    struct Case {
        const char* name;
        ScriptResult answer;
        OutcomeType result;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"clicked", nlohmann::json(true), OutcomeType::success, {}},
        {"nothing matched",
         nlohmann::json(false),
         OutcomeType::failure,
         {"no element matches the selector #go"}},
        {"page error", thrown("boom"), OutcomeType::failure, {"boom"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JsRig rig;
        rig.tab->setScriptHandler([&](const FakeControlledTab::ScriptCall&) { return c.answer; });
        auto outcome = rig.controller.clickSelector("#go");
        EXPECT_EQ(outcome->result(), c.result);
        EXPECT_EQ(outcome->messages(), c.messages);
    }
}

// A click asks the page once when it is idle: the load state before and after the script come with
// the script's own trip; the page is polled again only when it was or became busy, or after the
// pause that follows a click.
TEST(JsControllerTest, ClickWaitsOnlyForABusyPage) {
    // In these rows the second flag marks a loading page, and the first is false for an agent that
    // was stopped.
    const TabLoadState idle{true, false}, busy{true, true};
    struct Case {
        const char* name;
        std::chrono::milliseconds pause;
        std::deque<std::optional<TabLoadState>> states;
        // For {idle, busy, idle} the three checks are the one before the script, the one after it
        // that finds the page busy, and the poll that finds it idle. For {busy, idle} the extra
        // poll comes before the script instead.
        int loadStateChecks;
    };
    const Case cases[] = {
        {"idle page, no pause: before and after only", std::chrono::milliseconds(0), {idle}, 2},
        {"loading after the click: waited out", std::chrono::milliseconds(0), {idle, busy, idle}, 3},
        {"loading before the click: waited out, then run", std::chrono::milliseconds(0), {busy, idle}, 3},
        {"the pause after a click reads the page again", std::chrono::milliseconds(1000), {idle}, 3},
        {"a stopped agent's loading page is not waited for",
         std::chrono::milliseconds(0),
         {TabLoadState{false, true}},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tab = std::make_shared<FakeControlledTab>();
        tab->setLoadStates(c.states);
        tab->setScriptHandler(
            [](const FakeControlledTab::ScriptCall&) -> ScriptResult { return nlohmann::json(true); });
        // Built by hand instead of through JsRig because each row needs its own pause.
        JsController controller(tab, std::make_shared<platform::FakeClock>(),
                                JsControllerOptions{c.pause, 5.0});
        // Success and exactly one script are expected in every row, so even the stopped agent's
        // click on a loading page still runs.
        EXPECT_EQ(controller.clickSelector("#go")->result(), OutcomeType::success);
        EXPECT_EQ(tab->scriptCalls().size(), 1u);
        EXPECT_EQ(tab->loadStateChecks(), c.loadStateChecks);
    }
}

// The script answers with an object whose "typed" flag decides the result. When it is false, a
// "reason" from the page becomes the message; without one the general text about the active
// element is used.
TEST(JsControllerTest, TypeOutcomes) {
    struct Case {
        const char* name;
        agent::Value input;
        ScriptResult answer;
        OutcomeType result;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"typed", agent::Value("hi"), nlohmann::json{{"typed", true}}, OutcomeType::success, {}},
        {"nothing focused",
         agent::Value("hi"),
         nlohmann::json{{"typed", false}},
         OutcomeType::failure,
         {"active element does not exist"}},
        {"a field that kept another value says why",
         agent::Value("Mars"),
         nlohmann::json{
             {"typed", false}, {"target", "country"}, {"reason", "the list has no option \"Mars\""}},
         OutcomeType::failure,
         {"the list has no option \"Mars\""}},
        {"page error", agent::Value("hi"), thrown("boom"), OutcomeType::failure, {"boom"}},
        {"not a text", agent::Value(5), nlohmann::json(), OutcomeType::failure, {"input required: text"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JsRig rig;
        rig.tab->setScriptHandler([&](const FakeControlledTab::ScriptCall&) { return c.answer; });
        auto outcome = rig.controller.type(c.input);
        EXPECT_EQ(outcome->result(), c.result);
        EXPECT_EQ(outcome->messages(), c.messages);
    }
}

// Success needs a string that names the element. The string "unnamed element" is a failure without
// a message, and an answer of another type is quoted in the message, as 3 is in "unusual result
// from press: 3".
TEST(JsControllerTest, PressOutcomesAndKeyGroups) {
    struct Case {
        const char* name;
        agent::Value input;
        ScriptResult answer;
        OutcomeType result;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"element named", agent::Value("tab"), nlohmann::json("email"), OutcomeType::success, {}},
        {"unnamed element", agent::Value("tab"), nlohmann::json("unnamed element"), OutcomeType::failure, {}},
        {"page exception",
         agent::Value("shift+up"),
         thrown("failure: unrecognized case shift+arrowup"),
         OutcomeType::failure,
         {"failure: unrecognized case shift+arrowup"}},
        {"no page",
         agent::Value("tab"),
         std::unexpected(ScriptError{ScriptErrorKind::noPage, "gone"}),
         OutcomeType::failure,
         {"press return error: gone"}},
        {"unusual result",
         agent::Value("tab"),
         nlohmann::json(3),
         OutcomeType::failure,
         {"unusual result from press: 3"}},
        {"not a text", agent::Value(1), nlohmann::json(), OutcomeType::failure, {"No input found"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JsRig rig;
        rig.tab->setScriptHandler([&](const FakeControlledTab::ScriptCall&) { return c.answer; });
        auto outcome = rig.controller.press(c.input);
        EXPECT_EQ(outcome->result(), c.result);
        EXPECT_EQ(outcome->messages(), c.messages);
    }
    // Keys are sorted into three groups and keep their input order within each: "a" and "x" end up
    // side by side although Tab and ArrowUp stand between them.
    const auto groups = groupPageKeys(parseKeyCombination("Command+fn+shift+a+Tab+ArrowUp+x"));
    EXPECT_EQ(groups.modifiers, (std::vector<std::string>{"Command", "fn", "shift"}));
    EXPECT_EQ(groups.specialKeys, (std::vector<std::string>{"Tab", "ArrowUp"}));
    EXPECT_EQ(groups.normalKeys, (std::vector<std::string>{"a", "x"}));
}

// Both deltas must be present and numeric. Whole and fractional numbers are accepted, but the
// string "1" is not converted.
TEST(JsControllerTest, ScrollArguments) {
    using agent::Dictionary;
    struct Case {
        const char* name;
        agent::Value input;
        OutcomeType result;
        std::size_t scrolls;
    };
    const Case cases[] = {
        {"both deltas",
         agent::Value(Dictionary{{"deltaX", agent::Value(0)}, {"deltaY", agent::Value(300.5)}}),
         OutcomeType::success, 1},
        {"deltaX missing", agent::Value(Dictionary{{"deltaY", agent::Value(300)}}), OutcomeType::failure, 0},
        {"delta not a number",
         agent::Value(Dictionary{{"deltaX", agent::Value("1")}, {"deltaY", agent::Value(2)}}),
         OutcomeType::failure, 0},
        {"not a dictionary", agent::Value("down"), OutcomeType::failure, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JsRig rig;
        EXPECT_EQ(rig.controller.scroll(c.input)->result(), c.result);
        // The count shows that a rejected input is turned away before it reaches the tab.
        EXPECT_EQ(rig.tab->scrolls().size(), c.scrolls);
    }
}

// Script content is dropped and runs of white space shrink to one space, inside a paragraph as
// well as between the heading and the paragraph.
TEST(JsControllerTest, PageContentIsThePlainTextOfTheHtml) {
    JsRig rig;
    rig.tab->setScriptHandler([](const FakeControlledTab::ScriptCall&) -> ScriptResult {
        return nlohmann::json(
            "<html><body><h1>Title</h1>  <p>Some   text</p><script>x()</script></body></html>");
    });
    auto outcome = rig.controller.pageContent();
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    EXPECT_EQ(*outcome->returnValue().string(), "Title Some text");
    // Replaces the handler on the same rig, so the next reads fail: pageContent reports a failure
    // and parseHTML gives an empty result.
    rig.tab->setScriptHandler(
        [](const FakeControlledTab::ScriptCall&) -> ScriptResult { return thrown("no"); });
    EXPECT_EQ(rig.controller.pageContent()->result(), OutcomeType::failure);
    EXPECT_FALSE(rig.controller.parseHTML());
}

} // namespace
} // namespace kv::app
