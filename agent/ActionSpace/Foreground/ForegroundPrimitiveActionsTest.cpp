// The foreground primitive set on fake devices and a fake accessibility tree: its table, the names
// that are easy to confuse, argument handling per primitive, the bounded waits, approvals,
// cancellation and the password rule.

#include "agent/ActionSpace/Foreground/ForegroundPrimitiveActions.h"
#include "agent/ActionSpace/Foreground/ForegroundParameters.h"
#include "agent/ActionSpace/Foreground/ForegroundSupport.h"
#include "agent/ActionSpace/Foreground/GoogleSheet.h"
#include "agent/ActionSpace/Foreground/OrganizeChromeTabs.h"
#include "agent/ActionSpace/Foreground/PrimitiveSupport.h"
#include "agent/ActionSpace/Primitives/ElementValues.h"
#include "agent/ActionSpace/Primitives/tests/TestController.h"
#include "agent/Control/Mouse.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Core/ReturnValueText.h"
#include "agent/Kevolax/TreeWalks.h"
#include "agent/Perception/Grounding/fake/FakeGroundingDevices.h"
#include "agent/element/DesktopApplications.h"
#include "agent/element/testing/FakeEnvironment.h"
#include "llm/LLM.h"
#include "llm/testing/StubConfig.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"
#include "tests/support/StubServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <set>
#include <thread>

namespace kv::agent {
namespace {

using test::outcomeOf;
using ::testing::HasSubstr;

// window "Fixture"
//   press   button "Press Me"
//   entry   text field "hello" (placeholder "Type here")
//   secret  password field holding "hunter2"
//   status  static text "Not pressed"
constexpr const char* kTree = R"({
  "apps": [{"pid": 42, "root": {"id": "app", "attributes": {"AXRole": "AXApplication", "AXTitle": "Fixture App",
                                                             "AXFocusedWindow": {"node": "window"}}, "children": [
    {"id": "window", "frame": [0, 0, 800, 600], "attributes": {"AXRole": "AXWindow", "AXTitle": "Fixture"}, "children": [
      {"id": "press", "frame": [10, 10, 100, 30], "attributes": {"AXRole": "AXButton", "AXTitle": "Press Me"},
       "actions": ["AXPress"]},
      {"id": "entry", "frame": [10, 50, 300, 30],
       "attributes": {"AXRole": "AXTextField", "AXValue": "hello", "AXPlaceholderValue": "Type here"}},
      {"id": "secret", "frame": [10, 90, 300, 30],
       "attributes": {"AXRole": "AXTextField", "AXSubrole": "AXSecureTextField", "AXValue": "hunter2",
                      "AXPlaceholderValue": "Password"}},
      {"id": "status", "frame": [10, 130, 300, 30], "attributes": {"AXRole": "AXStaticText", "AXValue": "Not pressed"}}
    ]}]}}]
})";

// Gives each test its own tree, fake devices and set. The hooks read fixture members at call time,
// so changing counts, openResult, agentResult or desktop->front takes effect at once. The set
// holds a copy of the hooks, though: a test that replaces a hook must create the set again.
class ForegroundTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = platform::FakeAccessibilityBackend::fromJson(kTree);
        // A tree that does not parse ends SetUp here, before anything dereferences the missing
        // backend; the parser's error becomes the failure text.
        ASSERT_TRUE(made.has_value()) << (made ? "" : made.error());
        fake = std::shared_ptr<platform::FakeAccessibilityBackend>(std::move(*made));
        devices->accessibility = fake;
        hooks.environment = devices.environment;
        // The pid equals the one in the tree's JSON. That number links the application in front to
        // the "Fixture" window that the primitives then read.
        desktop->front = RunningApplication{42, "Fixture App", "kv-fixture-gtk3", false};
        desktop->running = {*desktop->front};
        devices->workspace = desktop;
        // The openers only record what they were asked for. The prefix tells the two routes apart,
        // so a test can see that an address went to the browser hook and not to the application
        // hook. openResult is read at the call, so a test may change it afterwards.
        hooks.openAppByName = [this](const std::string& app) {
            opened.push_back("app:" + app);
            return openResult;
        };
        hooks.openURLInBrowser = [this](const std::string& url) {
            opened.push_back("url:" + url);
            return openResult;
        };
        // With no counts given the answer is a constant 5, which lets the wait for a settled count
        // finish quickly. A test that cares about the settling fills counts instead.
        hooks.countVisibleElements = [this] { return counts.empty() ? int64_t(5) : nextCount(); };
        // An empty list stands for a window that cannot be read. Otherwise the readings are handed
        // out in order and the last one repeats: {10, 12} gives 10, 12, 12 and so on. The counter
        // rises on unreadable answers too, so it counts attempts.
        hooks.countWindowElementsInBulk = [this]() -> std::optional<size_t> {
            ++bulkReads;
            if (bulkCounts.empty())
                return std::nullopt;
            auto next = bulkCounts.front();
            if (bulkCounts.size() > 1)
                bulkCounts.erase(bulkCounts.begin());
            return next;
        };
        hooks.runAgent = [this](const std::string& task, std::optional<int> maxSteps, AgentType type) {
            agentRuns.push_back({task, maxSteps, type});
            return agentResult;
        };
        // Has to come after the hooks are assigned, because the set copies them. The null model
        // makes the constructor build one from the hooks' factory.
        set = ForegroundPrimitiveActions::create(ForegroundPrimitiveActions::PerceptionMode::fast, nullptr,
                                                 AgentType::Orvane, hooks);
    }

    // Hands out the counts in order and keeps the last one for good, so {3, 4} reads 3, 4, 4, 4.
    // It takes the front without a test, so the list must not be empty; the hook in SetUp checks
    // that first.
    int64_t nextCount() {
        int64_t c = counts.front();
        if (counts.size() > 1)
            counts.erase(counts.begin());
        return c;
    }
    // Resolves a node by its id in the JSON tree, bound to the same backend and environment the
    // set acts on, so the element can be passed to a primitive as an argument.
    UIElement at(const char* id) const { return UIElement(fake, devices.environment, fake->node(id)); }
    // Goes through the table, so a call passes the same argument check and guard as one made by
    // name. An unknown name fails the test and yields null, which is why callers assert on the
    // outcome before reading it.
    std::shared_ptr<OutcomeV2> call(const std::string& name, const Dictionary& arguments) {
        auto action = set->getPrimitiveAction(name);
        EXPECT_TRUE(action) << name;
        return action ? outcomeOf((*action)(arguments)) : nullptr;
    }
    // For primitives that may answer with a bare value or with nothing. The raw result keeps those
    // two cases distinct.
    std::optional<Value> callRaw(const std::string& name, const Dictionary& arguments) {
        auto action = set->getPrimitiveAction(name);
        EXPECT_TRUE(action) << name;
        return action ? (*action)(arguments) : std::nullopt;
    }

    testing::FakeEnvironment devices;
    std::shared_ptr<platform::FakeAccessibilityBackend> fake;
    std::shared_ptr<StaticDesktopApplications> desktop = std::make_shared<StaticDesktopApplications>();
    ForegroundHooks hooks;
    std::shared_ptr<ForegroundPrimitiveActions> set;
    std::vector<std::string> opened;
    // The default is a successful open, so a test has to set only the failures it wants to see.
    OpenAppOutcome openResult = OpenAppOutcome::success(platform::RunningApp{});
    std::vector<int64_t> counts;
    std::vector<std::optional<size_t>> bulkCounts; // none: no window to read
    int bulkReads = 0;
    struct AgentRun {
        std::string task;
        std::optional<int> maxSteps;
        AgentType type;
    };
    std::vector<AgentRun> agentRuns;
    // The agent reports done and not success, which lets the Act test see the primitive translate
    // the one into the other.
    std::shared_ptr<OutcomeV2> agentResult = OutcomeV2::make(OutcomeType::done, {"agent finished"});
};

// An approval function that declines whatever it is asked, used to show that a primitive stops on
// a refusal.
Value refusing() {
    return ApprovalFunction::make(
        [](const std::string&, std::optional<platform::Rect>, bool) { return OutcomeType::failure; });
}

// MARK: The table

TEST_F(ForegroundTest, TableHasTheDefaultNamesAndItsOwn) {
    // The name sets are compared whole, so a lost name and an extra one both fail. The 35 defaults
    // and the 19 listed here make 54. "Type" is missing from the list because it is already a
    // default name that this set merely replaces.
    auto table = set->primitives();
    std::set<std::string> names;
    for (const auto& [name, action] : table)
        names.insert(name);
    auto plain = std::make_shared<test::TestController>();
    std::set<std::string> expected;
    for (const auto& [name, action] : plain->makeDefaultPrimitives())
        expected.insert(name);
    ASSERT_EQ(expected.size(), 35u);
    for (const char* own : {"RobustTyping", "type", "Shortcut", "press", "Move", "move", "CheckStateOrWait",
                            "ConceptExists", "GetAttributeOfElement", "GetPageContent", "SummarizeOCR",
                            "SummarizePage", "Filter", "GetGoogleSheetColumns", "GetGoogleSheetCellValue",
                            "SetGoogleSheetCellValue", "Print", "Act", "act"})
        expected.insert(own);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(names.size(), 54u);
    // Near misses of real names: another capitalisation, a trailing space, or a method name that
    // was not registered. Lookup is by exact text, so none of them may resolve.
    for (const char* absent : {"setValue", "done", "fail", "Act ", "print", "filter"})
        EXPECT_FALSE(table.contains(absent)) << absent;
    EXPECT_FALSE(set->getPrimitiveAction("getContent"));
}

TEST_F(ForegroundTest, TwinsRunTheSameOperation) {
    // Each pair gets arguments that make it fail while they are being examined, so no device input
    // is needed to compare the two. Checking the first message against a fixed text also rules out
    // that both names share the same wrong operation.
    struct Case {
        const char* a;
        const char* b;
        Dictionary arguments;
        const char* firstMessage;
    };
    const std::vector<Case> cases = {
        {"Type",
         "type",
         {},
         "Typing failed due to missing input for argument \"text\". Inputs given are: []"},
        {"Shortcut", "press", {}, "Shortcut key is empty."},
        // Both run the move dispatcher, not the keyword move (which answers a bare outcome kind).
        {"Move",
         "move",
         {{"key", Value("Press")}},
         "Missing required input concept. Arguments given are [key: Press]."},
        {"Act",
         "act",
         {},
         "Could not find required argument `task`. Either act(\"some task\") or act(task=\"some task\")"},
        {"Respond", "respond", {}, "Missing required argument. Arguments given are []."},
    };
    for (const auto& c : cases) {
        auto a = call(c.a, c.arguments);
        auto b = call(c.b, c.arguments);
        ASSERT_TRUE(a && b) << c.a;
        EXPECT_EQ(a->result(), OutcomeType::failure) << c.a;
        ASSERT_FALSE(a->messages().empty()) << c.a;
        EXPECT_EQ(a->messages().front(), c.firstMessage) << c.a;
        // The whole message list is compared, not just the first entry, so an alias that took
        // another route after the first message would show up.
        EXPECT_EQ(a->messages(), b->messages()) << c.a << " / " << c.b;
    }
}

