/*
 * Runs the web agent control against a fake accessibility tree, a fake clock and a fake tab, with
 * no browser or real page. Each test builds a WebAgentRig, calls an action with a Dictionary of
 * arguments and unwraps the outcome from the returned value. Effects are then read where they
 * land: field values in the accessibility backend, pauses in the clock, script calls in the tab
 * and conversation messages in the rig's list. The rig holds state that actions change, so
 * table-driven tests make a new one for each case.
 */
#include "app/control/controllers/WebAgentControl.h"

#include "agent/ActionSpace/Primitives/ElementValues.h"
#include "agent/Core/AgentEnvironment.h"
#include "app/control/controllers/fake/FakeControlledTab.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"
#include "platform/core/fake/FakeClock.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kv::app {
namespace {

using agent::Dictionary;
using agent::OutcomeType;
using agent::UIElement;
using agent::Value;

// The tests depend on details of this tree. Both field titles contain "Email", so that word
// matches two elements. The first field is empty and the second holds "old", which shows whether a
// value was put back. Only the first has an AXDOMIdentifier, the id that the page scripts are
// expected to receive.
constexpr const char* signInPageJson = R"({
  "apps": [{"pid": 7, "root": {"id": "window", "frame": [0, 0, 1000, 800], "attributes": {"AXRole": "AXWindow"},
    "children": [{"id": "web", "frame": [0, 100, 1000, 700], "attributes": {"AXRole": "AXWebArea", "AXTitle": "Page"},
      "children": [
        {"id": "heading", "frame": [10, 110, 300, 20], "attributes": {"AXRole": "AXHeading", "AXTitle": "Sign in to your account"}},
        {"id": "email", "frame": [10, 140, 200, 20], "settable": ["AXValue"],
         "attributes": {"AXRole": "AXTextField", "AXTitle": "Email", "AXValue": "", "AXDOMIdentifier": "email"}},
        {"id": "email2", "frame": [10, 170, 200, 20], "settable": ["AXValue"],
         "attributes": {"AXRole": "AXTextField", "AXTitle": "Email again", "AXValue": "old"}}
      ]}]}}]
})";

// The order of the members matters: they are initialised as declared, and the initialiser of
// acting reads backend. The control comes last, so it is destroyed first, while the clock and tab
// it uses are still there. The links capture this and the environment keeps the clock's address,
// so a rig must stay where it was built and not be copied or moved.
struct WebAgentRig {
    std::shared_ptr<platform::FakeAccessibilityBackend> backend =
        std::shared_ptr<platform::FakeAccessibilityBackend>(
            platform::FakeAccessibilityBackend::fromJson(signInPageJson).value());
    platform::FakeClock clock;
    std::shared_ptr<agent::AgentEnvironment> acting = [this] {
        auto env = std::make_shared<agent::AgentEnvironment>();
        env->accessibility = backend;
        return env;
    }();
    std::shared_ptr<FakeControlledTab> tab = std::make_shared<FakeControlledTab>();
    std::vector<std::string> said;
    std::shared_ptr<WebAgentControl> control;

    // With false, the selectedTab link stays unset and openInSelectedTab answers false, which
    // stands for a window without a selected tab. The browserTab link is set either way.
    explicit WebAgentRig(bool withSelectedTab = true) {
        // The tab hands out the "web" node as its element, not the window above it.
        tab->setWebViewElement(
            UIElement(std::const_pointer_cast<const agent::AgentEnvironment>(acting), backend->node("web")));
        agent::PrimitiveEnvironment environment;
        environment.acting = acting;
        environment.clock = &clock;
        WebAgentControlLinks links;
        links.browserTab = tab;
        if (withSelectedTab)
            links.selectedTab = [this] { return std::static_pointer_cast<ControlledTab>(tab); };
        links.openInSelectedTab = [withSelectedTab](const std::string&) { return withSelectedTab; };
        links.addAgentMessage = [this](const std::string& text) { said.push_back(text); };
        control = std::make_shared<WebAgentControl>(links, environment);
    }
    // Gives null both for an absent value and for a value that holds something other than an
    // outcome, so a test can check the pointer before it reads the result.
    agent::OutcomePtr outcome(const std::optional<Value>& value) {
        return value && value->get<agent::OutcomePtr>() ? *value->get<agent::OutcomePtr>() : nullptr;
    }
    // Reads the backend directly instead of asking the control. The id must be in the page and its
    // AXValue must be a string, since neither is checked here.
    std::string valueOf(const char* id) {
        return std::get<std::string>(backend->attribute(backend->node(id), "AXValue")->v);
    }
};

