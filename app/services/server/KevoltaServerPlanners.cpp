// The planner requests: "/v2/planner", "/v2/planner/system2" and the developer test planner.

#include "app/services/server/KevoltaServer.h"

#include "app/services/FlattenChatMessage.h"
#include "app/services/Logger.h"
#include "app/services/server/BodyFitting.h"
#include "app/services/server/CurrentDateTime.h"
#include "app/services/server/ModelProvider.h"
#include "llm/Redaction.h"
#include "platform/core/MainActor.h"

#include <chrono>
#include <iostream>

namespace kv::app {
namespace {

// Adds the entries whose keys the body does not hold yet; an entry of the body is never replaced.
template <class Fields, class OnCollision>
void mergeExtraFields(nlohmann::ordered_json& body, const Fields& extraFields, OnCollision onCollision) {
    // New members are appended in the order the fields are walked, after everything the body
    // already holds. What happens on a clash is left to onCollision: it does nothing for two of
    // the planners and logs an error for the system-2 planner.
    for (const auto& [key, value] : extraFields.items()) {
        if (body.contains(key))
            onCollision(key);
        else
            body[key] = value;
    }
}

// A std::map is walked in key order, so extra fields reach the body sorted by name. With no fields
// the result is an empty object, and the merge then adds nothing.
nlohmann::ordered_json asJson(const std::map<std::string, std::string>& fields) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [key, value] : fields)
        out[key] = value;
    return out;
}

// Builds text for the log, such as ["a", "b"], or [] for an empty list. Quotes inside an item are
// not escaped, so this is not meant for a request body.
std::string quotedList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? ", \"" : "\"") + items[i] + "\"";
    return out + "]";
}

// A missing option and the option none are different things: the first falls back to the gemini
// model, the second gives an empty list, which the callers take as no override.
std::vector<std::string> system1OptionModels(const std::optional<System1AgentOption>& option) {
    if (!option)
        return {"vertex-gemini-2.0-flash"};
    switch (*option) {
    case System1AgentOption::deepseek:
        return {"deepseek-r1-distill-llama-70b"};
    case System1AgentOption::gemini2flash:
        return {"vertex-gemini-2.0-flash"};
    case System1AgentOption::anthropic:
        return {"claude-3-5-sonnet"};
    case System1AgentOption::bedrockAnthropic:
        return {"bedrock/us.anthropic.claude-3-7-sonnet-20250219-v1:0"};
    case System1AgentOption::none:
        return {};
    }
    // Reached only by a value that matches no enumerator; the switch has no default label.
    return {"vertex-gemini-2.0-flash"};
}

} // namespace

// An empty list means that the request's models are left as they are. Only two goals can yield a
// list, and the planners ask for it only when the user is internal.
std::vector<std::string> KevoltaServer::adminBypassModels(llmGoal goal) const {
    // The fallback works on two levels. Without an admin callback gemini2flash is passed; with a
    // callback that answers nothing, the empty option leads system1OptionModels to the same model.
    if (goal == llmGoal::orvane_system1_planner)
        return system1OptionModels(context_.admin.system1Option ? context_.admin.system1Option()
                                                                : System1AgentOption::gemini2flash);
    if (goal == llmGoal::orvane1_high_level_plan) {
        // The default applies both when there is no callback and when the callback returns no
        // value.
        PlannerModel model = PlannerModel::claude35Sonnet;
        if (context_.admin.plannerModel)
            model = context_.admin.plannerModel().value_or(PlannerModel::claude35Sonnet);
        // Choosing "None" is an explicit wish for no override, unlike leaving the model unset,
        // which gives claude35Sonnet.
        if (rawValue(model) == "None")
            return {};
        return {std::string(rawValue(model))};
    }
    return {};
}