// Covers names that differ by a plural or a similar verb but take different keys or return
// different types. Mixing up two table entries would still leave a valid table, so only the
// results can reveal it.
TEST_F(ForegroundTest, NamesThatAreEasyToConfuse) {
    // ConceptsExist answers success with a Boolean; ConceptExists insists on "concept".
    auto plural = call("ConceptsExist", {{"concepts", Value(List::strings({"Press Me"}))}});
    ASSERT_TRUE(plural);
    EXPECT_EQ(plural->result(), OutcomeType::success);
    EXPECT_EQ(plural->returnValueType(), "Bool");
    // The number is removed by the argument check, so the primitive sees no "concept" at all.
    // Hence two messages in this order: the note about the type, then the primitive's complaint
    // about the missing argument.
    auto singularMissing = call("ConceptExists", {{"concept", Value(3)}});
    ASSERT_TRUE(singularMissing);
    EXPECT_EQ(singularMissing->messages(),
              (std::vector<std::string>{"argument {concept} is Int, not String; it counts as missing",
                                        "ConceptExists missing required argument {concept}"}));
    auto singular = call("ConceptExists", {{"concept", Value("Press Me")}});
    ASSERT_TRUE(singular);
    EXPECT_EQ(singular->result(), OutcomeType::success);
    // stringifyValue writes a true Boolean as "1"; the opposite case, "0", appears in the test of
    // missing concepts.
    EXPECT_EQ(stringifyValue(singular->returnValue()), "1");

    // GetContent honours "format"; GetPageContent always reads json.
    auto xml = call("GetContent", {{"format", Value("xml")}});
    // Asks for xml on purpose. The answer must equal the json reading taken next, which shows that
    // the argument has no influence.
    auto forcedJson = call("GetPageContent", {{"format", Value("xml")}});
    auto json = call("GetContent", {{"format", Value("json")}});
    ASSERT_TRUE(xml && forcedJson && json);
    // The two fallbacks differ, "" against "x", so the comparison also fails when neither call
    // returned a text.
    EXPECT_EQ(forcedJson->returnValue().string() ? *forcedJson->returnValue().string() : "",
              json->returnValue().string() ? *json->returnValue().string() : "x");
    // Proves that the formats really produce different texts; without it the json comparison above
    // would hold even if "format" had no effect anywhere.
    EXPECT_NE(*xml->returnValue().string(), *json->returnValue().string());

    // GetAttributesOfElements takes elements; GetAttributeOfElement finds one first.
    auto one = call("GetAttributeOfElement", {{"elementRole", Value("textField")},
                                              {"elementOverallDescription", Value("Type here")},
                                              {"attribute", Value("value")}});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->result(), OutcomeType::success);
    EXPECT_EQ(one->returnValueType(), "String");
    EXPECT_EQ(stringifyValue(one->returnValue()), "hello");
    // Passing two elements with one attribute name gives a list of texts, unlike the single text
    // of the call above.
    auto many = call("GetAttributesOfElements", {{"elements", elementListValue({at("entry"), at("press")})},
                                                 {"attributes", Value(List::strings({"title"}))}});
    ASSERT_TRUE(many);
    EXPECT_EQ(many->returnValueType(), "[String]");
}

// The tables are built anew on each read, yet their actions refer to the one set they came from.
TEST_F(ForegroundTest, TablesShareTheirSet) {
    auto first = set->primitives();
    auto second = set->primitives();
    EXPECT_EQ(first.size(), second.size());
    std::weak_ptr<ForegroundPrimitiveActions> weak = set;
    auto action = first.at("Print");
    // Drops the fixture's own reference. From here on the set lives only through the tables and
    // the copied action, and that action must still be able to run on it.
    set.reset();
    EXPECT_FALSE(weak.expired()); // the table's actions keep the set alive
    auto printed = outcomeOf(action({{"", Value(3)}}));
    ASSERT_TRUE(printed);
    EXPECT_EQ(printed->messages(), std::vector<std::string>{"successfully logged"});
}

// Parsing is case sensitive in both enumerations: "Fast" and "setvalue" are rejected although they
// differ from a valid text in a single letter.
TEST_F(ForegroundTest, EnumerationTexts) {
    EXPECT_EQ(perceptionModeFromString("stable"), ForegroundPrimitiveActions::PerceptionMode::stable);
    EXPECT_FALSE(perceptionModeFromString("Fast"));
    EXPECT_EQ(typingMethodFromString("setValue"), TypingMethod::setValue);
    EXPECT_FALSE(typingMethodFromString("setvalue"));
    EXPECT_EQ(toString(TypingMethod::robustTyping), "robustTyping");
}

// MARK: Argument handling

TEST_F(ForegroundTest, ArgumentHandlingPerPrimitive) {
    // One row per call, made by table name. The message list is compared for equality as a whole;
    // an empty list means that the row checks the result kind alone.
    struct Case {
        const char* label;
        const char* name;
        Dictionary arguments;
        OutcomeType result;
        std::vector<std::string> messages; // the outcome's messages, in order (prefix match on the last)
    };
    // The button's value serves as a click target, as a filter anchor and as a single element
    // where a list is required.
    const Value element = elementValue(at("press"));
    // Rows with a wrong-typed value expect two things in order: the note naming the key, then the
    // message the primitive gives when the key is absent. The text 5 for "Type" thus ends with
    // "Inputs given are: []", because the number is gone before the primitive looks. The huge wait
    // is 2 to the power 40 seconds, far over the limit of 86400, and must be refused without
    // opening anything.
    const std::vector<Case> cases = {
        {"open without app or url", "Open", {}, OutcomeType::failure, {"Failed to open application ."}},
        {"open with a number for app",
         "open",
         {{"app", Value(3)}},
         OutcomeType::failure,
         {"argument {app} is Int, not String; it counts as missing", "Failed to open application ."}},
        {"open with a huge wait",
         "Open",
         {{"app", Value("X")}, {"waitTime", Value(int64_t(1) << 40)}},
         OutcomeType::failure,
         {"Invalid wait time: at most 86400 seconds."}},
        {"typing with text as a number",
         "Type",
         {{"text", Value(5)}},
         OutcomeType::failure,
         {"argument {text} is Int, not String; it counts as missing",
          "Typing failed due to missing input for argument \"text\". Inputs given are: []"}},
        {"typing refused",
         "Type",
         {{"", Value("hi")}, {"confirmFunction", refusing()}},
         OutcomeType::failure,
         {"User did not give approval to continue typing."}},
        {"set value refused",
         "SetValue",
         {{"", Value("hi")}, {"confirmFunction", refusing()}},
         OutcomeType::failure,
         {"User did not give approval to continue typing."}},
        {"robust typing refused",
         "RobustTyping",
         {{"text", Value("hi")}, {"confirmFunction", refusing()}},
         OutcomeType::failure,
         {"User did not give approval to continue typing."}},
        {"shortcut refused",
         "Shortcut",
         {{"key", Value("t")}, {"cmd", Value(true)}, {"confirmFunction", refusing()}},
         OutcomeType::failure,
         {"User did not give approval to run a shortcut."}},
        {"shortcut key as a number",
         "press",
         {{"key", Value(4)}},
         OutcomeType::failure,
         {"argument {key} is Int, not String; it counts as missing", "Shortcut key is empty."}},
        {"click refused by the user",
         "Click",
         {{"element", element}, {"confirmFunction", refusing()}},
         OutcomeType::failure,
         // The element move's own message, the dispatcher's, then the refusal.
         {"Move to element succeeded.", "Move to element succeeded.",
          "Click returns non-successful outcome: failure, aborting."}},
        {"move by id as text",
         "Move",
         {{"id", Value("3")}, {"", Value("")}},
         OutcomeType::failure,
         {"argument {id} is String, not Int; it counts as missing",
          "Missing required input concept. Arguments given are [: ]."}},
        {"move by id without a grounding table",
         "Move",
         {{"id", Value(5)}},
         OutcomeType::failure,
         {"uiElementId {5} is invalid: no grounding table is installed to number the elements."}},
        {"respond with a number",
         "Respond",
         {{"message", Value(3)}},
         OutcomeType::failure,
         {"argument {message} is Int, not String; it counts as missing",
          "Missing required argument. Arguments given are []."}},
        {"respond with text", "respond", {{"", Value("hi")}}, OutcomeType::success, {}},
        {"wait for concepts with a text",
         "WaitForConcepts",
         {{"concepts", Value("a")}},
         OutcomeType::failure,
         {"argument {concepts} is String, not [String]; it counts as missing",
          "no concepts given. Usage: WaitForConcepts(concepts: [String]"}},
        {"filter with a single element",
         "Filter",
         {{"elements", element}, {"spatialRelation", Value("right")}, {"anchorElement", element}},
         OutcomeType::failure,
         {"argument {elements} is UIElement, not [UIElement]; it counts as missing",
          "Primitive action: filter", "no element given"}},
        {"filter without relation",
         "Filter",
         {{"elements", elementListValue({at("press")})}},
         OutcomeType::failure,
         {"Primitive action: filter", "no spatial relationship given"}},
        {"filter without anchor",
         "Filter",
         {{"elements", elementListValue({at("press")})}, {"spatialRelation", Value("below")}},
         OutcomeType::failure,
         {"Primitive action: filter", "no anchor given"}},
        {"filter with only unknown relations",
         "Filter",
         {{"elements", elementListValue({at("entry")})},
          {"spatialRelation", Value("beside")},
          {"anchorElement", element}},
         OutcomeType::failure,
         {"Primitive action: filter", "no valid spatial relationship given"}},
        {"filter below the button",
         "Filter",
         {{"elements", elementListValue({at("entry"), at("status")})},
          {"spatialRelation", Value("below")},
          {"anchorElement", element}},
         OutcomeType::success,
         {"Primitive action: filter", "Finished filtering, 2 elements left"}},
        {"get elements with capital roles",
         "GetElements",
         {{"elementRoles", Value(List::strings({"BUTTON"}))}},
         OutcomeType::failure,
         {"invalid element roles: [\"BUTTON\"]",
          "GetElements: Need to specify either elementRoles or elementOverallDescription"}},
        {"get elements with nothing",
         "GetElements",
         {},
         OutcomeType::failure,
         {"GetElements: Need to specify either elementRoles or elementOverallDescription"}},
        {"get elements by role",
         "GetElements",
         {{"elemRole", Value("Button")}},
         OutcomeType::success,
         {"Element count = 1", "successfully executed getElements"}},
        {"attribute missing",
         "GetAttributeOfElement",
         {{"elementRole", Value("button")}},
         OutcomeType::failure,
         {"Argument 'attribute' is missing."}},
        {"llm without input",
         "LLM",
         {{"input", Value(1)}},
         OutcomeType::failure,
         {"argument {input} is Int, not String; it counts as missing", "LLM received no input from []"}},
        {"act with an unsupported agent",
         "Act",
         {{"", Value("t")}, {"agent", Value("General")}},
         OutcomeType::failure,
         {"Unsupported agent type: general"}},
        {"print without argument",
         "Print",
         {},
         OutcomeType::success,
         {"missing argument, printing empty line", "successfully logged"}},
        {"content with an unknown format",
         "GetContent",
         {{"format", Value("JSON")}},
         OutcomeType::success,
         {"Getting content succeeded."}},
        {"summary without page text", "SummarizePage", {{"prompt", Value(3)}}, OutcomeType::failure, {}},
    };
    for (const auto& c : cases) {
        auto outcome = call(c.name, c.arguments);
        ASSERT_TRUE(outcome) << c.label;
        // The messages are printed on a mismatch of the result kind, since the kind alone rarely
        // tells which branch was taken.
        EXPECT_EQ(outcome->result(), c.result)
            << c.label << ": " << ::testing::PrintToString(outcome->messages());
        if (!c.messages.empty()) {
            EXPECT_EQ(outcome->messages(), c.messages) << c.label;
        }
    }
}