// The exact size makes this test fail when a primitive is added or dropped, so the number has to
// change together with the table. The names are looked up with their exact spelling, including the
// capital in "WaitForConcepts".
TEST(WebAgentControlTest, TableHoldsThirtySevenNamesWithTheTwoPageActions) {
    WebAgentRig rig;
    const auto table = rig.control->primitives();
    EXPECT_EQ(table.size(), 37u);
    EXPECT_TRUE(table.count("getElementJS"));
    EXPECT_TRUE(table.count("clickJS"));
    EXPECT_TRUE(table.count("WaitForConcepts"));
}

// A concept that is not on the page is an answer, not an error: the outcome is still a success,
// with false as its return value. The message lists just the concepts that were not found, so
// "Email" is left out of it. An empty list counts as found.
TEST(WebAgentControlTest, ConceptsExist) {
    struct Case {
        const char* name;
        std::vector<std::string> concepts;
        bool found;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"all words of a description", {"Sign in"}, true, {}},
        {"two concepts", {"Sign in", "Email"}, true, {}},
        {"missing concept",
         {"Sign up", "Email"},
         false,
         {"agent cannot find [\"Sign up\"] in the current page"}},
        {"no concepts", {}, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebAgentRig rig;
        auto outcome = rig.outcome(
            rig.control->conceptsExist(Dictionary{{"concepts", Value(agent::List::strings(c.concepts))}}));
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->result(), OutcomeType::success);
        EXPECT_EQ(*outcome->returnValue().get<bool>(), c.found);
        EXPECT_EQ(outcome->messages(), c.messages);
    }
}

TEST(WebAgentControlTest, ConceptsExistReadsThePageOnceInBulkWithoutFrames) {
    WebAgentRig rig;
    // Drops whatever was counted while the rig was built, so that the numbers below belong to this
    // one call.
    rig.backend->resetCounters();
    // The concept joins the title "Email again" and the value "old" of one field, so it can match
    // only if both are part of the searched text.
    auto outcome = rig.outcome(rig.control->conceptsExist(
        Dictionary{{"concepts", Value(agent::List::strings({"Email again old"}))}}));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(*outcome->returnValue().get<bool>()) << "the value is part of the description";
    const auto reads = rig.backend->bulkReads();
    ASSERT_EQ(reads.size(), 1u);
    for (const char* wanted : {"AXRole", "AXTitle", "AXValue", "AXPlaceholderValue"})
        EXPECT_NE(std::find(reads[0].attributes.begin(), reads[0].attributes.end(), wanted),
                  reads[0].attributes.end())
            << wanted;
    EXPECT_EQ(std::find(reads[0].attributes.begin(), reads[0].attributes.end(), "AXFrame"),
              reads[0].attributes.end())
        << "no description reads a frame";
    // One read for each node means that matching worked from the bulk result. A further look at a
    // single attribute would raise the count to 2.
    for (const char* id : {"heading", "email", "email2"})
        EXPECT_EQ(rig.backend->liveReads(rig.backend->node(id)), 1u) << id << ": read by the bulk read alone";
}

