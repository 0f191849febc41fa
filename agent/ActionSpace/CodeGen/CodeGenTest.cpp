/*
 * Checks code generation, task generalization and the translation of scripts back into
 * instructions. Pure text functions are run over tables of cases, while calls that need a model go
 * through the StubModel fixture to a local stub server. Such a test first sets a scenario of
 * canned replies, then makes the call, then reads the recorded requests to see what was sent. The
 * last test takes the whole way through an Agent, from instruction to executed primitive.
 */
#include "agent/ActionSpace/Agent.h"
#include "agent/ActionSpace/CodeGen/ActionCodeGenerator.h"
#include "agent/ActionSpace/CodeGen/TaskGeneralization.h"
#include "agent/ActionSpace/CodeGen/TranslationPrompt.h"
#include "agent/KevoLang/tests/FakePrimitives.h"
#include "llm/LLM.h"
#include "llm/testing/StubConfig.h"
#include "tests/support/Golden.h"

#include "tests/support/StubServer.h"

#include <gtest/gtest.h>

#include <future>

namespace kv::agent {
namespace {

using nlohmann::json;
using C = llm::LanguageModel::Case;

// Wraps a text in a successful chat completion, so that the code under test sees it as the model's
// answer. Only the content varies; the ids and token counts are fillers.
json codeGenReply(const std::string& content) {
    return {{"status", 200},
            {"json",
             {{"id", "c1"},
              {"object", "chat.completion"},
              {"created", 1},
              {"model", "m"},
              {"choices",
               {{{"index", 0},
                 {"message", {{"role", "assistant"}, {"content", content}}},
                 {"finish_reason", "stop"}}}},
              {"usage", {{"prompt_tokens", 1}, {"completion_tokens", 2}, {"total_tokens", 3}}}}}};
}

// Describes one route, the chat completions endpoint. The replies are a list, which is why callers
// put braces around even a single reply.
json scenario(json replies) {
    return {{"routes",
             {{{"method", "POST"}, {"path", "/v1/chat/completions"}, {"replies", std::move(replies)}}}}};
}

class StubModel : public ::testing::Test {
protected:
    // Must stay declared before models: members are initialised in declaration order, and the
    // configuration below needs the port of a server that already exists.
    kv::test::StubServer stub;
    const llm::ModelFactory models{llm::testing::stubConfiguration(stub.port())};
};

TEST(ActionCodeGenerator, ExtractCode) {
    struct Case {
        std::string reply;
        std::optional<std::string> code;
    };
    // In order: text without fences is code as a whole; an unclosed fence runs to the end of the
    // reply; of two blocks the first is taken; a fence with its code on the same line gives
    // nothing; text around the block is dropped and the language tag may be capitalised.
    const Case cases[] = {
        {"Wait(2)", "Wait(2)"},
        {"```swift\nClick(at: \"a\")\nType(\"b\")", "Click(at: \"a\")\nType(\"b\")"},
        {"```swift\nfirst()\n```\ntext\n```swift\nsecond()\n```", "first()"},
        {"```swift Wait(2) ```", std::nullopt},
        {"Here you go:\n```Swift\nOpen(app: \"Mail\")\n```\nDone.", "Open(app: \"Mail\")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ActionCodeGenerator::extractCode(c.reply), c.code) << c.reply;
    // A failed model call takes the error branch, which gives no code instead of an empty string.
    EXPECT_EQ(ActionCodeGenerator::extractCode(std::unexpected(llm::LLMError::tokenLimit)), std::nullopt);
}

TEST(ActionCodeGenerator, PromptLayout) {
    const std::string withoutExamples = ActionCodeGenerator::prompt("open mail", std::nullopt);
    // The space and the first two line breaks come from the end of the last catalogue entry, the
    // third from the examples heading. The closing parenthesis matches only while the last
    // declared function has no result type.
    EXPECT_NE(withoutExamples.find(") \n\n\n[BEGIN OF EXAMPLES]\n\n[END OF EXAMPLES]\n"), std::string::npos);
    EXPECT_TRUE(withoutExamples.ends_with("Never return anything else.\n\nInstruction:\nopen mail\n"));
    const std::string& catalogue = ActionCodeGenerator::functionCatalogue();
    std::size_t declarations = 0;
    // Counts declarations by the line break before "func". Documentation lines start with slashes,
    // so code shown in an example can't be counted by mistake.
    for (std::size_t at = catalogue.find("\nfunc "); at != std::string::npos;
         at = catalogue.find("\nfunc ", at + 1))
        ++declarations;
    EXPECT_EQ(declarations, 35u);
    // Covers the full wording, so a change to any catalogue entry or to the fixed text needs the
    // stored prompt to be renewed as well.
    kv::test::expectGolden("kevolang/codegen-prompt.txt",
                           ActionCodeGenerator::prompt("open mail", "input: a\noutput: b()"));
}

TEST(ActionCodeGenerator, ExamplesFromFlows) {
    auto a = std::make_shared<ActionFlow>("1", "func a() {}");
    a->instruction = "do a";
    auto b = std::make_shared<ActionFlow>("2", "func b() {}");
    b->instruction = "";
    auto c = std::make_shared<ActionFlow>("3", "func c() {}");
    // Only the first flow has both parts: the second has an empty instruction and the third has
    // none set.
    auto examples = ActionCodeGenerator::examples({a, b, c});
    EXPECT_EQ(examples, (std::map<std::string, std::string>{{"do a", "func a() {}"}}));
}

TEST_F(StubModel, TranslateSendsThePromptAndExtractsTheCode) {
    stub.setScenario(scenario({codeGenReply("Sure.\n```swift\nOpen(app: \"Mail\")\n```")}));
    auto code = ActionCodeGenerator::translate("open mail", std::nullopt, C::gpt4o_mini, models);
    EXPECT_EQ(code, "Open(app: \"Mail\")");
    const json requests = stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["json"]["model"], llm::LanguageModel(C::gpt4o_mini).modelIdentifier());
    // The instructions and the catalogue travel together in one user message; there is no separate
    // system message.
    ASSERT_EQ(requests[0]["json"]["messages"].size(), 1u);
    EXPECT_EQ(requests[0]["json"]["messages"][0]["role"], "user");
    EXPECT_EQ(requests[0]["json"]["messages"][0]["content"],
              ActionCodeGenerator::prompt("open mail", std::nullopt));
}

TEST_F(StubModel, TranslateFailures) {
    struct Case {
        const char* name;
        json reply;
    };
    // Three different causes, a 500 status, a body that isn't JSON and a proper completion without
    // a usable block, give the same empty result, so a caller of translate() can't tell them
    // apart.
    const Case cases[] = {
        {"server error", {{"status", 500}, {"json", {{"error", {{"message", "boom"}, {"type", "server"}}}}}}},
        {"malformed JSON", {{"status", 200}, {"body", "{not json"}}},
        {"one-line fence", codeGenReply("```swift Wait(2) ```")},
    };
    for (const Case& c : cases) {
        // Set again for each case, so that each call meets its own reply.
        stub.setScenario(scenario({c.reply}));
        EXPECT_EQ(ActionCodeGenerator::translate("wait", std::nullopt, C::gpt4o_mini, models), std::nullopt)
            << c.name;
    }
}

TEST(TaskGeneralization, Rewrite) {
    struct Case {
        const char* name;
        std::string given; // the task as the user gave it
        std::string code;
        // The model's reply, already parsed. Passing it in directly keeps this test free of any
        // server.
        GeneralizedTask reply;
        // The expected task: the reply's general wording when a variable is kept, otherwise the
        // task as given.
        std::string task;
        std::vector<Variable> kept;
        // The expected program. With a kept variable the code is indented by four spaces and
        // wrapped in a function whose name is the general task in camel case, so "Search something
        // on Amazon" becomes searchSomethingOnAmazon, with the variables as String parameters.
        // With none kept, the code stays as it was.
        std::string program;
    };
    const std::string search = "Click(at: \"search field\")\nType(text: \"laptops\", withReturn: true)";
    const std::string amazon = "Search laptops on Amazon";
    // A variable counts only if its value occurs in the given task, in whatever letter case:
    // "LAPTOPS" is kept for "Search laptops on Amazon", "phones" is dropped. A kept variable
    // becomes a parameter even when no literal changes, as in the "laptopsale" case.
    const Case cases[] = {
        {"the example",
         amazon,
         search,
         {"Search something on Amazon", {{"query", "laptops"}}},
         "Search something on Amazon",
         {{"query", "laptops"}},
         "func searchSomethingOnAmazon(query: String) {\n    Click(at: \"search field\")\n    Type(text: "
         "\"\\(query)\", withReturn: true)\n}"},
        {"letter case of the value is ignored",
         amazon,
         search,
         {"Search something on Amazon", {{"query", "LAPTOPS"}}},
         "Search something on Amazon",
         {{"query", "LAPTOPS"}},
         "func searchSomethingOnAmazon(query: String) {\n    Click(at: \"search field\")\n    Type(text: "
         "\"\\(query)\", withReturn: true)\n}"},
        // Only whole words inside string literals change: a longer word and the program's own
        // identifiers and labels stay as written.
        {"a longer word inside a literal stays",
         "Search laptops",
         "Type(text: \"laptopsale\")",
         {"Search x", {{"query", "laptops"}}},
         "Search x",
         {{"query", "laptops"}},
         "func searchX(query: String) {\n    Type(text: \"laptopsale\")\n}"},
        {"a value that is also a label stays outside literals",
         "Type something like type",
         "Type(text: \"type this\")",
         {"Type something", {{"what", "type"}}},
         "Type something",
         {{"what", "type"}},
         "func typeSomething(what: String) {\n    Type(text: \"\\(what) this\")\n}"},
        {"a value not in the task is dropped",
         amazon,
         search,
         {"Search something", {{"query", "phones"}}},
         "Search laptops on Amazon",
         {},
         search},
        {"an invalid reply changes nothing", amazon, search, {}, "Search laptops on Amazon", {}, search},
    };
    for (const Case& c : cases) {
        GeneralizedCode out = TaskGeneralization::rewrite(c.given, c.code, c.reply);
        EXPECT_EQ(out.task, c.task) << c.name;
        EXPECT_EQ(out.variables, c.kept) << c.name;
        EXPECT_EQ(out.code, c.program) << c.name;
    }
}

TEST(TaskGeneralization, ParseReplies) {
    EXPECT_EQ(TaskGeneralization::parseGeneralizedTask(
                  R"({"task": "t", "variables": [{"name": "n", "value": "v"}]})"),
              (GeneralizedTask{"t", {{"n", "v"}}}));
    // A reply without the variables key is rejected as a whole: the task it does hold is not kept.
    EXPECT_EQ(TaskGeneralization::parseGeneralizedTask("```json\n{\"task\": \"t\"}\n```"), GeneralizedTask{});
    // Here the reply is a bare array, not an object, and the fence around it is removed first.
    EXPECT_EQ(TaskGeneralization::parseVariables("```json\n[{\"name\": \"a\", \"value\": \"b\"}]\n```"),
              (std::vector<Variable>{{"a", "b"}}));
    EXPECT_EQ(TaskGeneralization::parseVariables("no json here"), std::vector<Variable>{});
}

TEST(TaskGeneralization, PrependOpenCall) {
    struct Case {
        std::string code;
        std::string app;
        std::optional<std::string> url;
        std::string result;
    };
    // An address leads to an Open call with url, except when the code itself works on the
    // browser's address field, through "smart search field" or command with a lower-case l; then
    // the app is opened instead. The upper-case L does not count as that shortcut. Code that
    // already starts with Open is left alone, and a leading comment or blank line is kept below
    // the new call.
    const Case cases[] = {
        {"Click(at: \"smart search field\")", "Safari", "https://a.example",
         "Open(app: \"Safari\")\n\nClick(at: \"smart search field\")"},
        {"Click(at: \"Submit\")", "Safari", "https://a.example",
         "Open(url: \"https://a.example\")\n\nClick(at: \"Submit\")"},
        {"Open(app: \"Mail\")\nClick(at: \"x\")", "Safari", std::nullopt,
         "Open(app: \"Mail\")\nClick(at: \"x\")"},
        {"// note\n\nClick(at: \"x\")", "Mail", std::nullopt,
         "Open(app: \"Mail\")\n\n// note\n\nClick(at: \"x\")"},
        {"Shortcut(key: \"L\", cmd: true)", "Safari", "https://a.example",
         "Open(url: \"https://a.example\")\n\nShortcut(key: \"L\", cmd: true)"},
        {"Shortcut(key: \"l\", cmd: true)", "Safari", "https://a.example",
         "Open(app: \"Safari\")\n\nShortcut(key: \"l\", cmd: true)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TaskGeneralization::prependOpenCall(c.code, c.app, c.url), c.result) << c.code;
}

TEST(TaskGeneralization, PromptsGolden) {
    kv::test::expectGolden(
        "kevolang/generalization-prompt.txt",
        TaskGeneralization::generalizationPrompt("Search laptops on Amazon", "Type(\"laptops\")"));
    kv::test::expectGolden("kevolang/variable-prompt.txt",
                           TaskGeneralization::variablePrompt("Follow kevoltaai"));
}

TEST_F(StubModel, GeneralizeCodeAgainstTheModel) {
    stub.setScenario(
        scenario({codeGenReply("```json\n{\"task\": \"Search something on Amazon\", \"variables\": "
                               "[{\"name\": \"query\", \"value\": "
                               "\"laptops\"}]}\n```")}));
    // The model is given by its display name here, not by an enum case as in the other tests.
    GeneralizedCode out = TaskGeneralization::generalizeCode(
        "Search laptops on Amazon", "Type(text: \"laptops\")", "GPT-4o mini", models);
    EXPECT_EQ(out.code, "func searchSomethingOnAmazon(query: String) {\n    Type(text: \"\\(query)\")\n}");
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the message begins with the prompt and lets more text follow it.
    EXPECT_EQ(
        stub.requests()[0]["json"]["messages"][0]["content"].get<std::string>().rfind(
            TaskGeneralization::generalizationPrompt("Search laptops on Amazon", "Type(text: \"laptops\")"),
            0),
        0u);
}

TEST(TranslationPrompt, ExtractInstructionList) {
    struct Case {
        std::string reply;
        std::string lines;
    };
    // Markers may have spaces around them but must match in letter case. Only the first list is
    // read, blank lines inside it stay, and a missing end marker lets the list run to the end of
    // the reply.
    const Case cases[] = {
        {"startInstructionList\nopen mail\n\ntype [name]\nendInstructionList", "open mail\n\ntype [name]"},
        {"  startInstructionList  \n a \nendInstructionList", "a"},
        {"StartInstructionList\na\nendInstructionList", ""},
        {"startInstructionList\na\nendInstructionList\nb\nstartInstructionList\nc\nendInstructionList", "a"},
        {"startInstructionList\na\nb", "a\nb"},
        {"startInstructionList\nendInstructionList", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TranslationPrompt::extractInstructionList(c.reply), c.lines) << c.reply;
}

TEST(TranslationPrompt, PromptShape) {
    const std::string prompt = TranslationPrompt::prompt("func f() {\n}");
    EXPECT_TRUE(prompt.starts_with(
        "based on given script: \n func f() {\n}\n generate a line by line instruction. \n"));
    EXPECT_TRUE(prompt.ends_with(
        "\"startInstructionList\n\" at the beginning and \"\nendInstructionList\" at the end "
        "of instruction lists"));
    // 12 is the length of the sample script, so the tail starts right behind it and the script's
    // own line break isn't counted below.
    const std::string tail = prompt.substr(prompt.find("func f() {\n}") + 12);
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 35);
}

TEST_F(StubModel, TranslateScript) {
    stub.setScenario(scenario({codeGenReply("Here:\nstartInstructionList\nopen mail\nendInstructionList")}));
    EXPECT_EQ(TranslationPrompt::translate("func f() {\n}", C::gpt4o_mini, models), "open mail");
    // A failed call gives an empty string here, unlike ActionCodeGenerator::translate, which gives
    // an empty optional.
    stub.setScenario(scenario({{{"status", 500}, {"body", "down"}}}));
    EXPECT_EQ(TranslationPrompt::translate("func f() {\n}", C::gpt4o_mini, models), "");
}

// Without a planner loop installed, an instruction is turned into one program that then runs.
TEST_F(StubModel, InstructionIsGeneratedThenRun) {
    stub.setScenario(scenario({codeGenReply("```swift\nclick(at: \"Send\")\n```")}));
    Agent::Options options;
    // Returns a null monitor, so the test doesn't hook the real pointer.
    options.monitorInstaller = [](auto) { return std::unique_ptr<PointerMonitor>(); };
    options.console = [](std::string_view) {};
    // Both the factory and the agent's own model have to lead to the stub: the loop takes the
    // model type from the latter and builds its request with the former.
    options.models = models;
    options.llm = models.makeLLM(C::gpt4o_mini, llm::LanguageModelMode::remote);
    Agent agent(std::move(options));
    auto primitives = std::make_shared<KevoLang::test::FakePrimitives>();
    // Set before the run, so that the click is recorded by the fake.
    agent.setPrimitiveController(primitives);
    // The run takes place on another thread, and get() waits for it, so the checks below see the
    // finished state; an exception thrown in the run would surface here.
    auto outcome = std::async(std::launch::async, [&] {
                       return agent.runInstruction("send it", std::nullopt, AgentType::Orvane0);
                   }).get();
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    EXPECT_EQ(primitives->callNames(), std::vector<std::string>{"click"});
    EXPECT_EQ(stub.requests()[0]["json"]["messages"][0]["content"],
              ActionCodeGenerator::prompt("send it", std::nullopt));
}

} // namespace
} // namespace kv::agent