// Every primitive of the set and every parameter it declares: a value of another type counts as
// absent, and the outcome's messages name the key first. A primitive that answers with a plain
// value (no outcome to carry messages) is listed.
TEST_F(ForegroundTest, WrongTypedArgumentsCountAsAbsentAndAreNamed) {
    // One value of a wrong type for each argument type. Mostly these are texts that look right,
    // such as "3" for an integer or "true" for a Boolean, because a lenient conversion would
    // accept exactly those. A new ArgumentType needs an entry here, or at() throws.
    const std::map<ArgumentType, Value> wrong = {
        {ArgumentType::text, Value(int64_t(7))},     {ArgumentType::integer, Value("3")},
        {ArgumentType::boolean, Value("true")},      {ArgumentType::number, Value("0.5")},
        {ArgumentType::texts, Value("Press Me")},    {ArgumentType::element, Value("Press Me")},
        {ArgumentType::elements, Value("Press Me")},
    };
    // Two sets collect the exceptions during the loop. They are compared with fixed lists at the
    // end, so a primitive that starts or stops declaring parameters has to be entered there
    // deliberately.
    std::set<std::string> undeclared, plainAnswers;
    for (const auto& [name, action] : set->primitives()) {
        const auto parameters = foregroundParameters(name);
        if (parameters.empty())
            undeclared.insert(name);
        if (name == "SaveScreenshot")
            continue; // without its folder it would write into the user's own (checked below)
        for (const Parameter& parameter : parameters) {
            const std::string key(parameter.key);
            // Guards the test's own data: if the sample value did have the declared type, the call
            // would prove nothing about wrong types.
            ASSERT_FALSE(hasArgumentType(wrong.at(parameter.type), parameter.type)) << key;
            // Runs the real action with this one argument. Once the value is taken out the
            // primitive sees an empty dictionary, so it takes its path for missing input.
            std::optional<Value> result = action(Dictionary{{key, wrong.at(parameter.type)}});
            const OutcomePtr* outcome = result ? result->get<OutcomePtr>() : nullptr;
            // A bare value or an empty result has no messages to inspect, so the name is noted and
            // the remaining parameters are still tried.
            if (!outcome || !*outcome) {
                plainAnswers.insert(name);
                continue;
            }
            ASSERT_FALSE((*outcome)->messages().empty()) << name << " " << key;
            // The note must come first, ahead of whatever the primitive says. For a text parameter
            // "app" given 7 it reads "argument {app} is Int, not String; it counts as missing".
            EXPECT_EQ((*outcome)->messages().front(),
                      "argument {" + key + "} is " + valueTypeName(wrong.at(parameter.type)) + ", not " +
                          std::string(toString(parameter.type)) + "; it counts as missing")
                << name << " " << key;
        }
    }
    // The set's own primitives all declare their parameters. The ones every set shares report wrong
    // types on their own; Print, Done, Fail and GetPageContent take nothing typed.
    EXPECT_EQ(undeclared, (std::set<std::string>{"CopyToClipboard",
                                                 "Done",
                                                 "Fail",
                                                 "GetAttributesOfElements",
                                                 "GetCellIndices",
                                                 "GetCellLabel",
                                                 "GetCellValue",
                                                 "GetCells",
                                                 "GetDictFromJson",
                                                 "GetFromClipboard",
                                                 "GetJSONFromDict",
                                                 "GetPageContent",
                                                 "GetStructuredDescription",
                                                 "GetTableColumn",
                                                 "Print",
                                                 "ReadFile",
                                                 "SoftDictLookup",
                                                 "Wait",
                                                 "WriteToFile",
                                                 "copyToClipboard",
                                                 "getFromClipboard",
                                                 "wait"}));
    // These answer with a bare value (a state, a text, nothing): the notes go to the console.
    EXPECT_EQ(plainAnswers,
              (std::set<std::string>{"CheckStateOrWait", "GetGoogleSheetCellValue", "GetGoogleSheetColumns",
                                     "SetGoogleSheetCellValue", "SummarizeOCR"}));
    // SaveScreenshot is tested through the check alone, without taking a picture. The wrong-typed
    // directory must go while the well-typed file name next to it stays, which shows that one bad
    // argument does not cost the others.
    const CheckedArguments screenshot =
        checkArguments({{"directory", Value(int64_t(7))}, {"fileName", Value("shot.png")}},
                       foregroundParameters("SaveScreenshot"));
    EXPECT_EQ(screenshot.notes,
              std::vector<std::string>{"argument {directory} is Int, not String; it counts as missing"});
    EXPECT_FALSE(screenshot.arguments.contains("directory"));
    EXPECT_TRUE(screenshot.arguments.contains("fileName"));
}

// The reported case: Command held for a click given as the text "true" was silently dropped.
TEST_F(ForegroundTest, ClickWithCommandAsTextHoldsNoModifierAndSaysSo) {
    // The click itself must still happen. Dropping the modifier is acceptable only because the
    // first message says so.
    auto outcome = call("Click", {{"element", elementValue(at("press"))}, {"withCommand", Value("true")}});
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->messages().empty());
    EXPECT_EQ(outcome->messages().front(),
              "argument {withCommand} is String, not Bool; it counts as missing");
    // No key may go down at all, which is stronger than looking for Command alone. The "press
    // left" check then makes sure that the event list is not empty for the trivial reason that
    // nothing was clicked.
    for (const auto& event : devices.input->events())
        EXPECT_NE(event.kind, platform::InputEvent::Kind::keyDown) << platform::toString(event);
    EXPECT_THAT(devices.input->eventTexts(), ::testing::Contains("press left"));
}

TEST_F(ForegroundTest, BareResults) {
    struct Case {
        const char* label;
        const char* name;
        Dictionary arguments;
        std::string expected; // stringifyValue of the bare result, or "<none>"
    };
    // The "contains" rows show the matching rules: "press me; not PRESSED" is split at the
    // semicolon, the blank around a part is ignored and so is case, and the parts must all be
    // found. "Press Me;Absent" therefore fails on its second part. The detector given as text is
    // removed by the argument check, which leaves an empty request, and that succeeds as in the
    // first row.
    const std::vector<Case> cases = {
        {"state check without arguments", "CheckStateOrWait", {}, "success"},
        {"state check on the app title in other case",
         "CheckStateOrWait",
         {{"app", Value("fixture APP")}},
         "success"},
        {"state check on another title", "CheckStateOrWait", {{"app", Value("Other")}}, "wrongState"},
        {"state check on contained texts",
         "CheckStateOrWait",
         {{"contains", Value("press me; not PRESSED")}},
         "success"},
        {"state check on a missing text",
         "CheckStateOrWait",
         {{"contains", Value("Press Me;Absent")}},
         "wrongState"},
        {"state check on values",
         "CheckStateOrWait",
         {{"contains", Value("HELLO")}, {"attribute", Value("AXValue")}},
         "success"},
        // An attribute name that names nothing cannot be checked: not satisfied.
        {"state check with an unknown attribute",
         "CheckStateOrWait",
         {{"contains", Value("hello")}, {"attribute", Value("value")}},
         "wrongState"},
        {"state check with a detector given as text",
         "CheckStateOrWait",
         {{"containsLogin", Value("true")}},
         "success"},
        {"summary of recognised text without elements", "SummarizeOCR", {}, "failure"},
        {"sheet columns without headers", "GetGoogleSheetColumns", {}, "<none>"},
        {"sheet cell without cell", "GetGoogleSheetCellValue", {{"cell", Value(1)}}, "<none>"},
        {"set sheet cell without value", "SetGoogleSheetCellValue", {{"cell", Value("A1")}}, "<none>"},
    };
    for (const auto& c : cases) {
        auto result = callRaw(c.name, c.arguments);
        EXPECT_EQ(result ? stringifyValue(*result) : "<none>", c.expected) << c.label;
    }
    devices.cancellation = false;
    // With no application in front even the check without conditions is not satisfied, although
    // the same call answered success while the fixture application was there.
    desktop->front.reset();
    EXPECT_EQ(stringifyValue(*callRaw("CheckStateOrWait", {})), "wrongState");
}

// MARK: Open and load waiting

TEST_F(ForegroundTest, OpenWaitsForTheFallbackAndTheSettledCount) {
    // Another application is put in front so that the open cannot take the shortcut for an
    // application already there. bulkCounts stays empty, so the bulk reading reports no window and
    // the load wait has to run to its fallback.
    desktop->front = RunningApplication{7, "Other", "other", false};
    // The first reading differs and the next four are equal, which is the run of four that ends
    // the settle wait.
    counts = {3, 4, 4, 4, 4};
    auto outcome = call("Open", {{"app", Value("Fixture App")}});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    EXPECT_EQ(outcome->messages(), std::vector<std::string>{"Open action succeeded."});
    EXPECT_EQ(opened, std::vector<std::string>{"app:Fixture App"});
    // The fallback released the wait after 5 s of the fake clock (50 ms slices), then the settle wait.
    auto total = std::chrono::duration<double>(std::chrono::nanoseconds(0));
    // The fake clock records requested sleeps, so their sum is the time the primitive believes it
    // waited. The lower bound is the 5 s fallback; the upper one leaves room for the short settle
    // wait but would catch a second fallback or the 10 s settle bound.
    for (auto d : devices.clock->sleeps())
        total += d;
    EXPECT_GE(total.count(), 5.0);
    EXPECT_LT(total.count(), 7.0);
}