// The limit of 10 seconds divided by the pause of 250 milliseconds gives the 40 sleeps expected
// here. Changing either constant changes this count, and the limit also appears in the failure
// message.
TEST(WebAgentControlTest, WaitForConceptsPausesBetweenChecksAndGivesUpAfterTenSeconds) {
    WebAgentRig rig;
    auto outcome = rig.outcome(
        rig.control->waitForConcepts(Dictionary{{"concepts", Value(agent::List::strings({"Sign up"}))}}));
    EXPECT_EQ(outcome->result(), OutcomeType::failure);
    EXPECT_EQ(outcome->messages(),
              std::vector<std::string>{"unable to find all concepts after 10 seconds, aborting"});
    const auto sleeps = rig.clock.sleeps();
    EXPECT_EQ(sleeps.size(), 40u);
    for (auto sleep : sleeps)
        EXPECT_EQ(sleep, WebAgentControl::conceptWaitPause);
    // A timeout is reported twice with different texts: one in the outcome's messages and this one
    // through the addAgentMessage link.
    EXPECT_EQ(rig.said, std::vector<std::string>{"Wait For concept failed"});

    WebAgentRig later;
    // The heading changes during the third pause, so the check that follows finds "Sign up" in
    // "Sign up today" and the wait ends there, with no fourth sleep.
    later.clock.setOnSleep([&] {
        if (later.clock.sleeps().size() == 3)
            later.backend->set("heading", "AXTitle", platform::AxValue(std::string("Sign up today")));
    });
    auto found = later.outcome(
        later.control->waitForConcepts(Dictionary{{"concepts", Value(agent::List::strings({"Sign up"}))}}));
    EXPECT_EQ(found->result(), OutcomeType::success);
    EXPECT_EQ(later.clock.sleeps().size(), 3u);
}

TEST(WebAgentControlTest, TypeRestoresTheFieldsItRejects) {
    WebAgentRig rig;
    // "Email" matches both fields; the second one replaces its value, so it is not the target.
    rig.backend->set("email", "AXTitle", platform::AxValue(std::string("Email again")));
    // Both fields now have the same title, so the title cannot decide between them. The empty one
    // must end with the text, and the other must end with "old", whatever was tried on it in
    // between.
    auto outcome =
        rig.outcome(rig.control->type(Dictionary{{"at", Value("Email again")}, {"text", Value("me@x.org")}}));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    EXPECT_EQ(rig.valueOf("email"), "me@x.org");
    EXPECT_EQ(rig.valueOf("email2"), "old");
}

// The field accepts AXValue directly, and exactly one script call is expected for the whole
// action. It gets the field's AXDOMIdentifier under the name "id". No script handler is set, so
// the fake tab answers null, and the action must succeed even so.
TEST(WebAgentControlTest, TypeWithReturnPassesTheIdAsAnArgument) {
    WebAgentRig rig;
    auto outcome = rig.outcome(rig.control->type(
        Dictionary{{"at", Value("Email")}, {"text", Value("me")}, {"withReturn", Value(true)}}));
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    const auto calls = rig.tab->scriptCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments.at("id"), "email");
}

// Pins the exact message for missing or unusable arguments. The cases also fix the order of the
// checks: without any arguments, type asks for "at" first, and it asks for "text" once "at" is
// there. For click, an element of the wrong kind gets a different message from no target at all.
TEST(WebAgentControlTest, ArgumentMessages) {
    struct Case {
        const char* name;
        // Wrapping each call in a function lets one table cover methods with different names and
        // arguments.
        std::function<std::optional<Value>(WebAgentControl&)> call;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"type without at", [](WebAgentControl& c) { return c.type({}); }, {"input required: at"}},
        {"type without text",
         [](WebAgentControl& c) {
             return c.type(Dictionary{{"at", Value("x")}});
         },
         {"input required: text"}},
        {"click without target",
         [](WebAgentControl& c) { return c.click({}); },
         {"description input required"}},
        {"click with a text as element",
         [](WebAgentControl& c) {
             return c.click(Dictionary{{"element", Value("x")}});
         },
         {"error: invalid element"}},
        {"respond without item", [](WebAgentControl& c) { return c.respond({}); }, {"No item found"}},
        {"concepts missing",
         [](WebAgentControl& c) { return c.conceptsExist({}); },
         {"concepts input required"}},
        {"getElements without description",
         [](WebAgentControl& c) { return c.getElements({}); },
         {"No description found"}},
        {"llm without input", [](WebAgentControl& c) { return c.llm({}); }, {"No input found"}},
        {"clickJS without id", [](WebAgentControl& c) { return c.clickJS({}); }, {"input required: id"}},
        {"getElementJS without description",
         [](WebAgentControl& c) { return c.getElementJS({}); },
         {"input required: at"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebAgentRig rig;
        auto outcome = rig.outcome(c.call(*rig.control));
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->result(), OutcomeType::failure);
        EXPECT_EQ(outcome->messages(), c.messages);
    }
}

