// The step agent's hands on a form, through the services the program gives it, on a real page in a
// background-mode run: the page tree numbers every control of the form (the select too), the marked
// screenshot gives each of them the tree's number, a numbered click puts the focus into a text field,
// a textarea and a date segment, and the values a step sets (a select's option, a date, a check box,
// a radio button) are in the page afterwards, with the input and change events the page listens to;
// a value the field does not take fails with the reason.

#include "app/agents/orvane/BrowserOrvaneServices.h"

#include "app/control/controllers/testing/ControllerPageTest.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kv::app {
namespace {

using nlohmann::json;

// The page's controls by their ids, and the date field's first segment as "day:first".
using DomNumbers = std::map<std::string, long long>;

std::optional<std::string> domId(const agent::UIElement& element) {
    auto id = element.stringAttribute("AXDOMIdentifier");
    if (!id || !*id || (*id)->empty())
        return std::nullopt;
    return **id;
}

// The id of the element's nearest ancestor that has one.
std::optional<std::string> ownerId(const agent::UIElement& element) {
    auto node = element.parent();
    for (int level = 0; node && level < 8; ++level, node = node->parent())
        if (auto id = domId(*node))
            return id;
    return std::nullopt;
}

class StepAgentForm : public ControllerPageTest {
protected:
    void SetUp() override {
        if (!kv::test::missingDesktopPieces().empty())
            return;
        ASSERT_NO_FATAL_FAILURE(openPage("/pages/visit-form.html", 900, 760));
        tab->setAgentIsRunning(true);
        BrowserOrvaneParts parts;
        parts.tab = tab;
        parts.environment = linux.environment;
        parts.userDefaultsBool = [](std::string_view) { return std::optional<bool>(); };
        parts.htmlSelectionType = [] { return std::optional<HTMLSelectionType>(HTMLSelectionType::all); };
        services = browserOrvaneServices(parts);
        // The page's tree shows on the bus a little after the load ends.
        ASSERT_TRUE(onWorker([this] {
            return kv::test::eventually(
                [this] { return treeNumbers(services.observeTree().ids).contains("book"); },
                std::chrono::minutes(1), std::chrono::milliseconds(100));
        })) << "the form never showed in the page's tree";
    }

    void TearDown() override {
        services = {}; // it holds the tab
        ControllerPageTest::TearDown();
    }

    // On a worker: the controls' numbers in a numbering.
    static DomNumbers treeNumbers(const ElementIDMap& ids) {
        DomNumbers numbers;
        for (const auto& [number, box] : ids) {
            if (!box.element)
                continue;
            if (auto id = domId(*box.element)) {
                numbers.emplace(*id, number);
            } else if (box.element->role().value_or("") == "AXIncrementor" &&
                       ownerId(*box.element) == "day") {
                numbers.emplace("day:first", number);
            }
        }
        return numbers;
    }
    // The page boxes' numbers by the id their selector names.
    static DomNumbers markNumbers(const ElementIDMap& boxes) {
        DomNumbers numbers;
        for (const auto& [number, box] : boxes)
            for (const auto& selector : box.selectors)
                if (selector.starts_with("#") && selector.find(' ') == std::string::npos)
                    numbers.emplace(selector.substr(1), number);
        return numbers;
    }

    struct Step {
        OrvaneTreeObservation tree;
        OrvaneMarks marks;
        ElementIDMap ids; // as the agent runs the step's code with them
    };
    // On a worker: one step's observation, numbered as the agent numbers it.
    Step observe() {
        Step step;
        step.tree = services.observeTree();
        step.marks = services.marks(step.tree.ids, HTMLSelectionType::all, 0.2);
        step.ids = step.tree.ids;
        mergeElementIDs(step.ids, step.marks.boxes);
        return step;
    }
    // The code of one step, run as the agent runs it in background mode.
    std::expected<agent::Value, std::string> run(const std::string& code) {
        return onWorker([&] {
            const Step step = observe();
            return services.runCode(code, step.ids, ControlMode::background);
        });
    }
    // The number of a control in this step's page tree.
    long long number(const std::string& id) {
        const auto numbers = onWorker([this] { return treeNumbers(services.observeTree().ids); });
        const auto found = numbers.find(id);
        EXPECT_NE(found, numbers.end()) << id << " has no number";
        return found == numbers.end() ? -1 : found->second;
    }
    void resetPage() {
        evaluate("document.getElementById('visit').reset(); if (document.activeElement) "
                 "document.activeElement.blur(); window.fieldLog = []; return true;");
    }

