/*
 * Drives a conversation with a computer-use model step by step until something ends it. run()
 * seeds the conversation with the query and calls step(), which sends it and passes the reply to
 * handleReply(). That method carries out the tool calls and appends the assistant message and the
 * results, which the next step sends along. An Ending returned on the way stops the loop, and
 * finish() turns it into an outcome and, where one is due, a report. The conversation, tool state
 * and trajectory sit behind mutex_, which is released before chat messages are posted or the
 * request is sent.
 */
#include "app/agents/system2/AnthropicAgent.h"

#include "agent/Server/AnthropicConversation.h"
#include "app/services/Logger.h"

namespace kv::app {
namespace {

using agent::OutcomeType;
using nlohmann::json;

constexpr std::string_view tabSwitchedText = "You've switched to a different tab, cancelling";
constexpr std::string_view appSwitchedText = "You\u2019ve switched from browser to a different application. "
                                             "Disabling System 2 agent to ensure safety.";

// An empty error string counts as no error, so a reply with "error": "" goes on to its content.
bool isNonEmptyString(const json& value) {
    return value.is_string() && !value.get_ref<const std::string&>().empty();
}

} // namespace

// The base is initialised before parts_, so parts.actionManager is read before parts is moved
// from.
AnthropicAgent::AnthropicAgent(AnthropicAgentParts parts)
    : System2Agent(parts.actionManager, System2AgentOption::anthropic), parts_(std::move(parts)) {
    // After this parts_.reports is set, which sendRunReport() relies on. A caller's set is
    // borrowed and has to outlive the agent's use of it.
    if (!parts_.reports) {
        ownReports_ = std::make_unique<platform::BackgroundTasks>();
        parts_.reports = ownReports_.get();
    }
    partialState_ = freshPartialState();
}

AnthropicAgent::~AnthropicAgent() = default;

// Calls tabPage and touches nothing that mutex_ guards, so callers build the state first and take
// the lock just to store it. A page without an address is recorded with "".
PartialState AnthropicAgent::freshPartialState() const {
    PartialState state;
    state.frontmostApp = "KevoltaBrowser";
    state.browserURL = "";
    state.browserPageTitle = "";
    if (parts_.services.tabPage) {
        auto [url, title] = parts_.services.tabPage();
        state.browserURL = url.value_or("");
        state.browserPageTitle = title;
    }
    return state;
}

void AnthropicAgent::postMessage(const std::string& text) {
    if (parts_.chat.postMessage)
        parts_.chat.postMessage(text);
}

// Holds mutex_ for the whole tool action, so messages(), trajectory() and toolState() wait until
// it is over. The mutex is not recursive: code that already holds it must not call this.
AnthropicAgent::ToolResult AnthropicAgent::useTool(const json& input) {
    std::lock_guard lock(mutex_);
    return app::useTool(input, tools_, *parts_.computer, parts_.token);
}

std::vector<Transition> AnthropicAgent::trajectory() const {
    std::lock_guard lock(mutex_);
    return trajectory_;
}

json AnthropicAgent::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

AnthropicToolState AnthropicAgent::toolState() const {
    std::lock_guard lock(mutex_);
    return tools_;
}

agent::OutcomePtr AnthropicAgent::run(const std::string& query, const std::vector<Transition>& trajectory,
                                      const json& arguments) {
    setIsRunning(true);
    {
        std::lock_guard lock(mutex_);
        query_ = query;
        messages_ = json::array({{{"role", "user"}, {"content", query}}});
        trajectory_ = trajectory;
        // A missing or non-string actualQuery becomes "", which makes sendRunReport() report
        // query_ instead.
        auto actual = arguments.is_object() ? arguments.find("actualQuery") : arguments.end();
        actualQuery_ = actual != arguments.end() && actual->is_string() ? actual->get<std::string>() : "";
        // The collected states start anew with the run, while tools_.actionCounter and
        // lastActionCounter_ are both kept, so comparing them still works in a later run.
        tools_.states.clear();
    }
    Logger::debug("maximum image cache: 1");
    {
        auto state = freshPartialState();
        std::lock_guard lock(mutex_);
        partialState_ = std::move(state);
    }
    for (int number = 1; number <= maxSteps; ++number)
        if (auto ending = step(number))
            return finish(*ending);
    // The empty string is still a reported outcome: the report goes out with the status
    // "system2_Anthropic: " and nothing after it.
    return finish({OutcomeType::timeout, std::string()});
}

// An Ending without reportedOutcome sends neither the reports nor "Done!". The report is queued
// before the agent is marked as not running.
agent::OutcomePtr AnthropicAgent::finish(const Ending& ending) {
    if (ending.reportedOutcome)
        sendRunReport(*ending.reportedOutcome);
    if (ending.result != OutcomeType::failure || ending.reportedOutcome)
        Logger::debug("Finished job.");
    setIsRunning(false);
    return agent::OutcomeV2::make(ending.result);
}

AnthropicAgent::Ending AnthropicAgent::stopped() {
    postMessage("Stopped per user requested.");
    return {OutcomeType::canceled, std::string("user cancel")};
}

// Returns nothing when the run should go on. A check whose function is not set counts as passed,
// and the tab is checked first, so its ending wins when both checks would fail.
std::optional<AnthropicAgent::Ending> AnthropicAgent::step(int number) {
    const auto& services = parts_.services;
    if (services.tabIsSelected && !services.tabIsSelected()) {
        if (parts_.chat.addMonologueMessage)
            parts_.chat.addMonologueMessage(std::string(tabSwitchedText));
        return Ending{OutcomeType::failure, std::string("new tab cancel")};
    }
    if (services.browserIsFront && !services.browserIsFront()) {
        if (parts_.chat.addMonologueMessage)
            parts_.chat.addMonologueMessage(std::string(appSwitchedText));
        return Ending{OutcomeType::failure, std::string("outside browser")};
    }
    Logger::debug("step " + std::to_string(number) + ": ");
    {
        // The tree and address are read before locking, so readers of the run's state do not wait
        // for them.
        const std::string tree = parts_.computer->accessibilityTree();
        const auto url = parts_.computer->url();
        std::lock_guard lock(mutex_);
        tools_.curState["atree"] = tree;
        // Erasing the key keeps an earlier page's address from passing for the current one.
        if (url)
            tools_.curState["url"] = *url;
        else
            tools_.curState.erase("url");
    }
    // Reading the tree may take a while, so a Stop that came meanwhile is caught before a request
    // goes out.
    if (parts_.token.isCancelled())
        return stopped();
    // messages() hands over a copy, so the request can run without holding mutex_.
    const json conversation = messages();
    const std::string sessionId = parts_.chat.sessionId ? parts_.chat.sessionId() : "";
    auto reply = services.send(conversation, sessionId, parts_.token);
    if (!reply)
        return requestFailure(reply.error());
    bool endStep = false;
    if (auto ending = handleReply(*reply, endStep))
        return ending;
    return std::nullopt;
}

// A failure counts as a user's stop if the request was cancelled, the token is cancelled, or the
// last chat item is the user's Cancel. Otherwise the run fails without a report.
AnthropicAgent::Ending AnthropicAgent::requestFailure(const AnthropicRequestError& error) {
    Logger::error(error.description);
    if (error.kind == AnthropicRequestError::Kind::cancelled || parts_.token.isCancelled())
        return stopped();
    if (parts_.chat.lastItemIsUsersCancel && parts_.chat.lastItemIsUsersCancel())
        return stopped();
    postMessage("Anthropic agent encountered some issues and stops.");
    return {OutcomeType::failure, std::nullopt};
}

// The checks run in a fixed order and the first match decides. messages_ changes only after they
// have passed, so a reply dropped earlier makes the next step send the same conversation again.
std::optional<AnthropicAgent::Ending> AnthropicAgent::handleReply(const json& reply, bool& endStep) {
    // The sentence is searched in the whole serialised reply, so it is found at whatever depth it
    // sits. Invalid UTF-8 is replaced, since the default handling would throw.
    const std::string replyText = reply.dump(-1, ' ', false, json::error_handler_t::replace);
    const auto error = reply.find("error");
    if (error != reply.end() && isNonEmptyString(*error)) {
        postMessage(error->get<std::string>());
        return Ending{OutcomeType::failure, std::string("fail")};
    }
    if (replyText.find(safetySentence) != std::string::npos) {
        postMessage("Anthropic rejected the request with safety reasons");
        return Ending{OutcomeType::failure, std::string("anthropic safety")};
    }
    // When a text block comes first, the tool call is block 1. If its input holds an empty string,
    // such as "text": "", the reply is dropped but the step is used up.
    const auto content = reply.find("content");
    if (content != reply.end() && content->is_array() && content->size() >= 2 && (*content)[1].is_object()) {
        const auto input = (*content)[1].find("input");
        if (input != (*content)[1].end() && agent::hasEmptyStringValue(*input)) {
            Logger::debug("illegal response");
            endStep = true;
            return std::nullopt;
        }
    }
    if (error != reply.end() && error->is_object() && error->contains("message") &&
        (*error)["message"].is_string()) {
        postMessage("Agent abort with error: " + (*error)["message"].get<std::string>());
        return Ending{OutcomeType::failure, std::string("fail")};
    }
    // Unlike a cancelled token, this flag ends the run without a report, and it is looked at only
    // once a reply has arrived.
    if (userRequestedCancel_.load()) {
        postMessage("cancel signal from user received, stop action");
        return Ending{OutcomeType::canceled, std::nullopt};
    }
    if (content == reply.end() || !content->is_array()) {
        endStep = true;
        return std::nullopt;
    }
    {
        // The assistant message has to stand before the user message with the results of its
        // calls.
        std::lock_guard lock(mutex_);
        messages_.push_back({{"role", "assistant"}, {"content", *content}});
    }

    json toolResults = json::array();
    // Blocks are handled in order, so a later text replaces an earlier explanation. Malformed
    // blocks are skipped.
    for (const auto& block : *content) {
        if (!block.is_object() || !block.contains("type") || !block["type"].is_string())
            continue;
        const std::string& type = block["type"].get_ref<const std::string&>();
        if (type == "text" && block.contains("text") && block["text"].is_string()) {
            {
                std::lock_guard lock(mutex_);
                tools_.explanation = block["text"].get<std::string>();
            }
            postMessage(block["text"].get<std::string>());
        } else if (type == "tool_use" && block.contains("input") && block["input"].is_object() &&
                   block.contains("id") && block["id"].is_string()) {
            Logger::debug("tool use response!");
            const ToolResult result = useTool(block["input"]);
            {
                // Each call overwrites outcome_, so the last call before a step is recorded
                // decides its outcome.
                std::lock_guard lock(mutex_);
                outcome_ = result.error ? "fail" : "success";
            }
            toolResults.push_back(makeToolResultBlock(result, block["id"].get<std::string>()));
        }
    }
    // Checked before the empty case, so a Stop during the reply ends as canceled and not as a
    // natural stop.
    if (parts_.token.isCancelled())
        return stopped();
    if (toolResults.empty()) {
        Logger::debug("toolResultContent is empty. Stop execution.");
        std::lock_guard lock(mutex_);
        trajectory_.push_back(Transition{partialState_, "stop()", "natural stop", tools_.explanation});
        return Ending{OutcomeType::success, std::string("natural stop")};
    }
    bool record = false;
    {
        std::lock_guard lock(mutex_);
        // A step is recorded only if the counter rose. Otherwise explanation and code stay and
        // carry over to the next reply.
        record = lastActionCounter_ < tools_.actionCounter;
        if (record) {
            const std::string explanation = tools_.explanation.empty()
                                                ? "empty explanation from Anthropic Computer Use"
                                                : tools_.explanation;
            // partialState_ was taken when the previous step was recorded, or at the start of the
            // run, so the step pairs an action with the page before it.
            trajectory_.push_back(
                Transition{partialState_, tools_.code, outcome_, "explanation: \"" + explanation + "\""});
            lastActionCounter_ = tools_.actionCounter;
            tools_.code.clear();
            tools_.pendingCode.clear();
            tools_.explanation.clear();
        }
    }
    if (record) {
        auto state = freshPartialState();
        std::lock_guard lock(mutex_);
        partialState_ = std::move(state);
        outcome_.clear();
    }
    // One user message answers the calls of this reply, which keeps the user and assistant roles
    // alternating.
    std::lock_guard lock(mutex_);
    messages_.push_back({{"content", std::move(toolResults)}, {"role", "user"}});
    return std::nullopt;
}

// Gathers the data under the lock on the run's thread. The task then works on its own copies and
// reads no member of the agent, so a later run cannot alter this report.
void AnthropicAgent::sendRunReport(const std::string& outcome) {
    const std::string sessionId = parts_.chat.sessionId ? parts_.chat.sessionId() : "";
    nlohmann::ordered_json runComplete;
    nlohmann::ordered_json event;
    std::string conversationText;
    {
        std::lock_guard lock(mutex_);
        runComplete["doc_id"] = sessionId;
        runComplete["run_status"] = "system2_Anthropic: " + outcome;
        runComplete["end_state"] = {{"state", "system2_Anthropic"},
                                    {"actionHistory", tools_.actionHistoryInFirebase}};
        nlohmann::ordered_json states = nlohmann::ordered_json::object();
        for (const auto& [key, record] : tools_.states)
            states[key] = record;
        event["session_id"] = sessionId;
        event["user_id"] = parts_.services.userId ? parts_.services.userId() : "";
        event["system2_data"] = {{"query", actualQuery_.empty() ? query_ : actualQuery_},
                                 {"trajectory", transitionsToJSONObject(trajectory_)},
                                 {"states", std::move(states)},
                                 {"outcome", outcome}};
        conversationText = messages_.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    auto services = parts_.services;
    auto chat = parts_.chat;
    parts_.reports->start("anthropic run report",
                          [services, chat, runComplete = std::move(runComplete), event = std::move(event),
                           conversationText, sessionId](const platform::CancellationToken&) {
                              if (services.postReport) {
                                  services.postReport("run_complete", runComplete);
                                  services.postReport("system2_event", event);
                              }
                              if (chat.postDoneItem)
                                  chat.postDoneItem("Done!", conversationText, sessionId);
                          });
}

} // namespace kv::app