// The fake tab loads nothing, so the result follows from what the openInSelectedTab link answers:
// true gives success, false gives failure.
TEST(WebAgentControlTest, OpenFailsWithoutASelectedTab) {
    WebAgentRig withTab;
    EXPECT_EQ(
        withTab.outcome(withTab.control->open(Dictionary{{"url", Value("https://example.org")}}))->result(),
        OutcomeType::success);
    WebAgentRig without(false);
    EXPECT_EQ(
        without.outcome(without.control->open(Dictionary{{"url", Value("https://example.org")}}))->result(),
        OutcomeType::failure);
}

// Unlike most actions tested here, getContent answers with plain values and not with an outcome.
// Without a concept the result is one string, and with a concept it is a list, here of the two
// elements that match "Email".
TEST(WebAgentControlTest, GetContentFormats) {
    WebAgentRig rig;
    const auto whole = rig.control->getContent({});
    ASSERT_TRUE(whole && whole->string());
    const auto list = rig.control->getContent(Dictionary{{"inConcept", Value("Email")}});
    ASSERT_TRUE(list && list->list());
    EXPECT_EQ(list->list()->size(), 2u);
    // A concept without a match still gives a list, an empty one, so callers can tell it from an
    // absent value.
    const auto none = rig.control->getContent(Dictionary{{"inConcept", Value("Nothing like this")}});
    ASSERT_TRUE(none && none->list());
    EXPECT_TRUE(none->list()->empty());
    const auto xml = rig.control->getContent(Dictionary{{"format", Value("xml")}});
    EXPECT_TRUE(xml && xml->string());
}

TEST(WebAgentControlTest, PageActionsPassTheirValuesAsArguments) {
    WebAgentRig rig;
    // Quotes, a bracket, a closing script tag and a backslash would each change the meaning of a
    // script if pasted into its source. The text must reach the handler unchanged.
    const std::string hostile = "a\"b')</script>\\";
    // The handler tells the scripts apart by the names of their arguments. An "identifier" is
    // compared with the expected text and answered with true or false, while a "searchText" is
    // sent back as the id that was found.
    rig.tab->setScriptHandler([&](const FakeControlledTab::ScriptCall& call) -> ScriptResult {
        if (call.arguments.contains("identifier"))
            return nlohmann::json(call.arguments.at("identifier") == hostile);
        if (call.arguments.contains("searchText"))
            return nlohmann::json{
                {"found", true}, {"identifier", call.arguments.at("searchText")}, {"type", "id"}};
        return nlohmann::json("<html><body>page</body></html>");
    });
    EXPECT_EQ(rig.outcome(rig.control->clickJS(Dictionary{{"id", Value(hostile)}}))->result(),
              OutcomeType::success);
    auto found = rig.outcome(rig.control->getElementJS(Dictionary{{"description", Value(hostile)}}));
    EXPECT_EQ(found->result(), OutcomeType::success);
    EXPECT_EQ(*found->returnValue().string(), hostile);
    // The handler answers false because "other" differs from the expected text, and clickJS must
    // turn that answer into this message.
    EXPECT_EQ(rig.outcome(rig.control->clickJS(Dictionary{{"id", Value("other")}}))->messages(),
              std::vector<std::string>{"unable to click at element"});
}

} // namespace
} // namespace kv::app