    OrvaneServices services;
};

TEST_F(StepAgentForm, TreeAndMarkedScreenshotNumberEveryControlAlike) {
    KV_REQUIRE_DESKTOP();
    const Step step = onWorker([this] { return observe(); });
    const auto tree = onWorker([&] { return treeNumbers(step.tree.ids); });
    for (const char* id : {"name", "notes", "slot", "reminder", "person", "video", "book"})
        EXPECT_TRUE(tree.contains(id)) << id << " has no number in the page tree:\n"
                                       << step.tree.pageContent.value_or("");
    EXPECT_TRUE(tree.contains("day:first")) << step.tree.pageContent.value_or("");
    // A number in the tree text for each: the model reads the text, not the map.
    for (const auto& [id, n] : tree)
        EXPECT_NE(step.tree.pageContent.value_or("").find(" id=" + std::to_string(n)), std::string::npos)
            << id;

    const auto marks = markNumbers(step.marks.boxes);
    ASSERT_FALSE(marks.empty()) << "the marked screenshot has no boxes";
    for (const auto& [id, n] : marks) {
        const auto inTree = tree.find(id);
        ASSERT_NE(inTree, tree.end()) << id << " is marked " << n << " but has no number in the tree";
        EXPECT_EQ(n, inTree->second) << id << ": marked " << n << ", numbered " << inTree->second
                                     << " in the tree";
    }
    for (const char* id : {"name", "slot", "book"})
        EXPECT_TRUE(marks.contains(id)) << id << " is not marked";
}

TEST_F(StepAgentForm, ANumberedClickPutsTheFocusIntoAField) {
    KV_REQUIRE_DESKTOP();
    struct Case {
        const char* control; // as numbered
        const char* focused; // the page's focused element after the click
    };
    const Case cases[] = {{"name", "name"}, {"notes", "notes"}, {"day:first", "day"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        resetPage();
        const long long n = number(c.control);
        const auto ran = run("click(" + std::to_string(n) + ")");
        EXPECT_TRUE(ran.has_value()) << (ran ? "" : ran.error());
        EXPECT_EQ(evaluate("return document.activeElement ? document.activeElement.id : '';"), c.focused);
    }
    // Typed text then goes into the clicked field.
    resetPage();
    const auto typed = run("click(" + std::to_string(number("name")) + ");\ntype(\"Grace Hopper\")");
    EXPECT_TRUE(typed.has_value()) << (typed ? "" : typed.error());
    EXPECT_EQ(evaluate("return document.getElementById('name').value;"), "Grace Hopper");
}

TEST_F(StepAgentForm, ValuesAStepSetsAreInThePage) {
    KV_REQUIRE_DESKTOP();
    struct Case {
        const char* name;
        std::string code; // with "#control" for the control's number
        const char* read; // the page's value of the control
        json expected;
        std::vector<std::string> heard; // the page's events (none checked when empty)
    };
    const Case cases[] = {
        {"an option by its text",
         "click(#slot);\ntype(\"Afternoon\")",
         "slot",
         "pm",
         {"input slot", "change slot"}},
        {"an option by the start of its text", "click(#slot);\ntype(\"eve\")", "slot", "eve", {}},
        {"a written date",
         "click(#day:first);\ntype(\"24 December 2026\")",
         "day",
         "2026-12-24",
         {"input day", "change day"}},
        {"a date month first", "click(#day:first);\ntype(\"12/24/2026\")", "day", "2026-12-24", {}},
        {"a check box", "click(#reminder)", "reminder", true, {}},
        {"a radio button", "click(#video)", "video", true, {}},
        {"a name typed by description",
         "click(\"Full name\");\ntype(\"Ada Lovelace\")",
         "name",
         "Ada Lovelace",
         {}},
        {"an option by description", "click(\"Time slot\");\ntype(\"Morning\")", "slot", "am", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetPage();
        std::string code = c.code;
        for (const char* control : {"day:first", "slot", "reminder", "video"}) {
            const std::string mark = std::string("#") + control;
            if (const auto at = code.find(mark); at != std::string::npos)
                code.replace(at, mark.size(), std::to_string(number(control)));
        }
        const auto ran = run(code);
        EXPECT_TRUE(ran.has_value()) << (ran ? "" : ran.error());
        const json value =
            evaluate("const e = document.getElementById(id); "
                     "return e.type === 'checkbox' || e.type === 'radio' ? e.checked : e.value;",
                     {{"id", c.read}});
        EXPECT_EQ(value, c.expected);
        if (!c.heard.empty())
            EXPECT_EQ(evaluate("return window.fieldLog;"), json(c.heard));
    }
}

TEST_F(StepAgentForm, AValueTheFieldDoesNotTakeFailsWithTheReason) {
    KV_REQUIRE_DESKTOP();
    struct Case {
        const char* name;
        const char* control;
        const char* typed;
        const char* reason; // a piece of the step's error
        const char* unchanged;
    };
    const Case cases[] = {
        {"no such option", "slot", "Midnight", "the list has no option \"Midnight\"", ""},
        {"no date", "day:first", "next Tuesday", "is not a date the field can take", ""},
        {"a date out of the field's range", "day:first", "2030-01-01", "did not keep \"2030-01-01\"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetPage();
        const auto ran = run("click(" + std::to_string(number(c.control)) + ");\ntype(\"" + c.typed + "\")");
        ASSERT_FALSE(ran.has_value());
        EXPECT_NE(ran.error().find(c.reason), std::string::npos) << ran.error();
        const std::string id = std::string(c.control).substr(0, std::string(c.control).find(':'));
        EXPECT_EQ(evaluate("return document.getElementById(id).value;", {{"id", id}}), c.unchanged);
    }
}

} // namespace
} // namespace kv::app
