/*
 * Checks the choice of contexts and the mapping of requests to actions, with a stub server in the
 * place of the model. A typical test scripts the model's reply, calls a ContextSelector or
 * ActionOrchestration, then compares the result and often the prompt that the server recorded.
 * Retrieval runs on a hashing embedding, so the rankings expected here belong to that embedding.
 * Engineers or an action catalogue must be registered first; without them the calls give empty
 * results.
 */
#include "agent/Orchestration/ActionOrchestration.h"
#include "agent/Orchestration/CalendarPromptEngineer.h"
#include "agent/Orchestration/ContextSelector.h"
#include "agent/Orchestration/FilePromptEngineer.h"
#include "agent/Orchestration/GeneralPromptEngineer.h"
#include "agent/Orchestration/HashingSentenceEmbedding.h"
#include "agent/Orchestration/OrchestrationAdvisor.h"
#include "agent/Orchestration/WebSearchPromptEngineer.h"
#include "agent/Orchestration/testing/OrchestrationFixtures.h"
#include "llm/Log.h"
#include "llm/ModelFactory.h"
#include "llm/testing/StubConfig.h"
#include "tests/support/Golden.h"
#include "tests/support/StubServer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kv::agent {
namespace {

using nlohmann::json;
using testing::chatReply;
using testing::chatScenario;
using testing::flow;

class OrchestrationTest : public ::testing::Test {
protected:
    // The user message of the recorded model request i.
    std::string sentPrompt(std::size_t i = 0) const {
        const json requests = stub_.requests();
        // Gives an empty string instead of reading past the recorded requests, so a missing
        // request shows up as a failed comparison.
        if (requests.size() <= i)
            return "";
        const json& messages = requests[i]["json"]["messages"];
        return messages.back()["content"].get<std::string>();
    }