// Sends the request once, without drawing on the retry budget, and leaves the reading of the reply
// and of transport errors to plannerReply.
ServerResult<PlanningOutput> KevoltaServer::callPlanner(const PlannerRequest& request) const {
    auto target = serverTarget();
    if (!target)
        return std::unexpected(target.error());
    const std::string url = target->base + "/v2/planner";
    Logger::debug("calling planner with LLM Goal: " + std::string(toString(request.goal)));
    // ordered_json sends members in the order they are first assigned, and the tests compare that
    // order, so moving an assignment changes the request.
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["goal"] = toString(request.goal);
    body["agentType"] = rawValue(request.agentType);
    body["thinking_budget"] = request.thinkingBudget;
    body["query"] = request.query;
    body["userInput"] = request.userInput;
    body["context"] = request.context;
    // Anything that is not an object, null included, is sent as {}.
    body["replan_info"] =
        request.replanInfo.is_object() ? request.replanInfo : nlohmann::ordered_json::object();
    body["allow_subtasks"] = request.allowSubtasks;
    body["local_date_time"] = currentDateTimeISO8601();
    body["user_system_prompt"] = userDefaultString("userSystemPrompt").value_or("");
    body["enable_knowledge_retrieval"] = request.enableKnowledgeRetrieval;
    body["user_id"] = signedInUserId();
    // The stored setting says skip and the member says write, hence the negation: a stored true is
    // sent as false.
    body["write_to_firebase"] = !userDefaultBool("skipFirebaseWriteForLLM");
    body["use_verified_cache"] = userDefaultBool("useVerifiedForRAG");
    body["app_version"] = appVersionText();
    body["first_request"] = request.firstRequest;
    body["previous_session_id"] = request.previousSessionId;
    // Comes after the fixed members so that an extra "goal" cannot replace the real one; such
    // clashes are dropped silently. It comes before the models below, so an extra "models" stays
    // for ordinary users but is replaced by a non-empty admin list.
    mergeExtraFields(body, asJson(request.extraFields), [](const std::string&) {});
    if (isCurrentUserInternal())
        if (auto models = adminBypassModels(request.goal); !models.empty()) {
            Logger::debug("adding admin bypass models to request: " + quotedList(models));
            body["models"] = models;
        }
    auto http = baseRequest("POST", url);
    http.headers.emplace_back("Authorization", "Bearer " + target->token);
    addSessionHeaders(http);
    http.body = serializedBody(body).value_or("");
    const auto start = std::chrono::steady_clock::now();
    auto transfer = llm::net::performHttp(http, {}, request.cancellation);
    // The time is printed only when a reply arrived, and it covers the transfer alone because the
    // clock was started just before it.
    if (transfer)
        std::cout << "callPlannerv2: "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s"
                  << std::endl;
    // The endpoint matters for a lost connection: it is an unknown error for this planner and a
    // network error for the system-2 planner.
    return plannerReply(transfer, PlannerEndpoint::planner);
}