// The load wait for an application can end early, when its window gives the same bulk count twice.
// The rows separate that early end from the 5 s fallback.
TEST_F(ForegroundTest, OpenOfANativeApplicationWaitsUntilItsWindowHoldsStill) {
    struct Case {
        const char* label;
        Dictionary arguments;
        std::vector<std::optional<size_t>> bulkCounts;
        bool fallback;       // the wait ran out instead
        // In the first row the readings are none, 10, 12, 12. The fourth is the first to repeat
        // its predecessor, so four reads have to be enough. In the second row the count repeats as
        // well, but a count of 1 is the window by itself and does not count as loaded.
        int bulkReadsAtMost; // -1: any number
    } cases[] = {
        {"two equal counts end the wait",
         {{"app", Value("Notes")}},
         {std::nullopt, 10, 12, 12, 12},
         false,
         4},
        {"a window alone is not loaded yet", {{"app", Value("Notes")}}, {1}, true, -1},
        {"a count that keeps changing runs into the fallback", {{"app", Value("Notes")}}, {}, true, -1},
        {"an address waits for its page to say it has loaded",
         {{"url", Value("example.org")}},
         {10},
         true,
         0},
    };
    for (const auto& c : cases) {
        desktop->front = RunningApplication{7, "Other", "other", false};
        bulkCounts = c.bulkCounts;
        if (c.bulkCounts.empty()) { // 1, 2, 3, ...: never the same twice
            // Replaces the hook by a rising counter, whose first answer is 2. The set must be
            // created again afterwards because it holds its own copy of the hooks.
            hooks.countWindowElementsInBulk = [n = size_t(1)]() mutable -> std::optional<size_t> {
                return ++n;
            };
            set = ForegroundPrimitiveActions::create(ForegroundPrimitiveActions::PerceptionMode::fast,
                                                     nullptr, AgentType::Orvane, hooks);
        }
        bulkReads = 0;
        // Posts are counted by a counter outside the fixture and the clock keeps its history
        // across rows, so both are noted before the call and just the difference is judged.
        const uint64_t postsBefore = StateReadyCenter::posts();
        const size_t sleptBefore = devices.clock->sleeps().size();
        auto outcome = call("Open", c.arguments);
        ASSERT_TRUE(outcome) << c.label;
        EXPECT_EQ(outcome->result(), OutcomeType::success) << c.label;
        // Running out of time posts a stand-in load notification.
        const bool ranOut = StateReadyCenter::posts() != postsBefore;
        EXPECT_EQ(ranOut, c.fallback) << c.label;
        if (c.bulkReadsAtMost >= 0)
            EXPECT_LE(bulkReads, c.bulkReadsAtMost) << c.label;
        auto waited = std::chrono::duration<double>(0);
        // Adds up the sleeps made since the call began, skipping those of earlier rows.
        const auto sleeps = devices.clock->sleeps();
        for (size_t i = sleptBefore; i < sleeps.size(); ++i)
            waited += sleeps[i];
        // Checked in both directions: a fallback must have waited the full 5 s, and an early end
        // must have stayed below it. This ties the notification count to the time spent.
        EXPECT_EQ(waited.count() >= 5.0, c.fallback) << c.label;
    }
}

// Each row sets the application in front, the answer of the opener and the counts, then checks the
// outcome along with what was really passed to the openers.
TEST_F(ForegroundTest, OpenCases) {
    struct Case {
        const char* label;
        Dictionary arguments;
        std::optional<RunningApplication> front;
        OpenAppOutcome result;
        std::vector<int64_t> counts;
        OutcomeType expected;
        std::vector<std::string> messages;
        std::vector<std::string> opened;
    };
    const auto ok = OpenAppOutcome::success(platform::RunningApp{});
    const std::vector<Case> cases = {
        {"address without a scheme",
         {{"url", Value("example.org")}, {"waitForLoadComplete", Value(false)}},
         std::nullopt,
         ok,
         {},
         OutcomeType::success,
         {"Open action succeeded."},
         {"url:https://example.org"}},
        {"address with http but no separator gets a scheme",
         {{"url", Value("httpbin.org")}, {"waitForLoadComplete", Value(false)}},
         std::nullopt,
         ok,
         {},
         OutcomeType::success,
         {"Open action succeeded."},
         {"url:https://httpbin.org"}},
        {"an upper-case scheme is kept, not doubled",
         {{"url", Value(" HTTPS://EXAMPLE.ORG ")}, {"waitForLoadComplete", Value(false)}},
         std::nullopt,
         ok,
         {},
         OutcomeType::success,
         {"Open action succeeded."},
         {"url:https://EXAMPLE.ORG"}},
        {"an address of another scheme is refused, nothing opens",
         {{"url", Value("file:///etc/passwd")}},
         std::nullopt,
         ok,
         {},
         OutcomeType::failure,
         {"Failed to open file:///etc/passwd: only http and https addresses can be opened"},
         {}},
        {"address and app: the address wins and the failure names the app",
         {{"url", Value("http://x.test")}, {"app", Value("Browser")}},
         std::nullopt,
         OpenAppOutcome::failure(),
         {},
         OutcomeType::failure,
         {"Primitive action: open http://x.test", "Failed to open application Browser."},
         {"url:http://x.test"}},
        {"permission missing",
         {{"app", Value("Fixture App")}},
         std::nullopt,
         OpenAppOutcome::needRestartForAX(),
         {},
         OutcomeType::failure,
         {"Primitive action: open Fixture App", "AX permission required, please restart app"},
         {"app:Fixture App"}},
        {"failed open but the app is in front",
         {{"app", Value("fixture")}},
         RunningApplication{42, "Fixture App", "f", false},
         OpenAppOutcome::failure(),
         {},
         OutcomeType::success,
         {"Open action succeeded."},
         {"app:fixture"}},
        {"failed open with another app in front",
         {{"app", Value("Notes")}},
         RunningApplication{42, "Fixture App", "f", false},
         OpenAppOutcome::failure(),
         {},
         OutcomeType::failure,
         {"Primitive action: open Notes",
          "Opening Notes may have failed. Checking whether the current frontmost application is correct.",
          "Additional check failed. Frontmost application is Fixture App"},
         {"app:Notes"}},
        // Nothing in front after a failed open is no success.
        {"failed open with nothing in front",
         {{"app", Value("Notes")}},
         std::nullopt,
         OpenAppOutcome::failure(),
         {},
         OutcomeType::failure,
         {"Primitive action: open Notes",
          "Opening Notes may have failed. Checking whether the current frontmost application is correct.",
          "Additional check failed. No application is in front."},
         {"app:Notes"}},
        {"an application that cannot start says why at once",
         {{"app", Value("Calculator")}},
         std::nullopt,
         OpenAppOutcome::failure("Could not launch Calculator: its program \"calc\" is not found on PATH"),
         {},
         OutcomeType::failure,
         {"Primitive action: open Calculator",
          "Could not launch Calculator: its program \"calc\" is not found on PATH."},
         {"app:Calculator"}},
        {"a count that never settles is bounded",
         {{"app", Value("Notes")}},
         std::nullopt,
         ok,
         {1, 2},
         OutcomeType::success,
         {"Open action succeeded."},
         {"app:Notes"}},
    };
    for (const auto& c : cases) {
        // The record and the inputs are set again for each row; otherwise an opened entry from the
        // previous row would be counted here.
        opened.clear();
        desktop->front = c.front;
        openResult = c.result;
        counts = c.counts;
        // Two counts in a row are a marker, not data. The hook is replaced by one that answers 1,
        // 2, 3 and so on, so no two readings agree and the settle wait must end on its own bound.
        // The open still counts as a success.
        if (c.counts.size() == 2) // alternate forever
            hooks.countVisibleElements = [n = int64_t(0)]() mutable { return ++n; };
        // A new set for each row, so that a replaced counting hook reaches it.
        set = ForegroundPrimitiveActions::create(ForegroundPrimitiveActions::PerceptionMode::fast, nullptr,
                                                 AgentType::Orvane, hooks);
        auto outcome = call("Open", c.arguments);
        ASSERT_TRUE(outcome) << c.label;
        EXPECT_EQ(outcome->result(), c.expected) << c.label;
        EXPECT_EQ(outcome->messages(), c.messages) << c.label;
        EXPECT_EQ(opened, c.opened) << c.label;
    }
}

// The name matches the application in front despite the different case. An empty sleep list is the
// proof that neither the load wait nor the settle wait was entered.
TEST_F(ForegroundTest, AppAlreadyInFrontSkipsTheLoadWait) {
    auto outcome = call("Open", {{"app", Value("fixture app")}});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    EXPECT_TRUE(devices.clock->sleeps().empty());
}

TEST_F(ForegroundTest, UserTakeoverDuringTheLoadWaitCancels) {
    // With nothing in front the open has to wait, which gives the cancellation something to
    // interrupt.
    desktop->front.reset();
    int sleeps = 0;
    // The hook runs during the primitive's own sleeps and cancels at the tenth, so the
    // cancellation arrives in the middle of the wait without a second thread.
    devices.clock->setOnSleep([&] {
        if (++sleeps == 10)
            devices.cancellation = true;
    });
    auto outcome = call("Open", {{"app", Value("Notes")}});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result(), OutcomeType::canceled);
    // Ten sleeps happen before the cancellation. The margin allows a few more until it is noticed,
    // but not the remainder of the wait, which would take about a hundred slices of 50 ms.
    EXPECT_LT(sleeps, 20);
}

// MARK: Concepts

TEST_F(ForegroundTest, WaitForConceptsIsBoundedAndCounts) {
    // The list is passed without a label, and further down the same primitive gets it under
    // "concepts"; both spellings have to work.
    auto missing = call("WaitForConcepts", {{"", Value(List::strings({"Never Shown"}))}});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->result(), OutcomeType::failure);
    EXPECT_EQ(missing->messages(),
              (std::vector<std::string>{
                  "concepts: [\"Never Shown\"]", "Starting to wait until all concepts are found",
                  "Time limit of 10.0 second(s) reached, not all concepts found. Aborting."}));
    auto total = std::chrono::duration<double>(0);
    for (auto d : devices.clock->sleeps())
        total += d;
    // The tolerance of just over one second allows for one check more or less at the edge of the
    // limit.
    EXPECT_NEAR(total.count(), 10.0, 1.01);

    // A label that appears after three seconds is found by about the fourth check.
    fake->set("status", "AXValue", platform::AxValue(std::string("Loading")));
    auto n = std::make_shared<int>(0); // the clock copies its hook at every sleep
    // Changes the label during the third sleep, so the text appears while the primitive is already
    // waiting. A search that read the page once at the start would miss it.
    devices.clock->setOnSleep([this, n] {
        if (++*n == 3)
            fake->set("status", "AXValue", platform::AxValue(std::string("Late Label")));
    });
    auto late = call("WaitForConcepts", {{"concepts", Value(List::strings({"Late Label"}))}});
    ASSERT_TRUE(late);
    EXPECT_EQ(late->result(), OutcomeType::success);
    // The last message is enough here, as the number of checks before it may vary.
    EXPECT_EQ(late->messages().back(), "All concepts satisified");
}

// Success means that the check could be carried out, not that the concepts are there. The answer
// is the return value, false or "0" as soon as one concept is missing, and the message names the
// missing one alone.
TEST_F(ForegroundTest, ConceptsExistReportsWhatIsMissing) {
    auto outcome = call("ConceptsExist", {{"", Value(List::strings({"Press Me", "Absent Thing"}))}});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    EXPECT_EQ(stringifyValue(outcome->returnValue()), "0");
    EXPECT_EQ(outcome->messages(),
              (std::vector<std::string>{
                  "Checking if concepts [\"Press Me\", \"Absent Thing\"] can be found in current page",
                  "agent cannot find [\"Absent Thing\"] in the current page"}));
}

