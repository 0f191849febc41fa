#pragma once
// The application's client of the back end (separate from the agent library's client): the base
// address and token of the current test environment, server selection at start-up, the planner,
// subtask-planner, chat, user, saved-action and knowledge requests, and the generic POST to the cloud
// functions that agents use for reports, annotations and language-service calls.
//
// Requests block the calling thread until their transfer ends (never the GTK main thread: they assert
// it) and never throw: they give their answer or an LLMError (the user, saved-action and knowledge
// requests give a RequestError). Any thread may call them at the same time. Tokens never reach a log
// line. "X-User-ID" is the user signed in at the moment of each request.

#include "app/services/CloudFunctionsEnvironment.h"
#include "app/services/TestEnvironment.h"
#include "app/services/server/BackendContext.h"
#include "app/services/server/LLMError.h"
#include "app/services/server/PlanningOutput.h"
#include "app/services/server/RetryBudget.h"
#include "app/services/server/SavedAction.h"
#include "app/services/server/TrajectoryResponse.h"
#include "app/services/server/llmGoal.h"
#include "llm/net/HttpClient.h"
#include "llm/openai/ChatTypes.h"
#include "platform/core/Cancellation.h"
#include "platform/core/WorkQueue.h"

#include <nlohmann/json.hpp>

#include <any>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

// Failure of the user, saved-action and knowledge requests.
struct RequestError {
    enum class Kind { badURL, badServerResponse, transport, serialization, missingConfiguration };
    Kind kind = Kind::badServerResponse;
    std::string description;
};

struct PlannerRequest {
    std::string previousSessionId;
    std::string query;
    std::string userInput;
    std::string context;
    std::map<std::string, std::string> extraFields;
    nlohmann::ordered_json replanInfo = nlohmann::ordered_json::object();
    AgentType agentType = AgentType::S0Planner;
    llmGoal goal = llmGoal::orvane_system1_planner;
    bool allowSubtasks = false;
    bool enableKnowledgeRetrieval = true;
    bool firstRequest = true;
    int thinkingBudget = -1;
    // Cancelling it aborts the transfer (the error's text then says "cancelled").
    platform::CancellationToken cancellation;
};

struct System2PlannerRequest {
    std::string sessionId;
    AgentType agentType = AgentType::S0Worker;
    llmGoal goal = llmGoal::orvane_system2_planner;
    std::string query;
    std::string actionHistory;
    std::string currentPageContent;
    std::vector<std::string> images;
    int thinkingBudget = -1;
    nlohmann::ordered_json extraFields = nlohmann::ordered_json::object();
};

struct TestPlannerRequest {
    std::string previousSessionId;
    std::vector<llm::openai::ChatMessage> messages;
    std::string userInput;
    std::string context;
    std::map<std::string, std::string> extraFields;
    nlohmann::ordered_json replanInfo = nlohmann::ordered_json::object();
    bool allowSubtasks = false;
    bool useTwoLevelPlanner = false;
    std::string path = "v1/planner";
    PlannerModel model = PlannerModel::claude35Sonnet;
    PlannerModule module = PlannerModule::regular;
    AgentType agentType = AgentType::S0Planner;
    llmGoal goal = llmGoal::orvane_system1_planner;
    bool enableKnowledgeRetrieval = true;
    bool firstRequest = false;
    int thinkingBudget = -1;
};

class KevoltaServer {
public:
    using Action = SavedAction;

    explicit KevoltaServer(BackendContext context);
    ~KevoltaServer();
    KevoltaServer(const KevoltaServer&) = delete;
    KevoltaServer& operator=(const KevoltaServer&) = delete;

    // The process's client. The program makes it first, with its own context; made by shared() alone,
    // it reads the settings store and the Secret Service, and nobody is signed in.
    static KevoltaServer& shared(BackendContext context);
    static KevoltaServer& shared();

    // ---- environments and spine
    std::string chosenServerURL() const;
    // Stored (and "ServerURLChanged" posted) only in production.
    void setChosenServerURL(std::string url);
    TestEnvironment testEnv() const;
    // A change back to production starts a new server selection on the client's own worker.
    void setTestEnv(TestEnvironment environment);
    // Receives "adminTestEnvChanged": the object must hold a TestEnvironment.
    void handleTestEnvChange(const std::any& object);

    static constexpr int maxNumRetryLostNetwork = 3;
    // How much of an error reply's body an error value quotes, redacted (llm::redactedExcerpt).
    static constexpr std::size_t errorBodyExcerptBytes = 400;
    int lostNetworkRetryCounter() const { return retryBudget_.spent(); }

    CloudFunctionsEnvironment cloudFunctionsEnv() const { return CloudFunctionsEnvironment::staging; }
    CloudFunctionsEnvironment languageServiceCFEnv() const {
        return CloudFunctionsEnvironment::languageService;
    }
    CloudFunctionsEnvironment annotationService() const {
        return CloudFunctionsEnvironment::annotationService;
    }

    // The application server's base address for an environment (production: chosenServerURL without
    // leading and trailing "/"); modelNotReady when its setting is missing.
    ServerResult<std::string> serverURLForEnvironment(TestEnvironment environment) const;

    // POSTs body to <cloud-function base>/<path> (nothing trimmed: "/x" gives "//x"), adding
    // "local_date_time" when absent. Success is the reply bytes of a 200 reply.
    ServerResult<std::string> updateCloudFunctions(std::optional<CloudFunctionsEnvironment> environment,
                                                   std::string_view path, nlohmann::ordered_json body) const;
    // The same, with the reply read as a JSON object (noResponse otherwise).
    ServerResult<nlohmann::json> getChatResponseAsJson(std::optional<CloudFunctionsEnvironment> environment,
                                                       std::string_view path,
                                                       nlohmann::ordered_json body) const;

