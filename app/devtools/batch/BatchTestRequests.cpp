/*
 * Loads and updates batch test examples through the server's cloud functions, and asks the test
 * planner for code that answers a query. Failures are logged here, and the caller sees only an
 * empty vector or nullopt, or nothing at all for an update.
 */
#include "app/devtools/batch/BatchTestRequests.h"

#include "agent/Utilities/StringUtilities.h"
#include "app/agents/replies/ReplyText.h"
#include "app/services/Logger.h"

namespace kv::app {

namespace {

TestPlannerRequest codeGenRequest(const std::string& query) {
    TestPlannerRequest request;
    request.path = "v1/planner";
    request.messages = {llm::openai::ChatMessage::user(query)};
    request.userInput = query;
    request.goal = llmGoal::orvane_system1_planner;
    request.agentType = AgentType::S0Planner;
    request.model = PlannerModel::claude35Sonnet;
    request.module = PlannerModule::regular;
    request.thinkingBudget = -1;
    request.context = "";
    request.replanInfo = nlohmann::ordered_json::object();
    request.allowSubtasks = false;
    request.useTwoLevelPlanner = false;
    request.enableKnowledgeRetrieval = true;
    request.firstRequest = false;
    request.previousSessionId = "";
    return request;
}

} // namespace

// An empty result can mean a failed request, an unreadable reply or a list without examples; only
// the log tells them apart.
std::vector<testExample> loadExamples(const KevoltaServer& server, std::string_view type) {
    const auto reply =
        server.updateCloudFunctions(server.cloudFunctionsEnv(), exampleListPath, {{"type", type}});
    if (!reply) {
        Logger::error(reply.error().description());
        return {};
    }
    auto examples = parseTestExamples(*reply);
    if (!examples) {
        Logger::error(examples.error());
        return {};
    }
    return std::move(*examples);
}

void updateExample(const KevoltaServer& server, const testExample& example, std::string_view code,
                   std::string_view type) {
    const auto reply =
        server.updateCloudFunctions(server.cloudFunctionsEnv(), exampleUpdatePath,
                                    {{"query", example.query}, {"code", fencedCode(code)}, {"type", type}});
    // Nothing waits for the answer; a failure is only logged.
    if (!reply)
        Logger::error(reply.error().description());
}

// nullopt stands for a failed call. A reply that holds no code blocks still gives a value, so
// callers have to check for empty text separately.
std::optional<std::string> generateCode(KevoltaServer& server, const std::string& query) {
    const auto reply = server.callTestPlanner(codeGenRequest(query));
    if (!reply) {
        Logger::error(reply.error().description());
        return std::nullopt;
    }
    return agent::join(extractCodeBlocks(reply->code), "\n");
}

// Puts each fence on its own line. Code that already ends in a newline gets a blank line before
// the closing fence.
std::string fencedCode(std::string_view code) {
    return "```\n" + std::string(code) + "\n```";
}

} // namespace kv::app