// Follows callPlanner with some differences: the time is sent as current_date_time, the session id
// goes into the body, clashing extra fields are logged, and a body that cannot be serialized is an
// error instead of an empty request.
ServerResult<PlanningOutput> KevoltaServer::callSystem2Planner(const System2PlannerRequest& request) const {
    auto target = serverTarget();
    if (!target)
        return std::unexpected(target.error());
    const std::string url = target->base + "/v2/planner/system2";
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["goal"] = toString(request.goal);
    body["agentType"] = rawValue(request.agentType);
    body["thinking_budget"] = request.thinkingBudget;
    body["query"] = request.query;
    body["current_date_time"] = currentDateTimeISO8601();
    body["action_history"] = request.actionHistory;
    body["curr_page_content"] = request.currentPageContent;
    body["user_system_prompt"] = userDefaultString("userSystemPrompt").value_or("");
    body["images"] = request.images;
    body["user_id"] = signedInUserId();
    body["app_version"] = appVersionText();
    body["session_id"] = request.sessionId;
    // Here the extra fields are free JSON. The items of an array would be merged under their index
    // as key, so anything but an object is ignored.
    if (request.extraFields.is_object())
        mergeExtraFields(body, request.extraFields,
                         [](const std::string& key) { Logger::error("Key collision for '" + key + "'"); });
    if (isCurrentUserInternal())
        if (auto models = adminBypassModels(request.goal); !models.empty()) {
            Logger::debug("adding admin bypass models to request: " + quotedList(models));
            body["models"] = models;
        }
    // Done before the request is built, so on failure nothing is sent.
    auto serialized = serializedBody(body);
    // The message prints the body with invalid UTF-8 replaced. A strict dump would throw on the
    // very bytes that can make serialization fail.
    if (!serialized)
        return std::unexpected(
            LLMError::unknownError("unable to serialize jsonData with " +
                                   body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    auto http = baseRequest("POST", url);
    http.headers.emplace_back("Authorization", "Bearer " + target->token);
    addSessionHeaders(http);
    http.body = std::move(*serialized);
    return plannerReply(llm::net::performHttp(http), PlannerEndpoint::system2Planner);
}

// Repeats the whole attempt as long as the connection is lost and the budget allows. An attempt
// has two layers: the outer error stands for a lost connection, the one thing repeated, while any
// other outcome, good or bad, is a finished result and is returned at once.
ServerResult<PlanningOutput> KevoltaServer::callTestPlanner(const TestPlannerRequest& request) {
    // The internal-user check and the transfer block this thread.
    platform::MainActor::requireWorkerThread("callTestPlanner");
    for (;;) {
        // Each attempt resolves the target and builds the body anew, so a repeat carries a fresh
        // time stamp.
        auto attempt = callTestPlannerOnce(request);
        if (attempt)
            return std::move(*attempt);
        // The budget belongs to the client and not to this call, so earlier calls may have used it
        // up. Once it is spent, the last transport error is turned into the final reply. There is
        // no pause between attempts.
        if (!retryBudget_.tryTake())
            return testPlannerReply(std::unexpected(attempt.error()), rawValue(request.model));
    }
}

std::expected<ServerResult<PlanningOutput>, llm::net::TransportError>
KevoltaServer::callTestPlannerOnce(const TestPlannerRequest& request) const {
    const auto start = std::chrono::steady_clock::now();
    const TestEnvironment environment = testEnv();
    auto target = serverTarget();
    // Wrapped as a finished result, so that the loop in callTestPlanner does not repeat a call
    // that has no target.
    if (!target)
        return ServerResult<PlanningOutput>(std::unexpected(target.error()));
    Logger::debug("Current testEnv: " + std::string(rawValue(environment)) +
                  ", serverURL: " + llm::redacted(target->base));
    std::string url = target->base + "/" + request.path;
    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    for (const auto& message : request.messages)
        messages.push_back(flattenChatMessage(message));
    // As in callPlanner the order of assignment is the order sent. This body has no user_id and
    // gets no admin models.
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["goal"] = toString(request.goal);
    body["model"] = rawValue(request.model);
    body["module"] = toString(request.module);
    body["temperature"] = 0;
    body["thinking_budget"] = request.thinkingBudget;
    body["messages"] = std::move(messages);
    body["user_input"] = request.userInput;
    body["context"] = request.context;
    body["replan_info"] =
        request.replanInfo.is_object() ? request.replanInfo : nlohmann::ordered_json::object();
    body["allow_subtasks"] = request.allowSubtasks;
    body["use_two_level_planner"] = request.useTwoLevelPlanner;
    body["local_date_time"] = currentDateTimeISO8601();
    body["user_system_prompt"] = userDefaultString("userSystemPrompt").value_or("");
    body["agentType"] = rawValue(request.agentType);
    body["enable_knowledge_retrieval"] = request.enableKnowledgeRetrieval;
    body["write_to_firebase"] = !userDefaultBool("skipFirebaseWriteForLLM");
    body["use_verified_cache"] = userDefaultBool("useVerifiedForRAG");
    body["app_version"] = appVersionText();
    body["first_request"] = request.firstRequest;
    body["previous_session_id"] = request.previousSessionId;
    // An unset value means the same as "disabled".
    const std::string cache = userDefaultString("testPlannerCache").value_or("disabled");
    if (cache != "disabled") {
        Logger::debug("testPlannerCache: " + cache);
        // Asked only when a cache is configured, because finding out whether the user is internal
        // can block. For other users the address and the module stay as requested.
        if (isCurrentUserInternal()) {
            url = target->base + "/v1/test_planner";
            body["use_cache"] = cache;
            // Overwriting an existing member keeps its place in the order, whereas use_cache is
            // new and goes to the end.
            body["module"] = "regular";
            Logger::debug("run the test planner with model " + std::string(rawValue(request.model)) +
                          " and module regular");
        }
    }
    Logger::debug("url: " + llm::redacted(url));
    // Merged after the cache settings, so for an internal user an extra "use_cache" cannot
    // displace the configured one.
    mergeExtraFields(body, asJson(request.extraFields), [](const std::string&) {});
    // Has to follow the last change to the body, since the size to be kept within the limit
    // includes the extra fields.
    fitTestPlannerBody(body);
    std::cout << "callPlanner: preprocessing: "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s"
              << std::endl;
    auto http = baseRequest("POST", url);
    http.headers.emplace_back("Authorization", "Bearer " + target->token);
    addSessionHeaders(http);
    // The callback is optional, and the provider is derived from the model name. A missing or
    // empty key leaves the header out.
    if (context_.modelKey)
        if (auto key = context_.modelKey(providerForModel(rawValue(request.model))); key && !key->empty())
            http.headers.emplace_back("x-api-key", *key);
    http.body = serializedBody(body).value_or("");
    auto transfer = llm::net::performHttp(http);
    // The only way out with an outer error, and so the only case the caller repeats. Other
    // transport failures go to testPlannerReply below.
    if (!transfer && transfer.error().kind == llm::net::TransportErrorKind::lostConnection)
        return std::unexpected(transfer.error());
    // The clock was started on entry, so this figure includes the preprocessing time already
    // printed, unlike the one in callPlanner.
    if (transfer)
        std::cout << "callPlanner: "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s"
                  << std::endl;
    return testPlannerReply(transfer, rawValue(request.model));
}

} // namespace kv::app
