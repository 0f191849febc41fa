// A user asks about a local report and today's news: the context selector, shown worked examples,
// lets the (stub) model pick the file and web-search contexts, gathers them from a generated PDF and
// a loopback result page, and working memory combines them; then an action request is mapped from
// the model's call back to its action flow.

#include "agent/Orchestration/ActionOrchestration.h"
#include "agent/Orchestration/ContextSelector.h"
#include "agent/Orchestration/FilePromptEngineer.h"
#include "agent/Orchestration/GeneralPromptEngineer.h"
#include "agent/Orchestration/HashingSentenceEmbedding.h"
#include "agent/Orchestration/SyntaxChecker.h"
#include "agent/Orchestration/WebSearchPromptEngineer.h"
#include "agent/Orchestration/WorkingMemory.h"
#include "agent/Orchestration/testing/OrchestrationFixtures.h"
#include "llm/ModelFactory.h"
#include "llm/testing/StubConfig.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kv::agent {
namespace {

using nlohmann::json;

// Three actions given as source text with a description comment. The ids cal1, mail2 and tab3
// differ from the function names, which lets the test tell the called name action_cal1, built on
// the id, from the flow's own name openCalendar.
std::vector<std::shared_ptr<ActionFlow>> scriptFlows() {
    return {std::make_shared<ActionFlow>("cal1",
                                         "/// Description: Open my calendar on a day\n/// Parameters:\n"
                                         "///   - date: The day to show\nfunc openCalendar(date: String) {}"),
            std::make_shared<ActionFlow>("mail2", "/// Description: Send an email to a contact\n"
                                                  "func sendEmail(to: String) {}"),
            std::make_shared<ActionFlow>("tab3",
                                         "/// Description: Reopen the last closed tab\nfunc reopenTab() {}")};
}

// Runs selection, gathering, combining and action mapping against one stub server that plays both
// the model and the search site. The action request at the end shares the models and the action
// engineer, but has its own query.
TEST(OrchestrationDesktop, ReportAndNewsThenAnAction) {
    // Comes before the engineers and the advisor, whose constructors start indexing their examples
    // at once.
    ScopedEnglishEmbedding embedding(std::make_shared<HashingSentenceEmbedding>());
    kv::test::TempDir dir;
    const auto report = dir / "report.pdf";
    testing::writePdf(report, {"The report concludes that revenue grew twelve percent.",
                               "Risks include supply delays in the second half.", ""});

    kv::test::StubServer stub;
    // The two POST replies are used in order: selectContexts makes the first model request and
    // receives the type names, generateFunctionCall makes the second and receives the call.
    // Another model request placed between them would shift the replies.
    stub.setScenario({{"routes",
                       {{{"method", "GET"},
                         {"path", "/search"},
                         {"replies",
                          {{{"status", 200},
                            {"headers", {{"Content-Type", "text/html; charset=utf-8"}}},
                            {"body", "<html><head><script>track()</script></head><body><h1>Today</h1>"
                                     "<p>Markets rallied after the central bank news.</p></body></html>"}}}}},
                        {{"method", "POST"},
                         {"path_prefix", "/"},
                         {"replies",
                          {testing::chatReply("File, Search"),
                           testing::chatReply("```swift\naction_cal1(date: \"today\")\n```")}}}}}});
    const llm::ModelFactory models(llm::testing::stubConfiguration(stub.port()));

    // Kept in a variable because the same engineer is registered with the selector here and handed
    // to the action orchestration later.
    auto actions = std::make_shared<ActionPromptEngineer>(std::nullopt, scriptFlows());
    ContextSelector selector(models);
    selector.addEngineer(std::make_shared<GeneralPromptEngineer>())
        .addEngineer(
            std::make_shared<FilePromptEngineer>(std::nullopt, FileType::local, report, std::nullopt))
        .addEngineer(std::make_shared<WebSearchPromptEngineer>(
            std::nullopt, nullptr, WebSearchPromptEngineer::Options{.baseURL = stub.baseUrl()}))
        .addEngineer(actions)
        .setAdvisor(std::make_shared<OrchestrationAdvisor>(OrchestrationAdvisor::Examples{
            {"Summarize report.pdf", "File"}, {"What is the big news today?", "Search"}}));

    const std::string query = "What does report.pdf conclude, and what is in the news today?";
    auto contexts = selector.selectContexts(query, std::nullopt, std::nullopt);
    // The test does not depend on the order in which contexts arrive, so it sorts by type;
    // AgentType::search sorts before AgentType::file.
    std::sort(contexts.begin(), contexts.end(),
              [](const AgentContext& a, const AgentContext& b) { return a.type < b.type; });
    ASSERT_EQ(contexts.size(), 2u);
    EXPECT_EQ(contexts[0].type, AgentType::search);
    // The script text is gone, and heading and paragraph are joined by one space.
    EXPECT_EQ(contexts[0].content, "Today Markets rallied after the central bank news.");
    EXPECT_EQ(contexts[1].type, AgentType::file);
    EXPECT_NE(contexts[1].content.find("revenue grew twelve percent"), std::string::npos);
    EXPECT_NE(contexts[1].content.find("supply delays"), std::string::npos);

    const std::string prompt = selector.prompt();
    // Parts are looked up one by one, so their relative order is not checked. With just two
    // examples in the advisor, both take the two places whichever is nearer to the query.
    for (const char* part :
         {"file: from report.pdf\n[file]", "search: web content from google search\n[search]",
          "action: Computer actions\n[action]", "general: general questions\n[general]",
          "EXAMPLES: [example]\nQUERY: ", "QUERY: Summarize report.pdf\nANSWER: File\n[/example]",
          "QUERY: What is the big news today?\nANSWER: Search\n[/example]"})
        EXPECT_NE(prompt.find(part), std::string::npos) << part;
    const json requests = stub.requests();
    // The stub records model and search requests together, so the search is picked out by its
    // path.
    const auto search = std::find_if(requests.begin(), requests.end(),
                                     [](const json& request) { return request["path"] == "/search"; });
    ASSERT_NE(search, requests.end());
    // Spaces are sent as %20, the comma as %2C and the question mark as %3F.
    EXPECT_EQ((*search)["query"],
              "q=What%20does%20report.pdf%20conclude%2C%20and%20what%20is%20in%20the%20news%20today%3F");

    WorkingMemory memory(query);
    const std::string combined = memory.process(contexts);
    EXPECT_NE(combined.find("FILE: The report concludes that revenue grew twelve percent."),
              std::string::npos)
        << combined;
    EXPECT_NE(combined.find("SEARCH: Today Markets rallied after the central bank news."), std::string::npos)
        << combined;
    // Just one line feed is allowed in the combined text, so the break between two contexts cannot
    // be joined by others from inside the page texts.
    EXPECT_EQ(std::count(combined.begin(), combined.end(), '\n'), 1);

    ActionOrchestration orchestration(models);
    orchestration.initialize(actions);
    const auto call = orchestration.generateFunctionCall("open my calendar", std::nullopt);
    ASSERT_TRUE(call);
    // The code fence and its language tag are stripped from the reply.
    EXPECT_EQ(call->first, "action_cal1(date: \"today\")");
    EXPECT_EQ(call->second->id, "cal1");
    EXPECT_EQ(call->second->name, "openCalendar");
    const auto checked = ActionOrchestration::SyntaxChecker::check(call->first);
    // Asserted, because setting is dereferenced next. The argument value is the bare word today,
    // without the quotes of the call.
    ASSERT_EQ(checked.kind, ActionOrchestration::SyntaxChecker::ParseOutcome::Kind::success);
    EXPECT_EQ(checked.setting->name, "action_cal1");
    EXPECT_EQ(checked.setting->arguments.at("date"),
              ActionOrchestration::SyntaxChecker::ArgumentValue("today"));
}

} // namespace
} // namespace kv::agent