    ScopedEnglishEmbedding embedding_{std::make_shared<HashingSentenceEmbedding>()};
    kv::test::StubServer stub_;
    // Takes the port of stub_, so stub_ has to be declared above it: members are built in
    // declaration order.
    llm::ModelFactory models_{llm::testing::stubConfiguration(stub_.port())};
};

TEST_F(OrchestrationTest, AdvisorExamples) {
    OrchestrationAdvisor none(OrchestrationAdvisor::Examples{});
    EXPECT_EQ(none.examples("anything"), "");
    OrchestrationAdvisor one(OrchestrationAdvisor::Examples{{"Summarize report.pdf", "File"}});
    // The lone example is returned even for an unrelated query: the search ranks by nearness, and
    // being far away does not exclude an example.
    EXPECT_EQ(one.examples("completely unrelated"),
              "[example]\nQUERY: Summarize report.pdf\nANSWER: File\n[/example]");
    // Three examples compete for two places, the last one from the extra list. That it beats the
    // pdf example, though it shares no word with the query, follows from the test embedding's
    // vectors.
    OrchestrationAdvisor two(OrchestrationAdvisor::Examples{{"What is in the news?", "Search"},
                                                            {"Summarize the pdf", "File\nand more"}},
                             OrchestrationAdvisor::Examples{{"Translate hello to French", "General"}});
    EXPECT_EQ(two.examples("latest news today"),
              "[example]\nQUERY: What is in the news?\nANSWER: Search\n[/example]\n"
              "[example]\nQUERY: Translate hello to French\nANSWER: General\n[/example]");
}

TEST_F(OrchestrationTest, SelectionPromptsWithAndWithoutAdvisor) {
    // One reply is scripted for three decisions, and the returned types are checked for the first
    // alone; the later calls are made for their prompts.
    stub_.setScenario(chatScenario({chatReply("Calendar")}));
    ContextSelector selector(models_);
    selector.addEngineer(std::make_shared<GeneralPromptEngineer>())
        .addEngineer(std::make_shared<CalendarPromptEngineer>(std::nullopt, CalendarEvents{}));
    std::string prompts;
    EXPECT_EQ(selector.decideContextTypes("What's my next meeting?", std::nullopt),
              std::vector<AgentType>{AgentType::calendar});
    prompts += selector.prompt() + "\n----\n";
    EXPECT_EQ(selector.prompt(), sentPrompt(0));
    // Both engineers leave an entry, not just the calendar that the model chose.
    EXPECT_EQ(selector.retrievedResult().size(), 2u);

    selector.setAdvisor(std::make_shared<OrchestrationAdvisor>(OrchestrationAdvisor::Examples{
        {"What is on my schedule?", "Calendar"}, {"Translate hello", "General"}}));
    selector.decideContextTypes("What's my next meeting?", std::nullopt);
    prompts += selector.prompt() + "\n----\n";
    kv::test::expectGolden("orchestration/selection-prompts.txt", prompts);

    selector.setAdvisor(std::make_shared<OrchestrationAdvisor>(OrchestrationAdvisor::Examples{}));
    // An advisor without examples still leaves the EXAMPLES label, followed by nothing, and a
    // query of two lines goes in unchanged.
    selector.decideContextTypes("line one\nWhat's my next meeting?", std::nullopt);
    EXPECT_NE(selector.prompt().find(
                  "EXAMPLES: \n== Your turn\nQUERY : line one\nWhat's my next meeting?\nANSWER :"),
              std::string::npos);
}

TEST_F(OrchestrationTest, RepliesNameTypesBySubstringInTypeOrder) {
    struct Case {
        const char* name;
        json reply;
        std::vector<AgentType> types;
    };
    // Expected lists follow the order of AgentType, not of the reply: "File, Search" gives search,
    // then file. A name is matched inside longer words, so "files" counts as file. A failed
    // request gives an empty list, the same as a reply without names.
    const Case cases[] = {
        {"two names in another order", chatReply("File, Search"), {AgentType::search, AgentType::file}},
        {"a plural still names the type", chatReply("files please"), {AgentType::file}},
        {"letter case does not matter", chatReply("GENERAL"), {AgentType::general}},
        {"an inactive engineer's type is still named", chatReply("Calendar"), {AgentType::calendar}},
        {"a type without engineer is not", chatReply("Knowledge"), {}},
        {"no name at all", chatReply("none of them"), {}},
        {"model failure", {{"status", 500}, {"json", {{"error", {{"message", "boom"}}}}}}, {}},
    };
    ContextSelector selector(models_);
    selector.addEngineer(std::make_shared<CalendarPromptEngineer>(std::nullopt, std::nullopt))
        .addEngineer(
            std::make_shared<FilePromptEngineer>(std::nullopt, FileType::note, std::nullopt, "a note"))
        .addEngineer(std::make_shared<GeneralPromptEngineer>())
        .addEngineer(std::make_shared<WebSearchPromptEngineer>(std::nullopt, nullptr,
                                                               WebSearchPromptEngineer::Options{}));
    selector.setActive(AgentType::calendar, false);
    selector.setActive(AgentType::knowledge, false); // none registered: nothing happens
    for (const auto& c : cases) {
        stub_.setScenario(chatScenario({c.reply}));
        stub_.reset();
        EXPECT_EQ(
            selector.decideContextTypes("query", std::vector{llm::openai::ChatMessage::user("earlier")}),
            c.types)
            << c.name;
        // The inactive calendar gives no block; the history goes before the prompt.
        EXPECT_EQ(selector.retrievedResult().size(), 3u) << c.name;
        const json messages = stub_.requests()[0]["json"]["messages"];
        ASSERT_EQ(messages.size(), 2u) << c.name;
        EXPECT_EQ(messages[0]["content"], "earlier") << c.name;
    }
}

TEST_F(OrchestrationTest, GatheringContexts) {
    // Calendar is named by the model although its engineer is switched off below, so gathering,
    // not selection, has to drop it.
    stub_.setScenario(chatScenario({chatReply("General, File, Calendar")}));
    ContextSelector selector(models_);
    selector.addEngineer(std::make_shared<GeneralPromptEngineer>())
        .addEngineer(
            std::make_shared<FilePromptEngineer>(std::nullopt, FileType::note, std::nullopt, "milk, eggs"))
        .addEngineer(std::make_shared<CalendarPromptEngineer>(std::nullopt, std::nullopt));
    selector.setActive(AgentType::calendar, false);

    // An empty list of types asks no model and gathers nothing.
    EXPECT_TRUE(selector.selectContexts("shopping list", std::nullopt, std::vector<AgentType>{}).empty());
    EXPECT_TRUE(stub_.requests().empty());

    auto contexts = selector.selectContexts("shopping list", std::nullopt, std::nullopt);
    EXPECT_EQ(stub_.requests().size(), 1u);
    std::sort(contexts.begin(), contexts.end(),
              [](const AgentContext& a, const AgentContext& b) { return a.type < b.type; });
    // The general context stays in the list with empty content, while the inactive calendar has no
    // entry at all.
    EXPECT_EQ(contexts,
              (std::vector<AgentContext>{{AgentType::general, ""}, {AgentType::file, "milk, eggs"}}));

    platform::CancellationSource cancelled;
    cancelled.cancel();
    // The type is given, so no model decision is needed; a token already cancelled before the call
    // makes the result empty.
    EXPECT_TRUE(
        selector.selectContexts("q", std::nullopt, std::vector{AgentType::file}, cancelled.token()).empty());

    ContextSelector empty(models_);
    // The scripted reply names three types, but with no engineer registered there is nothing to
    // gather. The prompt is still built, with an empty CONTEXTS part.
    EXPECT_TRUE(empty.selectContexts("q", std::nullopt, std::nullopt).empty());
    EXPECT_NE(empty.prompt().find("CONTEXTS : \n\n== Your turn"), std::string::npos);
}

// Seven actions, two more than the five that are offered at a time, so two are left out of a
// prompt. The reopen and mail actions carry an instruction as fourth argument; the others have
// none.
std::vector<std::shared_ptr<ActionFlow>> catalogue() {
    return {flow("reopen", "reopenTab", "Reopen the last closed tab", "press ctrl shift t"),
            flow("cal", "openCalendar", "Open my calendar app"),
            flow("mail", "sendMail", "Send an email", "compose and send"),
            flow("zoom", "zoomIn", "Zoom in the page"),
            flow("print", "printPage", "Print the page"),
            flow("save", "savePage", "Save the page as a file"),
            flow("dark", "darkMode", "Turn on dark mode")};
}

std::vector<std::string> idsOf(const std::vector<std::shared_ptr<ActionFlow>>& flows) {
    std::vector<std::string> out;
    for (const auto& f : flows)
        out.push_back(f->id);
    return out;
}

// Before initialize there is no catalogue, so the calls return an empty list or no value. The
// final check shows that none of them spent a model request.
TEST_F(OrchestrationTest, NothingWorksBeforeInitialize) {
    ActionOrchestration orchestration(models_);
    EXPECT_TRUE(orchestration.keywordSearch("open").empty());
    EXPECT_FALSE(orchestration.generatePlan("open"));
    EXPECT_FALSE(orchestration.relevantActions("open", 3));
    EXPECT_FALSE(orchestration.generateFunctionCall("open", std::nullopt));
    EXPECT_TRUE(stub_.requests().empty());
}

TEST_F(OrchestrationTest, KeywordSearch) {
    ActionOrchestration orchestration(models_);
    orchestration.initialize(std::make_shared<ActionPromptEngineer>(std::nullopt, catalogue()));
    struct Case {
        std::string query;
        std::vector<std::string> ids;
    };
    // Ordered by description, not by id or function name: darkMode would come second by name, but
    // "Turn on dark mode" places it sixth.
    const std::vector<std::string> all{"cal", "print", "reopen", "save", "mail", "dark", "zoom"};
    // A blank query matches everything. Otherwise every word must occur, in any letter case and
    // also inside a word, so "open" finds Reopen but "OPEN Calendar" drops it. "compose send" and
    // "ctrl tab" match through the instruction, which is searched as well. Repeating a word
    // changes nothing.
    const Case cases[] = {
        {"", all},
        {" \t ", all},
        {"open", {"cal", "reopen"}},
        {"OPEN Calendar", {"cal"}},
        {"compose send", {"mail"}},
        {"ctrl tab", {"reopen"}},
        {"page page", {"print", "save", "zoom"}},
        {"xyz", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(idsOf(orchestration.keywordSearch(c.query)), c.ids) << c.query;
}

TEST_F(OrchestrationTest, FunctionCalls) {
    ActionOrchestration orchestration(models_);
    orchestration.initialize(std::make_shared<ActionPromptEngineer>(std::nullopt, catalogue()));
    struct Case {
        const char* name;
        std::string query;
        json reply;
        std::optional<std::string> code;
        std::optional<std::string> id;
        const char* line;
    };
    // A call counts only if its id was offered for this query. action_dark names a real catalogue
    // entry, yet it is not among the five ranked for the calendar request, so the result is empty
    // and the id is logged. The fence around a call is optional, and text before the call is
    // dropped.
    const Case cases[] = {
        {"an offered action", "open my calendar", chatReply("```swift\naction_cal()\n```"), "action_cal()",
         "cal", nullptr},
        {"a call without a fence", "open my calendar", chatReply("Sure: action_cal(day: \"today\")"),
         "action_cal(day: \"today\")", "cal", nullptr},
        {"a catalogue action that was not offered", "open my calendar", chatReply("```\naction_dark()\n```"),
         std::nullopt, std::nullopt, "[ActionOrchestration] Failed to find action Id: dark"},
        {"no call", "open my calendar", chatReply("I cannot help with that"), std::nullopt, std::nullopt,
         "LLM Response: I cannot help with that"},
        {"model failure",
         "open my calendar",
         {{"status", 500}, {"json", {{"error", {{"message", "x"}}}}}},
         std::nullopt,
         std::nullopt,
         "[ActionOrchestration::generateFunctionCall] LLM Response: "},
    };
    for (const auto& c : cases) {
        stub_.setScenario(chatScenario({c.reply}));
        stub_.reset();
        // Created per case, so a line logged by an earlier case cannot satisfy the check.
        llm::ScopedLogCapture log;
        const auto call = orchestration.generateFunctionCall(c.query, std::nullopt);
        EXPECT_EQ(call.has_value(), c.code.has_value()) << c.name;
        if (call && c.code) {
            EXPECT_EQ(call->first, *c.code) << c.name;
            EXPECT_EQ(call->second->id, *c.id) << c.name;
        }
        if (c.line)
            EXPECT_TRUE(log.contains(c.line)) << c.name << "\n" << log.text();
        const std::string prompt = sentPrompt();
        EXPECT_TRUE(prompt.ends_with("[/functions]\n[query]\nopen my calendar\n[/query]")) << c.name;
        EXPECT_NE(prompt.find("action_cal("), std::string::npos) << c.name;
        EXPECT_EQ(prompt.find("action_dark("), std::string::npos) << c.name;
    }
    // Read after the loop, topK holds what the last request offered: five ids mapped to their
    // descriptions.
    const auto offered = orchestration.topK();
    EXPECT_EQ(offered.size(), 5u);
    EXPECT_EQ(offered.at("cal"), "Open my calendar app");
}

TEST_F(OrchestrationTest, RankingWithoutWordsOffersTheFirstFive) {
    ActionOrchestration orchestration(models_);
    orchestration.initialize(std::make_shared<ActionPromptEngineer>(std::nullopt, catalogue()));
    // Without words to rank by, the order by description decides, the same order as the keyword
    // search gives for a blank query, cut after five.
    EXPECT_EQ(idsOf(orchestration.rankActions("?!")),
              (std::vector<std::string>{"cal", "print", "reopen", "save", "mail"}));
    // Repeated ids keep one entry, holding the lower-ranked flow.
    ActionOrchestration twins(models_);
    // The query equals the description of the first flow, so that one ranks above the second
    // although both share one id.
    twins.initialize(std::make_shared<ActionPromptEngineer>(
        std::nullopt,
        std::vector{flow("same", "a", "Open my calendar app"), flow("same", "b", "Open the mail")}));
    const auto ranked = twins.rankActions("open my calendar app");
    ASSERT_EQ(ranked.size(), 1u);
    EXPECT_EQ(ranked[0]->name, "b");
}

TEST_F(OrchestrationTest, Plans) {
    ActionOrchestration orchestration(models_);
    orchestration.initialize(std::make_shared<ActionPromptEngineer>(std::nullopt, catalogue()));
    struct Case {
        const char* name;
        json reply;
        std::optional<std::string> plan;
    };
    // The first of two fenced blocks wins, and its language tag is not part of the plan. A failed
    // request gives no value, not an empty plan.
    const Case cases[] = {
        {"the first fenced block", chatReply("Plan:\n```text\nstep 1\nstep 2\n```\n```\nother\n```"),
         "step 1\nstep 2"},
        {"a reply without a fence is the plan", chatReply("just do it"), "just do it"},
        {"model failure", {{"status", 500}, {"json", {{"error", {{"message", "x"}}}}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        stub_.setScenario(chatScenario({c.reply}));
        stub_.reset();
        EXPECT_EQ(orchestration.generatePlan("send an email to Ann"), c.plan) << c.name;
        const std::string prompt = sentPrompt();
        EXPECT_TRUE(
            prompt.starts_with("Generate the step-by-step plan for input query `send an email to Ann`"))
            << c.name;
        // An action's description becomes the example input and its instruction the output.
        EXPECT_NE(
            prompt.find("[example]\ninput: Send an email\noutput: ```\ncompose and send\n```\n[/example]"),
            std::string::npos)
            << c.name;
        // Actions without an instruction give no example.
        EXPECT_EQ(prompt.find("input: Open my calendar app"), std::string::npos) << c.name;
    }
}

} // namespace
} // namespace kv::agent