// MARK: Reading and secrets

TEST_F(ForegroundTest, PasswordValuesNeverReachTexts) {
    // Runs through five content formats, because each writes the elements in its own way and could
    // leak the value separately.
    for (const char* format : {"json", "xml", "flat", "xmlSlim", "flatFull"}) {
        auto outcome = call("GetContent", {{"format", Value(format)}});
        ASSERT_TRUE(outcome) << format;
        ASSERT_TRUE(outcome->returnValue().string()) << format;
        // Reading ordinary text from the same window comes first as a control: an empty result
        // would also be free of the password and would make the next check meaningless.
        EXPECT_THAT(*outcome->returnValue().string(), HasSubstr("Not pressed")) << format;
        EXPECT_THAT(*outcome->returnValue().string(), ::testing::Not(HasSubstr("hunter2"))) << format;
    }
    // Asks for the value of the password field directly, together with its description, as a text
    // could carry the value by either route.
    auto attribute = call("GetAttributesOfElements",
                          {{"elements", elementListValue({at("secret")})},
                           {"attributes", Value(List::strings({"value", "overallDescription"}))}});
    ASSERT_TRUE(attribute);
    EXPECT_THAT(stringifyValue(attribute->returnValue()), ::testing::Not(HasSubstr("hunter2")));
    // The second argument lists the keys whose values are masked. The unlabelled argument is among
    // them, since that is one of the places where a text to type arrives.
    EXPECT_THAT(maskedArgumentsText({{"", Value("hunter2")}, {"withReturn", Value(true)}}, {"", "text"}),
                ::testing::Not(HasSubstr("hunter2")));
}

// Follows the choice of what to read: an element wins over a concept, a concept gives a list with
// one text per match, and without either the front window is read.
TEST_F(ForegroundTest, ContentRoots) {
    auto inConcept = call("GetContent", {{"inConcept", Value("Press Me")}});
    ASSERT_TRUE(inConcept);
    EXPECT_EQ(inConcept->returnValueType(), "[String]");
    EXPECT_EQ(inConcept->returnValue().list()->size(), 1u);
    // A concept that matches nothing is still a success, and the type stays a list of texts, so a
    // program can treat both cases alike.
    auto none = call("GetContent", {{"inConcept", Value("zzz qqq")}});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->result(), OutcomeType::success);
    EXPECT_EQ(none->returnValueType(), "[String]");
    auto element =
        call("GetContent", {{"inElement", elementValue(at("status"))}, {"inConcept", Value("Press Me")}});
    ASSERT_TRUE(element);
    EXPECT_EQ(element->returnValueType(), "String");
    // From here on there is no window to read. The first message also shows that the format is
    // flat when none is given.
    desktop->front.reset();
    auto noWindow = call("GetContent", {});
    ASSERT_TRUE(noWindow);
    EXPECT_EQ(noWindow->result(), OutcomeType::failure);
    EXPECT_EQ(noWindow->messages(),
              (std::vector<std::string>{"Setting up format as flat, starting to read current page.",
                                        "Unable to get current window, aborting."}));
    // No window to search is a failure, not an empty success.
    auto elements = call("GetElements", {{"elemRole", Value("button")}});
    ASSERT_TRUE(elements);
    EXPECT_EQ(elements->result(), OutcomeType::failure);
    EXPECT_EQ(elements->messages(), std::vector<std::string>{"Unable to get focused window"});
}

// MARK: Act, tables of the spreadsheet, the flow

TEST_F(ForegroundTest, ActRunsTheAgentWithItsArguments) {
    // Three arguments, two of them wrong-typed. The unlabelled 3 is taken out, so the task comes
    // from "task", and the text "4" does not become a limit, so the agent runs without one.
    auto outcome = call("Act", {{"", Value(3)}, {"task", Value("book a flight")}, {"maxSteps", Value("4")}});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result(), OutcomeType::success); // done becomes success
    ASSERT_EQ(agentRuns.size(), 1u);
    EXPECT_EQ(agentRuns[0].task, "book a flight");
    EXPECT_EQ(agentRuns[0].maxSteps, std::nullopt);
    // The type used when "agent" is not given; the second run names one and gets that instead.
    EXPECT_EQ(agentRuns[0].type, AgentType::Orvane0);
    // Other result kinds pass through as they are; it is done that is turned into success. The
    // second run also shows a well-typed step limit arriving as 2.
    agentResult = OutcomeV2::make(OutcomeType::timeout);
    auto timedOut = call("act", {{"", Value("x")}, {"agent", Value("Orvane")}, {"maxSteps", Value(2)}});
    EXPECT_EQ(timedOut->result(), OutcomeType::timeout);
    EXPECT_EQ(agentRuns[1].type, AgentType::Orvane);
    EXPECT_EQ(agentRuns[1].maxSteps, 2);
}

TEST_F(ForegroundTest, ActCannotNestWithoutEnd) {
    // The agent's run calls Act again on the same set, which would recurse for ever without a
    // limit. The hook captures the fixture and reads set when it runs, so it reaches the set
    // created just below.
    hooks.runAgent = [this](const std::string&, std::optional<int>, AgentType) {
        return outcomeOf((*set->getPrimitiveAction("Act"))({{"", Value("deeper")}}));
    };
    set = ForegroundPrimitiveActions::create(ForegroundPrimitiveActions::PerceptionMode::fast, nullptr,
                                             AgentType::Orvane, hooks);
    auto outcome = call("Act", {{"", Value("start")}});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result(), OutcomeType::failure);
    // The innermost call is the one refused, and its message has to travel back through the outer
    // runs to the caller.
    EXPECT_THAT(outcome->messages().back(), HasSubstr("at most 3 runs may nest"));
}

// Column names count in letters without a zero digit. Z is 26 and the next is AA, 1*26+1 = 27.
// Likewise BA is 2*26+1 = 53, and ZZ is 26*26+26 = 702, the last name with two letters. The values
// sit on both sides of each step, where an off-by-one would show.
TEST(SheetColumnNameTest, Table) {
    struct Case {
        int column;
        const char* name;
    };
    for (const Case& c :
         std::vector<Case>{{1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"}, {702, "ZZ"}})
        EXPECT_EQ(sheetColumnName(c.column), c.name) << c.column;
}

// Both the instruction and the application title have to fit, without regard to case. Windows
// instead of tabs is refused even with Chrome in front, while a missing title does not rule the
// flow out.
TEST(OrganizeChromeTabsTest, Applicability) {
    struct Case {
        const char* instruction;
        std::optional<std::string> title;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"Rearrange Tabs", "Google CHROME", true},
        {"organize my windows", "Chrome", false},
        {"organize tabs", "Text Editor", false},
        {"organize tabs", std::nullopt, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OrganizeChromeTabs::matches(c.instruction, c.title), c.expected) << c.instruction;
    EXPECT_EQ(OrganizeChromeTabs::flow().name, "organizeChromeTabs");
}

// A modifier counts when its value is the Boolean true: false is left out and so is the text
// "true". "alt" is true but does not appear in the result, so a caller cannot rely on that key.
TEST(ShortcutModifierNamesTest, OnlyTrueBooleansInOrder) {
    const Dictionary arguments{{"shift", Value(true)},
                               {"cmd", Value(true)},
                               {"alt", Value(true)},
                               {"ctrl", Value(false)},
                               {"option", Value("true")}};
    EXPECT_EQ(shortcutModifierNames(arguments), (std::vector<std::string>{"shift", "cmd"}));
}

TEST_F(ForegroundTest, ShortcutApprovalTextAndKeys) {
    std::vector<std::string> requests;
    // Records what the user would be asked, with the flag made visible in the text, and then
    // approves so that the shortcut goes on.
    Value approve =
        ApprovalFunction::make([&](const std::string& request, std::optional<platform::Rect>, bool flag) {
            requests.push_back(request + (flag ? " (flag)" : ""));
            return OutcomeType::success;
        });
    auto withCmd =
        call("Shortcut", {{"key", Value("a")}, {"ctrl", Value(true)}, {"confirmFunction", approve}});
    ASSERT_TRUE(withCmd);
    EXPECT_EQ(withCmd->result(), OutcomeType::success);
    EXPECT_EQ(withCmd->messages(), std::vector<std::string>{"Success: Shortcut"});
    // The second call has no modifier, so its request names the key alone, without a leading plus
    // sign.
    auto bare = call("press", {{"key", Value("t")}, {"confirmFunction", approve}});
    EXPECT_EQ(requests,
              (std::vector<std::string>{"Click continue, then I will run the shortcut ctrl+a (flag)",
                                        "Click continue, then I will run the shortcut t (flag)"}));
    // Makes sure that approval really led to key events, and not merely to a success message.
    EXPECT_FALSE(devices.input->events().empty());
}

TEST_F(ForegroundTest, SaveScreenshotStaysInsideItsFolders) {
    // Two ways out of the permitted folders: a file name that climbs up with "..", and an explicit
    // directory that is not below the one allowed root. Both must be refused.
    EXPECT_EQ(saveImage(*devices, at("press"), std::string("../escape.png"), std::nullopt, {}),
              OutcomeType::failure);
    EXPECT_EQ(saveImage(*devices, at("press"), std::string("shot.png"), std::string("/etc"), {"/tmp"}),
              OutcomeType::failure);
}

// MARK: Language model against the loopback stub

TEST_F(ForegroundTest, LlmSendsOneUserMessageAndCountsTokens) {
    // A local HTTP server plays the model service, so the test sees the exact request that goes
    // out and decides the reply, including its token usage.
    kv::test::StubServer stub;
    hooks.models = kv::llm::ModelFactory(kv::llm::testing::stubConfiguration(stub.port()));
    stub.setScenario(
        {{"routes",
          {{{"method", "POST"},
            {"path", "/api/v1/chat/completions"},
            {"replies",
             {{{"json",
                {{"id", "s"},
                 {"object", "chat.completion"},
                 {"created", 0},
                 {"model", "llama3-70b"},
                 {"choices",
                  {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", "A short summary"}}}}}},
                 {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 7}, {"total_tokens", 18}}}}}}}}}}}});
    // The usage counter belongs to the shared agent and outlives a test, so it is cleared before
    // totals are compared.
    sharedAgent().resetTokenUsage();
    // The set's own facade comes from the hooks' model factory: make the set after setting it.
    set = ForegroundPrimitiveActions::create(ForegroundPrimitiveActions::PerceptionMode::fast, nullptr,
                                             AgentType::Orvane, hooks);
    auto outcome = call("LLM", {{"input", Value("Say hi")}, {"context", Value("page")}});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result(), OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_EQ(outcome->messages(), std::vector<std::string>{"Received LLM response."});
    EXPECT_EQ(stringifyValue(outcome->returnValue()), "A short summary");
    EXPECT_EQ(outcome->returnValueType(), "String");
    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["json"]["model"], "llama3-70b");
    // Input and context are joined into one user message, "Say hi" followed by a new line and "
    // context: page". There is no system message and no second entry.
    EXPECT_EQ(requests[0]["json"]["messages"],
              nlohmann::json::parse(R"([{"role":"user","content":"Say hi\n context: page"}])"));
    // The figures come from the usage block of the reply: 11 prompt tokens and 7 completion
    // tokens, 18 in total.
    EXPECT_EQ(sharedAgent().tokenUsage().totalTokens, 18);
    EXPECT_EQ(sharedAgent().tokenUsage().promptTokens, 11);

    // The summary reads the window (no password value) and sends the default prompt.
    stub.reset();
    auto summary = call("SummarizePage", {});
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->result(), OutcomeType::success);
    EXPECT_EQ(summary->messages(), std::vector<std::string>{"Summarize page succeeded"});
    const auto sent = stub.requests();
    ASSERT_EQ(sent.size(), 1u);
    const std::string content = sent[0]["json"]["messages"][0]["content"];
    // rfind with position 0 can match only at the beginning, so a result of 0 is a test for the
    // prefix.
    EXPECT_EQ(content.rfind("Summarize current page concisely.\n context: ", 0), 0u);
    EXPECT_THAT(content, HasSubstr("Not pressed"));
    // The page text leaves the process here, so the password value must be absent from the request
    // as well, not just from the texts a program gets.
    EXPECT_THAT(content, ::testing::Not(HasSubstr("hunter2")));
    // Usage adds up over the calls: 18 from the first and 18 from this one.
    EXPECT_EQ(sharedAgent().tokenUsage().totalTokens, 36);

    // An unknown model name warns and asks the set's model.
    stub.reset();
    auto unknown = call("LLM", {{"input", Value("x")}, {"model", Value("No Such Model")}});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->messages().front(),
              "Unable to find LLM model {undefined}. Using default model {llama3_70b_lepton}.");
    // Leaves the shared counter at zero for tests that run later in the same process.
    sharedAgent().resetTokenUsage();
}

} // namespace
} // namespace kv::agent