    // ---- server selection
    bool isInitializingServer() const { return initializing_.load(); }
    // Asks for the candidates, races their health checks and adopts the fastest; blocks. A call while a
    // selection runs returns at once.
    void initializeServer();
    // initializeServer on the client's own worker.
    void startInitializeServer();
    // Waits until selections started on the client's worker have ended.
    void waitForServerSelection();
    ServerResult<std::vector<std::string>> fetchNearestServers() const;
    void selectOptimalServer(const std::vector<std::string>& endpoints);
    std::string testServerLatencies(const std::vector<std::string>& endpoints) const;
    // Seconds the health request took; absent when it failed.
    std::optional<double> healthCheck(const std::string& endpoint) const;

    // ---- planners
    ServerResult<PlanningOutput> callPlanner(const PlannerRequest& request) const;
    ServerResult<PlanningOutput> callSystem2Planner(const System2PlannerRequest& request) const;
    ServerResult<PlanningOutput> callTestPlanner(const TestPlannerRequest& request);
    std::vector<std::string> adminBypassModels(llmGoal goal) const;
    bool isCurrentUserInternal() const;

    // ---- subtask planner and chat
    // Cancelling the token aborts the transfer (the error's text then says "cancelled").
    ServerResult<std::string> callSubtaskPlanner(nlohmann::ordered_json body, std::string_view path,
                                                 AgentType agentType,
                                                 const platform::CancellationToken& cancellation = {}) const;
    ServerResult<std::string>
    chatCompletionWithOpenAIMessages(llmGoal goal, std::string_view model,
                                     const std::vector<llm::openai::ChatMessage>& messages) const;
    ServerResult<std::string> chatCompletion(llmGoal goal,
                                             const std::vector<llm::openai::ChatMessage>& messages,
                                             std::string_view agentType);

    // ---- cloud functions
    ServerResult<std::string> getRecommendation(std::optional<std::string> pageURL,
                                                std::optional<std::string> pageTitle,
                                                std::optional<std::string> historyMessage) const;
    // Called with each non-empty line of the reply as it arrives, whatever the status; returning false
    // stops the transfer.
    using LineHandler = std::function<bool(std::string_view line)>;
    // Ends when the reply ends; a failed transfer gives its error (also a missing base or token).
    std::expected<void, llm::net::TransportError>
    streamLanguageService(std::optional<CloudFunctionsEnvironment> environment, std::string_view path,
                          nlohmann::ordered_json body, const LineHandler& onLine) const;
    void postHumanFeedback(std::string_view sessionId, std::string_view data,
                           std::optional<std::string> humanFeedback) const;

    // ---- user, saved actions, knowledge
    std::expected<std::vector<Action>, RequestError>
    fetchSavedActions(const std::string& userId, bool recentOnly, std::optional<std::string> startFrom) const;
    std::expected<void, RequestError> postBookmarkReplay(const nlohmann::ordered_json& body) const;
    std::expected<void, RequestError> addUserKnowledge(const nlohmann::ordered_json& body,
                                                       const std::string& userId) const;
    std::expected<void, RequestError> postUserProfile(const nlohmann::ordered_json& body) const;
    std::expected<std::optional<nlohmann::json>, RequestError>
    fetchUserProfile(const std::string& userId) const;

    // ---- system-2 trajectory
    // The replay program of a saved action's recorded run; empty on any failure.
    std::string fetchSystem2Code(const std::string& userId, const std::string& docId) const;

    const BackendContext& context() const { return context_; }

private:
    struct ServerTarget {
        std::string base;
        std::string token;
    };
    ServerResult<ServerTarget> serverTarget() const;
    ServerResult<ServerTarget>
    cloudFunctionTarget(std::optional<CloudFunctionsEnvironment> environment) const;
    std::optional<std::string> backendToken(TestEnvironment environment) const;
    llm::net::HttpRequest baseRequest(std::string method, std::string url) const;
    // "X-User-ID" and "Content-Type", as every request through the client's own session carries.
    void addSessionHeaders(llm::net::HttpRequest& request) const;
    std::string signedInUserId() const;
    std::optional<std::string> userDefaultString(std::string_view key) const;
    bool userDefaultBool(std::string_view key) const;
    std::string appVersionText() const;
    bool allowsHealthCheck(std::string_view endpoint) const;
    void postServerURLChanged() const;
    // A lost connection comes back unread, for the caller to repeat the request or read it.
    std::expected<ServerResult<PlanningOutput>, llm::net::TransportError>
    callTestPlannerOnce(const TestPlannerRequest& request) const;
    ServerResult<std::string> chatCompletionOnce(llmGoal goal,
                                                 const std::vector<llm::openai::ChatMessage>& messages,
                                                 std::string_view agentType, bool& retry);
    std::expected<void, RequestError> postExpectingSuccess(const std::string& path,
                                                           const nlohmann::ordered_json& body,
                                                           std::string_view successLine) const;

    const BackendContext context_;
    const std::string defaultServerURL_;
    mutable std::mutex mutex_;
    std::string chosenServerURL_;
    TestEnvironment testEnv_ = TestEnvironment::production;
    RetryBudget retryBudget_{maxNumRetryLostNetwork};
    std::atomic<bool> initializing_{false};
    NotificationCenter::Observation testEnvObservation_;
    platform::CancellationSource lifetime_;
    platform::WorkQueue selectionQueue_;
};

} // namespace kv::app