namespace kv::agent {
namespace {

// MARK: Keyword move

// The keyword move, with one wheel click per 20-pixel scroll step so that wheel events count steps.
class KeywordMoveTest : public ForegroundTest {
protected:
    void SetUp() override {
        ForegroundTest::SetUp();
        // The scroll step and the wheel click are made equal, so one step gives one wheel event
        // and the tests can count steps directly.
        devices->pixelsPerWheelClick = 20;
        // Part of a wheel click may be left over from earlier scrolling. Clearing it keeps the
        // first step from coming out larger or smaller than expected.
        resetWheelRemainder(*devices);
    }
    void TearDown() override {
        resetWheelRemainder(*devices);
        ForegroundTest::TearDown();
    }
    // Sets the frame along with position and size, so the element is in the same place whichever
    // of these attributes is read.
    void placeNode(const char* id, platform::Rect frame) {
        fake->set(id, "AXFrame", platform::AxValue(frame));
        fake->set(id, "AXPosition", platform::AxValue(frame.origin));
        fake->set(id, "AXSize", platform::AxValue(frame.size));
    }
    // Counts exact event texts, for example "wheel up", in what the recorder has seen since it was
    // last cleared.
    size_t count(const std::string& eventText) const {
        const auto texts = devices.input->eventTexts();
        return size_t(std::count(texts.begin(), texts.end(), eventText));
    }
};

TEST_F(KeywordMoveTest, FindsTheFirstBoxWithEveryWordAndScrollsItToThePointerRow) {
    // The pointer goes to the box's column on the window's middle row (y 300); every whole 20 px
    // between that row and the box's centre is one step.
    placeNode("status", platform::Rect(10, 190, 300, 30)); // centre 205: 95 px above the row
    placeNode("entry", platform::Rect(10, 380, 300, 40));  // centre 400: 100 px below it
    // A row without a pointer expects complete silence on the input device, not just a failure
    // result.
    struct Case {
        const char* label;
        Dictionary arguments;
        const char* result;
        size_t wheelUps;
        size_t wheelDowns;
        std::optional<platform::Point> pointer; // where the pointer ends; none: no event at all
    };
    // The steps are the distance divided by 20, rounded down. The button's centre is at y 25, so
    // 275 px above the row, 13.75, which makes 13 steps up. The status text at 95 px gives 4, the
    // entry at 100 px gives 5 down, and the window's own centre lies on the row and gives none.
    // The pointer's x is the centre of the box that was found.
    const std::vector<Case> cases = {
        {"words in any order and case",
         {{"key", Value("me PRESS")}},
         "success",
         13,
         0,
         platform::Point{60, 300}},
        {"95 px above: four steps",
         {{"key", Value("Not pressed")}},
         "success",
         4,
         0,
         platform::Point{160, 300}},
        {"100 px below: five steps down",
         {{"key", Value("type here")}},
         "success",
         0,
         5,
         platform::Point{160, 300}},
        {"within 20 px: no step", {{"key", Value("Fixture")}}, "success", 0, 0, platform::Point{400, 300}},
        // Whole words: "press" is not "pressed", so no box holds both.
        {"whole words only", {{"key", Value("press pressed")}}, "failure", 0, 0, std::nullopt},
        {"unknown word", {{"key", Value("Submit")}}, "failure", 0, 0, std::nullopt},
        {"key without words", {{"key", Value(" ,;")}}, "failure", 0, 0, std::nullopt},
        {"key not a text", {{"key", Value(3)}}, "failure", 0, 0, std::nullopt},
        {"no key", {{"concept", Value("Press Me")}}, "failure", 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        // One set and one device serve the whole table, so events and leftover scrolling are
        // cleared before each row.
        devices.input->clearEvents();
        resetWheelRemainder(*devices);
        // Called as a method because no table name leads to it. The argument check is therefore
        // not involved, and the move itself has to cope with a key that is a number.
        auto result = set->move(c.arguments);
        ASSERT_TRUE(result) << c.label;
        EXPECT_EQ(stringifyValue(*result), c.result) << c.label;
        EXPECT_EQ(count("wheel up"), c.wheelUps) << c.label;
        EXPECT_EQ(count("wheel down"), c.wheelDowns) << c.label;
        const auto events = devices.input->events();
        if (!c.pointer) {
            EXPECT_TRUE(events.empty()) << c.label;
            continue;
        }
        // The position is read from the device, so it shows where the pointer really ended up,
        // after the scrolling.
        EXPECT_EQ(devices.input->pointerPosition(), platform::InputResult<platform::Point>(*c.pointer))
            << c.label;
    }
}

TEST_F(KeywordMoveTest, CancellationStopsBeforeTheNextStep) {
    // Cancels as soon as the first wheel event has been recorded. The button would need 13 steps,
    // so a single wheel event in the end shows that the cancellation is looked at between steps.
    devices.input->setOnEvent([this](size_t) {
        const auto events = devices.input->events();
        if (!events.empty() && events.back().kind == platform::InputEvent::Kind::wheel)
            devices.cancellation = true;
    });
    auto result = set->move({{"key", Value("Press Me")}});
    ASSERT_TRUE(result);
    EXPECT_EQ(stringifyValue(*result), "canceled");
    EXPECT_EQ(count("wheel up"), 1u);

    // The hook is taken off and the record cleared, but the cancellation stays set on purpose: the
    // second move has to see it before its first pointer event.
    devices.input->setOnEvent(nullptr);
    devices.input->clearEvents();
    // Cancelled before it starts: the pointer does not move.
    auto before = set->move({{"key", Value("Press Me")}});
    EXPECT_EQ(stringifyValue(*before), "canceled");
    EXPECT_TRUE(devices.input->events().empty());
}

// MARK: Moves by box id and the stable move's scan

// With a grounding table installed, an id picks its element; an id outside the table keeps the
// count of available elements in its failure.
TEST_F(ForegroundTest, MoveByIdReadsTheGroundingTable) {
    // The hook supplies the numbered elements. The fixture's set was created without it, so a
    // second set is made with the changed hooks.
    hooks.groundingElements = [this] { return std::vector<UIElement>{at("press"), at("entry")}; };
    auto numbered = ForegroundPrimitiveActions::create(ForegroundPrimitiveActions::PerceptionMode::fast,
                                                       nullptr, AgentType::Orvane, hooks);
    struct Case {
        int64_t id;
        OutcomeType expected;
        std::vector<std::string> messages;
    };
    // Ids start at 0. With two elements 1 is the last valid id, 2 is one past the end, and a
    // negative id has to be refused before it is used as an index.
    const Case cases[] = {
        {1, OutcomeType::success, {"Move to element succeeded."}},
        {2, OutcomeType::failure, {"uiElementId {2} is invalid. Number of available elements: 2."}},
        {-1, OutcomeType::failure, {"uiElementId {-1} is invalid. Number of available elements: 2."}},
    };
    for (const Case& c : cases) {
        // Calls the method directly, so the messages are its own and carry nothing added by the
        // dispatcher or the argument check.
        auto outcome = numbered->moveId({{"id", Value(c.id)}});
        ASSERT_TRUE(outcome) << c.id;
        EXPECT_EQ(outcome->result(), c.expected) << c.id;
        EXPECT_EQ(outcome->messages(), c.messages) << c.id;
    }
}

// A search whose read of the window got no answer says nothing of whether the concept is there, and
// the move says so rather than "not found".
TEST_F(ForegroundTest, FastMoveTellsAnUnreadWindowFromAnAbsentConcept) {
    // The common end of both messages for an unanswered read, with the error written the way the
    // platform writes it, so the test does not repeat that wording.
    const std::string unread = ": a read of the window got no answer, " +
                               platform::toString(platform::AxError::cannotComplete) + ".";
    struct Case {
        const char* name;
        bool titleAnswers;
        Dictionary arguments;
        std::string lastMessage;
    };
    const Case cases[] = {
        {"the concept's read never answers",
         false,
         {{"", Value("Press Me")}},
         "Could not search for the concept Press Me" + unread},
        {"the anchor's read never answers",
         false,
         {{"", Value("Type here")},
          {"spatialRelation", Value("below")},
          {"anchorConcept", Value("Press Me")}},
         "Could not search for the anchor element with description Press Me" + unread},
        {"the concept is not there",
         true,
         {{"", Value("Nothing Like It")}},
         "Concept Nothing Like It not found."},
    };
    for (const auto& c : cases) {
        // Each row puts the title in its state explicitly, because the tree is shared between
        // rows. The last row needs the answer restored after the two failures, or it would report
        // an unread window too.
        if (c.titleAnswers)
            fake->set("press", "AXTitle", platform::AxValue("Press Me"));
        else
            fake->fail("press", "AXTitle", platform::AxError::cannotComplete);
        auto outcome = call("Move", c.arguments);
        ASSERT_TRUE(outcome) << c.name;
        EXPECT_EQ(outcome->result(), OutcomeType::failure) << c.name;
        ASSERT_FALSE(outcome->messages().empty()) << c.name;
        // Earlier messages may tell how the search went; the verdict is in the last one.
        EXPECT_EQ(outcome->messages().back(), c.lastMessage) << c.name;
    }
}

// Grounding devices that report the first thread other than the test's own to ask for the dock.
class DockWatchingDevices final : public GroundingDevices {
public:
    // The thread that builds the object need not be the one that is watched for, so the id is
    // passed in.
    explicit DockWatchingDevices(std::thread::id caller) : caller_(caller) {}
    // To be called once for an object: a promise hands out its future a single time and throws on
    // a second request.
    std::future<std::thread::id> otherThread() { return other_.get_future(); }

    std::optional<Point> pointerLocation() override { return inner_.pointerLocation(); }
    std::vector<GroundingScreen> screens() override { return inner_.screens(); }
    std::optional<CapturedScreen> captureMouseScreen() override { return inner_.captureMouseScreen(); }
    std::optional<std::vector<OnScreenWindow>> onScreenWindows() override { return inner_.onScreenWindows(); }
    bool moveTo(const UIElement& element) override { return inner_.moveTo(element); }
    std::optional<std::string> dockBundleIdentifier() override {
        // The exchange lets one thread through, the first to arrive that is not the caller.
        // Setting a promise twice throws, so without the flag a second read of the dock would
        // fail.
        if (std::this_thread::get_id() != caller_ && !reported_.exchange(true))
            other_.set_value(std::this_thread::get_id());
        return std::nullopt;
    }

private:
    FakeGroundingDevices inner_;
    const std::thread::id caller_;
    std::atomic<bool> reported_{false};
    std::promise<std::thread::id> other_;
};

// The stable move's scan for a box to scroll to runs beside the search from its second iteration
// on, not on the caller's thread.
TEST_F(ForegroundTest, StableMoveScansOffTheCallersThread) {
    // Installed in the environment before the stable set is made. The future is taken before the
    // move starts, so it is there when the background scan reports.
    auto grounding = std::make_shared<DockWatchingDevices>(std::this_thread::get_id());
    devices->groundingDevices = grounding;
    auto other = grounding->otherThread();
    auto stable = ForegroundPrimitiveActions::create(ForegroundPrimitiveActions::PerceptionMode::stable,
                                                     nullptr, AgentType::Orvane, hooks);
    // The name matches nothing in the tree, so the search goes past its first iteration and
    // reaches the point where the scan is started.
    auto outcome = stable->moveStable({{"", Value("Nothing here by that name")}});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result(), OutcomeType::failure);
    // A bound on a hang, not a measurement: the scan reports as soon as it reads the dock.
    ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The device already filters out the caller's thread, so this restates the point of the test;
    // the wait above is what fails when no other thread shows up.
    EXPECT_NE(other.get(), std::this_thread::get_id());
}

// MARK: Recognised text by rows and columns

class SummarizeOCRTest : public ForegroundTest {
protected:
    void SetUp() override {
        ForegroundTest::SetUp();
        // The fake screen has its origin at 0, 0 and a scale of 1, so screen positions equal the
        // window coordinates used in the tree.
        grounding = std::make_shared<FakeGroundingDevices>();
        // A power-of-two screen keeps box centres exact through the normalised boxes.
        grounding->screenList = {
            {"main", platform::Rect(0, 0, 1024, 1024), platform::Rect(0, 0, 1024, 1024), 1.0, true}};
        devices->groundingDevices = grounding;
    }
    // Recognised lines at screen rectangles (the recogniser reports normalised bottom-left boxes).
    void recognise(const std::vector<std::pair<std::string, platform::Rect>>& boxes) {
        std::vector<platform::RecognizedText> lines;
        for (const auto& [text, r] : boxes) {
            platform::RecognizedText line;
            line.text = text;
            line.confidence = 1;
            // Turns a top-left rectangle into a normalised one with its origin at the bottom left,
            // so the lower edge becomes y. For {20, 100, 60, 20} the bottom is at 120 and y is 1 -
            // 120/1024.
            line.boundingBox =
                platform::Rect(r.minX() / 1024, 1 - r.maxY() / 1024, r.width() / 1024, r.height() / 1024);
            lines.push_back(line);
        }
        devices.recognizer->setLines(lines);
    }
    std::string summary(const Dictionary& arguments) {
        auto result = callRaw("SummarizeOCR", arguments);
        return result ? stringifyValue(*result) : "<none>";
    }
    std::shared_ptr<FakeGroundingDevices> grounding;
};

TEST_F(SummarizeOCRTest, GroupsByRowsAndColumns) {
    // A two-row table in the window, a label inside the button, and text right of the window.
    recognise({{"Name", {20, 100, 60, 20}},       // centre (50, 110)
               {"Email", {200, 104, 60, 20}},     // centre (230, 114)
               {"Ann", {24, 140, 60, 20}},        // centre (54, 150)
               {"a@x", {204, 148, 60, 20}},       // centre (234, 158)
               {"OK", {30, 15, 20, 10}},          // centre (40, 20), inside the button
               {"Outside", {900, 100, 60, 20}}}); // outside the focused window: never read
    // The window contains the table and the button's label, the button just the label. Using both
    // shows that the elements decide which boxes take part.
    const Value window = elementListValue({at("window")});
    const Value button = elementListValue({at("press")});
    struct Case {
        const char* label;
        Dictionary arguments;
        std::string expected;
    };
    // By row the centres 110 and 114 go together, as do 150 and 158, and OK at 20 stands alone. It
    // comes last because groups keep the order of recognition, not that of the screen. By column
    // 50, 54 and 40 fall into one group, since a distance of exactly 10 still counts. Without a
    // valid grouping the elements are not used as a filter and each text gets its own line.
    const std::vector<Case> cases = {
        {"rows", {{"elems", window}, {"groupBy", Value("Row")}}, "Name,Email\nAnn,a@x\nOK"},
        // OK's centre is exactly 10 from Name's column: it joins it.
        {"columns", {{"elems", window}, {"groupBy", Value("Column")}}, "Name,Ann,OK\nEmail,a@x"},
        {"only boxes inside the elements", {{"elems", button}, {"groupBy", Value("Row")}}, "OK"},
        {"no elements",
         {{"elems", Value(List({}, List::ElementType::element))}, {"groupBy", Value("Row")}},
         ""},
        {"lower case is no grouping",
         {{"elems", button}, {"groupBy", Value("row")}},
         "Name\nEmail\nAnn\na@x\nOK"},
        {"no grouping reads outside the elements", {{"elems", button}}, "Name\nEmail\nAnn\na@x\nOK"},
        {"grouping not a text", {{"elems", button}, {"groupBy", Value(1)}}, "Name\nEmail\nAnn\na@x\nOK"},
        {"no elems", {{"groupBy", Value("Row")}}, "failure"},
        {"one element is not a list",
         {{"elems", elementValue(at("press"))}, {"groupBy", Value("Row")}},
         "failure"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(summary(c.arguments), c.expected) << c.label;
}

// The centres are at 100, 108 and 116. B joins A at a distance of 8. C is 8 from B but 16 from A,
// and A's centre is the one that counts, so C opens a new row. If the centre followed the latest
// box, a slanting line of text would merge rows without end.
TEST_F(SummarizeOCRTest, AGroupKeepsItsFirstBoxCentre) {
    // 8 px apart, then 16 from the first and 8 from the second: the third starts a new row.
    recognise({{"A", {20, 90, 40, 20}}, {"B", {100, 98, 40, 20}}, {"C", {200, 106, 40, 20}}});
    EXPECT_EQ(summary({{"elems", elementListValue({at("window")})}, {"groupBy", Value("Row")}}), "A,B\nC");
    // The same boxes by column: 80 and 100 px apart, one column each.
    EXPECT_EQ(summary({{"elems", elementListValue({at("window")})}, {"groupBy", Value("Column")}}),
              "A\nB\nC");
    // Nothing recognised: the empty text.
    recognise({});
    EXPECT_EQ(summary({{"elems", elementListValue({at("window")})}, {"groupBy", Value("Row")}}), "");
}

// MARK: Spreadsheet keyboard protocol

// A spreadsheet page as its keyboard drives it: Control+J, a typed reference and Enter move the
// cursor; Control+C copies the cursor's cell; Right moves one column; BackSpace clears the cell;
// typed text and Enter write the cell and move down. Every event goes on to the recorder.
class FakeSheet final : public platform::InputSink {
public:
    // Takes the recorder it passes events on to and the clipboard that the tested code reads, so a
    // copy made by keyboard is visible to that code.
    FakeSheet(std::shared_ptr<platform::FakeInputSink> recorder,
              std::shared_ptr<platform::Clipboard> clipboard)
        : recorder_(std::move(recorder)), clipboard_(std::move(clipboard)) {}

    // Cell texts by reference, such as "B42". A cell without an entry is empty.
    std::map<std::string, std::string> cells;
    // Text of first-row cells not in `cells` (empty when unset).
    std::function<std::string(int column)> firstRowBeyond;
    // Counts Control+C presses, which equals the number of cells the tested code has read.
    int copies = 0;

    // The event is recorded first. If the recorder refuses it, the sheet's state stays as it was,
    // just as a real page would not see a key that was not delivered.
    platform::InputResult<> keyDown(platform::Keysym key) override {
        auto posted = recorder_->keyDown(key);
        if (!posted)
            return posted;
        namespace ks = platform::keysym;
        // Letter keys have the keysym of their character, so comparing with 'j' works. The Control
        // cases come before the others, and Right and BackSpace act on the sheet only while it is
        // navigating, not while a reference or a cell text is being typed.
        if (key == ks::Control_L)
            control_ = true;
        else if (control_ && key == 'j')
            mode_ = Mode::goTo, buffer_.clear();
        else if (control_ && key == 'c')
            ++copies, (void)clipboard_->setText(cell(column_, row_));
        else if (key == ks::KP_Enter || key == ks::Return)
            enter();
        else if (mode_ == Mode::navigate && key == ks::Right)
            ++column_;
        else if (mode_ == Mode::navigate && key == ks::BackSpace)
            cells.erase(reference());
        return posted;
    }
    platform::InputResult<> keyUp(platform::Keysym key) override {
        if (key == platform::keysym::Control_L)
            control_ = false;
        return recorder_->keyUp(key);
    }
    platform::InputResult<> typeSymbol(platform::Keysym key) override {
        auto posted = recorder_->typeSymbol(key);
        if (!posted)
            return posted;
        // The first symbol typed while navigating opens the cell's editor with an empty buffer, so
        // typing replaces the old content. In the go-to box the mode is already set, and the
        // symbol is added to the reference.
        if (mode_ == Mode::navigate)
            mode_ = Mode::edit, buffer_.clear();
        buffer_ += char(platform::characterForKeysym(key));
        return posted;
    }
    void endTyping() override { recorder_->endTyping(); }
    platform::InputResult<> buttonDown(platform::MouseButton b) override { return recorder_->buttonDown(b); }
    platform::InputResult<> buttonUp(platform::MouseButton b) override { return recorder_->buttonUp(b); }
    platform::InputResult<> postMotion(platform::Point p) override { return recorder_->moveTo(p); }
    platform::InputResult<> wheel(platform::WheelDirection d) override { return recorder_->wheel(d); }
    platform::InputResult<platform::Point> pointerPosition() override { return recorder_->pointerPosition(); }

    // Where the cursor is, in the same form as the keys of cells: column 2 and row 42 give "B42".
    std::string reference() const { return sheetColumnName(column_) + std::to_string(row_); }

private:
    enum class Mode { navigate, goTo, edit };

    // A stored cell wins. The generator is asked for the first row alone, which is the row the
    // header scan walks along.
    std::string cell(int column, int row) const {
        if (auto it = cells.find(sheetColumnName(column) + std::to_string(row)); it != cells.end())
            return it->second;
        return row == 1 && firstRowBeyond ? firstRowBeyond(column) : "";
    }
    // What Enter does depends on the mode: jump to the typed reference, store the text and move
    // down, or just move down. Afterwards the sheet is navigating again in each case.
    void enter() {
        if (mode_ == Mode::goTo) {
            std::size_t i = 0;
            int column = 0;
            // Reads the letters as a number without a zero digit: "B" is 2 and "AA" is 1*26+1 =
            // 27. The digits that follow are the row. A reference without digits makes stoi throw,
            // so the tests have to type complete ones.
            while (i < buffer_.size() && std::isupper(static_cast<unsigned char>(buffer_[i])))
                column = column * 26 + (buffer_[i++] - 'A' + 1);
            column_ = column;
            row_ = std::stoi(buffer_.substr(i));
        } else if (mode_ == Mode::edit) {
            // Stored under the cursor's position before it moves down; the other order would write
            // one row too low.
            cells[reference()] = buffer_;
            ++row_;
        } else {
            ++row_;
        }
        mode_ = Mode::navigate;
    }

    std::shared_ptr<platform::FakeInputSink> recorder_;
    std::shared_ptr<platform::Clipboard> clipboard_;
    Mode mode_ = Mode::navigate;
    bool control_ = false;
    std::string buffer_;
    int column_ = 1;
    int row_ = 1;
};

class SheetTest : public ForegroundTest {
protected:
    void SetUp() override {
        // The base goes first, since it creates the tree and the set. The changes below still
        // reach that set because it shares the environment object they are made in.
        ForegroundTest::SetUp();
        // Typing needs a focused element that takes text (the page's go-to box and cell editor).
        fake->set("app", "AXFocusedUIElement", platform::AxValue(fake->node("entry")));
        // The fake sheet takes the keys without showing them in the entry: with no value to read
        // back, typing does not check that the entry took them.
        fake->fail("entry", "AXValue", platform::AxError::noValue);
        // The sheet is wrapped round the recorder and then takes its place as the input device, so
        // devices.input keeps seeing the events while the sheet reacts to them.
        sheet = std::make_shared<FakeSheet>(devices.input, devices.clipboard);
        devices->input = sheet;
    }
    std::vector<std::string> keys() const { return devices.input->eventTexts(); }
    // The events of one jump: four for the shortcut, one for each character and two for Enter.
    // "A1" therefore makes 8 events and "B42" makes 9.
    static std::vector<std::string> goTo(const std::string& typed) {
        std::vector<std::string> k = {"down Control_L", "down j", "up j", "up Control_L"};
        for (char c : typed)
            k.push_back(std::string("type ") + c);
        k.insert(k.end(), {"down KP_Enter", "up KP_Enter"});
        return k;
    }
    static std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    // The copy ends with Escape, which the fake sheet records but does not react to.
    const std::vector<std::string> kCopy = {"down Control_L", "down c",      "up c",
                                            "up Control_L",   "down Escape", "up Escape"};
    std::shared_ptr<FakeSheet> sheet;
};

// Fixes the complete order: jump to the cell, clear it, type the text, confirm with Enter.
// Clearing comes after the jump because BackSpace acts on whatever cell the cursor is in.
TEST_F(SheetTest, SetCellValueKeySequence) {
    sheet->cells["B42"] = "old";
    auto outcome = call("SetGoogleSheetCellValue", {{"cell", Value("B42")}, {"value", Value("hi")}});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result(), OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_EQ(keys(), concat(concat(goTo("B42"), {"down BackSpace", "up BackSpace"}),
                             {"type h", "type i", "down KP_Enter", "up KP_Enter"}));
    // The old text has to be gone completely, not merely extended.
    EXPECT_EQ(sheet->cells["B42"], "hi");
    ASSERT_GE(outcome->messages().size(), 2u);
    EXPECT_EQ(outcome->messages()[0], "pressing keys: j");
    EXPECT_EQ(outcome->messages()[1], "pressing command");
}

TEST_F(SheetTest, AFailedStepEndsTheWriteAtOnce) {
    // The go-to shortcut refused (the user took over): its outcome comes back, nothing is typed.
    devices.cancellation = true;
    auto refused = call("SetGoogleSheetCellValue", {{"cell", Value("B42")}, {"value", Value("hi")}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->result(), OutcomeType::canceled);
    EXPECT_EQ(refused->messages(),
              (std::vector<std::string>{"pressing keys: j", "pressing command", "User disengaged."}));
    EXPECT_TRUE(keys().empty());
    devices.cancellation = false;

    // The reference cannot be typed (the focus is on a button): the cell is neither cleared nor written.
    fake->set("app", "AXFocusedUIElement", platform::AxValue(fake->node("press")));
    sheet->cells["B42"] = "old";
    auto untyped = call("SetGoogleSheetCellValue", {{"cell", Value("B42")}, {"value", Value("hi")}});
    ASSERT_TRUE(untyped);
    EXPECT_EQ(untyped->result(), OutcomeType::failure);
    EXPECT_EQ(untyped->messages().back(), "The focused UI element does not allow typing");
    // Only the four events of the shortcut are there, without a BackSpace, and the cell keeps its
    // old text.
    EXPECT_EQ(keys(), (std::vector<std::string>{"down Control_L", "down j", "up j", "up Control_L"}));
    EXPECT_EQ(sheet->cells["B42"], "old");
}

// Blanks and new lines at both ends of the copied text are removed, and an empty cell gives an
// empty text, not a missing value.
TEST_F(SheetTest, CellReads) {
    struct Case {
        const char* label;
        std::optional<std::string> stored; // none: the cell is empty
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"text", "42", "42"},
        {"empty cell", std::nullopt, ""},
        {"trailing new line", "total\n", "total"},
        {"white space at both ends", " \t padded \n", "padded"},
    };
    for (const auto& c : cases) {
        devices.input->clearEvents();
        sheet->cells.clear();
        if (c.stored)
            sheet->cells["B7"] = *c.stored;
        auto value = callRaw("GetGoogleSheetCellValue", {{"cell", Value("B7")}});
        ASSERT_TRUE(value && value->string()) << c.label;
        EXPECT_EQ(*value->string(), c.expected) << c.label;
        // Reading is a jump followed by a copy and nothing else, so it cannot change the cell.
        EXPECT_EQ(keys(), concat(goTo("B7"), kCopy)) << c.label;
    }
    devices.input->clearEvents();
    // Without a cell there is no value and no key event: the argument is checked before the page
    // is touched.
    EXPECT_FALSE(callRaw("GetGoogleSheetCellValue", {}));
    EXPECT_TRUE(keys().empty());
}

TEST_F(SheetTest, ColumnLookup) {
    const std::vector<std::string> row = {"Name", "Email", "Phone"};
    // Twenty-six filled columns, A to Z, put "Late" in the 27th, whose name is AA.
    std::vector<std::string> wide(26, "filler");
    wide.push_back("Late");
    struct Case {
        const char* label;
        std::vector<std::string> firstRow; // A1, B1, ...
        std::vector<std::string> headers;
        std::optional<std::vector<std::string>> expected;
        int copies; // cells read
    };
    // The copies show where the scan stops: at the last header found, or at the first empty cell
    // after some text. "Fax" costs 4 reads, three headers and the empty D1. The same header twice
    // also fails after 4, as one cell answers for one request. Empty cells before the first text
    // do not end the scan, so "Email" in D1 is found.
    const std::vector<Case> cases = {
        {"in the request's order", row, {"Email", "Phone"}, std::vector<std::string>{"B", "C"}, 3},
        {"not the row's order", row, {"Phone", "Name"}, std::vector<std::string>{"C", "A"}, 3},
        {"a missing header scans to the first empty cell", row, {"Name", "Fax"}, std::nullopt, 4},
        {"the same header twice", row, {"Name", "Name"}, std::nullopt, 4},
        {"empty request", row, {}, std::vector<std::string>{}, 0},
        {"leading empty cells are passed over",
         {"", "", "Name", "Email"},
         {"Email"},
         std::vector<std::string>{"D"},
         4},
        {"past column Z", wide, {"Late"}, std::vector<std::string>{"AA"}, 27},
    };
    for (const auto& c : cases) {
        devices.input->clearEvents();
        sheet->cells.clear();
        sheet->copies = 0;
        // Empty texts are not stored, so those cells are truly empty for the sheet and not cells
        // with an empty text.
        for (std::size_t i = 0; i < c.firstRow.size(); ++i)
            if (!c.firstRow[i].empty())
                sheet->cells[sheetColumnName(int(i) + 1) + "1"] = c.firstRow[i];
        auto result = callRaw("GetGoogleSheetColumns", {{"headers", Value(List::strings(c.headers))}});
        // A single missing header makes the whole answer empty; there is no partial list.
        if (!c.expected) {
            EXPECT_FALSE(result) << c.label;
        } else {
            ASSERT_TRUE(result && result->list()) << c.label;
            std::vector<std::string> letters;
            for (const auto& v : *result->list())
                letters.push_back(v.string() ? *v.string() : "?");
            EXPECT_EQ(letters, *c.expected) << c.label;
        }
        EXPECT_EQ(sheet->copies, c.copies) << c.label;
        const auto k = keys();
        ASSERT_GE(k.size(), 8u) << c.label;
        // The scan begins with a jump to A1, whatever the cursor's position. That holds for the
        // empty request too, which then reads no cell.
        EXPECT_EQ(std::vector<std::string>(k.begin(), k.begin() + 8), goTo("A1")) << c.label;
    }
}

TEST_F(SheetTest, ColumnScanIsBounded) {
    // A first row without an empty cell and without the header: the scan gives up.
    sheet->firstRowBeyond = [](int) { return std::string("x"); };
    EXPECT_FALSE(callRaw("GetGoogleSheetColumns", {{"headers", Value(List::strings({"Missing"}))}}));
    // Exactly as many reads as the limit allows: fewer would cut off valid columns, more would
    // mean that the bound is not kept.
    EXPECT_EQ(sheet->copies, kMaxSheetColumns);

    // Going to A1 refused: nothing is read.
    sheet->copies = 0;
    // If the jump to A1 fails, the cursor's position is unknown and reading on would match headers
    // against arbitrary cells. No copy may happen.
    devices.cancellation = true;
    EXPECT_FALSE(callRaw("GetGoogleSheetColumns", {{"headers", Value(List::strings({"Name"}))}}));
    EXPECT_EQ(sheet->copies, 0);
}

} // namespace
} // namespace kv::agent
