// The conversation's questions to the language model and the back end: the blocking model question
// of script code, paraphrased step pictures, recommendations, knowledge feedback, and the closing
// report of an external command's run.

#include "app/conversation/ActionManager.h"

#include "agent/Utilities/RunTimer.h"
#include "app/conversation/ConversationTab.h"
#include "app/conversation/PersonaPrompt.h"
#include "app/conversation/SDKCommunicator.h"
#include "app/conversation/TextSensor.h"
#include "app/services/Logger.h"
#include "app/services/server/KevoltaServer.h"
#include "platform/core/MainActor.h"

#include <future>
#include <iostream>

namespace kv::app {

namespace {

constexpr const char* askModel = "gemini/gemini-2.0-flash-exp";
constexpr const char* paraphraseModel = "gpt-4o-mini";
constexpr const char* googleKeySecret = "app.languageService.googleKey";
constexpr const char* openaiKeySecret = "app.languageService.openaiKey";
// The service sends this sentence as ordinary reply text, so a successful call may still carry a
// failure. It is compared with the whole reply: a longer answer that merely begins with these
// words counts as a normal answer.
constexpr std::string_view genericServiceError = "Error: An unexpected error occurred.";

// A missing server and a missing secret both give an empty string, so the request still goes out
// with its key field filled by text.
std::string secretOrEmpty(const KevoltaServer* server, const char* account) {
    if (!server)
        return "";
    return server->context().configuration.secret(account).value_or("");
}

// The context holds a callback that may be unset, so it is tested before it is called. A result
// therefore also proves that the server pointer is not null, which sendKnowledgeFeedback relies
// on.
std::optional<UserIdentity> signedInUser(const KevoltaServer* server) {
    if (!server || !server->context().signedInUser)
        return std::nullopt;
    return server->context().signedInUser();
}

std::shared_ptr<ActionManager> parentConversationOf(const std::shared_ptr<ConversationTab>& tab) {
    if (!tab)
        return nullptr;
    auto parent = tab->parent();
    return parent ? parent->actionManager() : nullptr;
}

} // namespace

// Jobs share one queue with the model questions of blockingChat. The queue's cancellation token is
// dropped here, so a job posted this way is not told of a cancellation and has to end by itself.
void ActionManager::runInBackground(std::function<void()> job) {
    requests_->post([job = std::move(job)](const platform::CancellationToken&) { job(); });
}

// Waits for the whole queue, so model questions still running there, even ones whose caller has
// already timed out, are waited for as well.
void ActionManager::waitForBackgroundWork() {
    requests_->waitIdle();
}

// Failures take two forms: a call that did not succeed puts its error text in the messages and
// sets no return value, while the service's generic error sentence becomes the return value
// "replanning..." with no message. Other text is a success and is returned unchanged.
std::shared_ptr<agent::OutcomeV2>
ActionManager::askLanguageModel(const std::string& prompt, const std::optional<std::string>& systemPrompt) {
    auto outcome = agent::OutcomeV2::make(agent::OutcomeType::unknown);
    auto result =
        blockingChat(llmGoal::controller_ask,
                     {llm::openai::ChatMessage::system(
                          systemPrompt ? *systemPrompt : personaText(services_.clockRef().wallNow())),
                      llm::openai::ChatMessage::user(prompt)},
                     ChatDisplay::newItem);
    if (!result) {
        outcome->setResult(agent::OutcomeType::failure);
        outcome->appendMessage(result.error());
        return outcome;
    }
    if (*result == genericServiceError) {
        Logger::error("LanguageService error");
        outcome->update(agent::OutcomeType::failure, agent::Value("replanning..."), "");
    } else {
        outcome->update(agent::OutcomeType::success, agent::Value(*result), "");
    }
    return outcome;
}

// Sends the prompt as a lone user message, without the persona, and hands back the raw reply. The
// generic error sentence is not singled out here as it is in askLanguageModel, so a caller sees it
// as a normal value.
std::expected<std::string, std::string> ActionManager::askModelQuietly(llmGoal goal,
                                                                       const std::string& prompt) {
    return blockingChat(goal, {llm::openai::ChatMessage::user(prompt)}, ChatDisplay::none);
}

// Turns the queued chat call into a blocking one: the job fulfils a promise and the caller waits
// on its future. Errors of both kinds, refused calls and failed replies, come back as plain text.
std::expected<std::string, std::string>
ActionManager::blockingChat(llmGoal goal, std::vector<llm::openai::ChatMessage> messages,
                            ChatDisplay display) {
    // The wait below can last as long as askTimeout, and the main thread would stand still for
    // that time. The test comes first, so a refused question never reaches the service.
    if (platform::MainActor::isMainThread())
        return std::unexpected("askLanguageModel must not be called on the main thread");
    if (!services_.languageChat)
        return std::unexpected("no language service");
    // The promise is shared because the job can outlive this call: after a timeout the job still
    // stores its reply, and that store needs a live object although nobody reads it any more.
    auto reply = std::make_shared<std::promise<ServerResult<std::string>>>();
    auto answer = reply->get_future();
    platform::CancellationSource cancel;
    // The key is read before posting and copied into the job, and only the reply is logged there,
    // never the key.
    const std::string key = secretOrEmpty(services_.server, googleKeySecret);
    requests_->post(
        [this, reply, goal, messages = std::move(messages), key,
         display](const platform::CancellationToken& token) {
            Logger::debug("Starting to ask LLM");
            auto result = services_.languageChat(goal, messages, *this, askModel, key, display, token);
            Logger::debug("LLM output: " + (result ? *result : result.error().description()));
            reply->set_value(std::move(result));
        },
        cancel.token());

    // The time runs from the posting, so waiting behind other jobs in the queue counts too. On
    // expiry the token is cancelled but the job is not awaited; it ends when the chat function
    // heeds the token or finishes.
    if (answer.wait_for(services_.askTimeout) != std::future_status::ready) {
        cancel.cancel();
        Logger::error("LLM call timed out");
        return std::unexpected("timeout");
    }
    Logger::debug("Finished LLM call.");
    auto result = answer.get();
    if (!result)
        return std::unexpected(result.error().description());
    return *result;
}

// Settles the target monologue first, then the text, then appends one step with its optional
// picture. With paraphrase set, the caller is held until the back end has answered, because the
// request is made right here and not in the background.
void ActionManager::addActionToMonologue(const std::string& action,
                                         std::optional<std::vector<std::uint8_t>> imageData, bool paraphrase,
                                         std::optional<std::string> monologueID) {
    // The target: the given monologue here, else the parent tab's monologue this sub-tab repeats into,
    // else this conversation's last active monologue.
    std::shared_ptr<ActionManager> target = shared_from_this();
    std::optional<std::string> targetID = monologueID;
    // An explicit ID wins over the link to the parent tab. If the link is set but the parent
    // conversation is gone, the step is dropped rather than put into this conversation, where the
    // parent's ID would have no meaning.
    if (!targetID)
        if (auto parentID = monologueIDInParentTab()) {
            target = parentConversationOf(browserTab());
            if (!target) {
                Logger::error("Trying to append to parent monologue but parent is nil.");
                return;
            }
            targetID = parentID;
        }
    if (!targetID)
        targetID = lastActiveMonologueID();
    if (!targetID) {
        Logger::warn("No monologue ID given and could not find last active monologue.");
        return;
    }

    std::string actionText = action;
    if (paraphrase) {
        agent::RunTimer timer("refreshMonologueDisplay");
        // The text starts out empty and is filled only from a usable reply. Without a server, or
        // after an error or an odd reply, the step is still added, with its picture and an empty
        // text.
        actionText.clear();
        if (services_.server) {
            const auto user = signedInUser(services_.server);
            nlohmann::ordered_json body = {
                {"goal", toString(llmGoal::rephrase_plan)},
                {"user_id", user ? user->id : ""},
                {"app_version", services_.server->context().appVersion.value_or("0")},
                {"model", paraphraseModel},
                {"model_api_key", secretOrEmpty(services_.server, openaiKeySecret)},
                {"stream", false},
                {"messages",
                 {{{"role", "user"},
                   {"content",
                    "paraphrase this action, be simple concise, straightforward, and easy to understand. "
                    "Action: " +
                        action}}}}};
            auto reply =
                services_.server->getChatResponseAsJson(std::nullopt, "language_service_3", std::move(body));
            if (!reply)
                Logger::error(reply.error().description());
            else {
                const auto& json = *reply;
                // Each level is tested for presence and type before it is entered, since the
                // reply's shape is not guaranteed. A reply {"choices": [{"message": {"content":
                // "Open the menu"}}]} yields "Open the menu"; an empty choices array leaves the
                // text empty.
                auto choices = json.find("choices");
                if (choices != json.end() && choices->is_array() && !choices->empty() &&
                    (*choices)[0].is_object()) {
                    auto message = (*choices)[0].find("message");
                    if (message != (*choices)[0].end() && message->is_object()) {
                        auto content = message->find("content");
                        if (content != message->end() && content->is_string())
                            actionText = content->get<std::string>();
                    }
                }
            }
        }
        timer.printElapsed();
    }
    target->updateItem(*targetID, [step = SimplePageSnapshot{std::move(actionText), std::move(imageData)}](
                                      DebugOutputItem& item) { item.monologueDisplay.push_back(step); });
}

// Gathers what the request needs from the tab in one go, so that later work can run without
// touching the tab. Without a tab, or when the page is not wanted, the fields keep their defaults;
// an empty title is left unset.
ActionManager::RecommendationPage ActionManager::recommendationPage(bool includePage) const {
    RecommendationPage page;
    const auto tab = browserTab();
    if (!tab || !includePage)
        return page;
    page.url = tab->pageURL();
    if (auto title = tab->pageTitle(); !title.empty())
        page.title = std::move(title);
    page.history = tab->chatHistoryText();
    return page;
}

// Asks the back end and builds the item but does not add it to the chat. It reads the page from
// its argument and not from the tab, which lets ensureRecommendations call it from a background
// job.
std::optional<DebugOutputItem> ActionManager::recommendationItem(const std::string& message,
                                                                 const RecommendationPage& page) {
    if (!services_.server)
        return std::nullopt;
    auto reply = services_.server->getRecommendation(page.url, page.title, page.history);
    if (!reply) {
        std::cout << reply.error().description() << std::endl;
        return std::nullopt;
    }
    DebugOutputItem item = DebugOutputItem::fresh();
    item.message = message;
    item.owner = DebugOutputItemOwner::agent;
    item.type = DebugOutputItemType::recommendation(std::move(*reply));
    return item;
}

std::optional<DebugOutputItem> ActionManager::fetchRecommendations(const std::string& message,
                                                                   bool includePage) {
    if (!services_.server)
        return std::nullopt;
    auto item = recommendationItem(message, recommendationPage(includePage));
    // The agent's state is looked at after the request, because it may have started while the
    // reply was on its way. The item is returned to the caller even when it is not shown.
    if (const auto tab = browserTab(); item && tab && !tab->agentIsRunning())
        appendChatItem(*item);
    return item;
}

void ActionManager::ensureRecommendations() {
    for (const auto& item : *debugOutputSnapshot())
        if (item->type.kind == DebugOutputItemKind::recommendation)
            return;
    if (!services_.server)
        return;
    // The tab is read here: a background job that waited for the main thread would hold up the
    // conversation's end there (it waits for its jobs), and neither would go on.
    const auto tab = browserTab();
    if (!tab || tab->agentIsRunning())
        return;
    runInBackground([this, page = recommendationPage(true)] {
        if (auto item = recommendationItem("", page))
            appendChatItem(*item);
    });
}

// Fields of the state that are absent or have another type become empty strings, so the body has
// the same eight keys for whatever state comes in.
nlohmann::ordered_json ActionManager::knowledgeFeedbackBody(const std::string& feedback,
                                                            const FeedbackInfo& info) {
    auto textOf = [&](const char* key) -> std::string {
        auto it = info.state.find(key);
        return it != info.state.end() && it->is_string() ? it->get<std::string>() : "";
    };
    nlohmann::ordered_json pivotal = "";
    if (auto it = info.state.find("pivotal_elements"); it != info.state.end() && it->is_array()) {
        // The list is taken whole or not at all: ["b1", "b2"] is passed on, while [1, "x"] gives
        // an empty string because one element is not text. An empty array passes the test and
        // stays an array.
        bool allText = true;
        for (const auto& element : *it)
            allText = allText && element.is_string();
        if (allText)
            pivotal = *it;
    }
    return {{"session_id", info.sessionId}, {"query", info.query},
            {"agent_type", info.agentType}, {"page_title", textOf("page_title")},
            {"url", textOf("url")},         {"pivotal_elements", pivotal},
            {"action", info.action},        {"user_knowledge", feedback}};
}

void ActionManager::sendKnowledgeFeedback(const std::string& feedback, const FeedbackInfo& info) {
    // The body is built before posting because feedback and info are references that may no longer
    // be valid when the job runs. Without a signed-in user the job drops the feedback silently.
    auto body = knowledgeFeedbackBody(feedback, info);
    runInBackground([this, body = std::move(body)] {
        const auto user = signedInUser(services_.server);
        if (!user)
            return;
        if (auto sent = services_.server->addUserKnowledge(body, user->id); !sent)
            Logger::error("knowledge feedback failed: " + sent.error().description);
    });
}

// Reports in two stages: the screenshot and a status at once, then the page tree and the
// completion later. The job and the callbacks hold the tab by shared pointer, so it lives until
// the last one has run; the clock is held by plain pointer and must outlive them.
void sendFinalImage(const std::shared_ptr<ConversationTab>& tab, nlohmann::ordered_json info) {
    auto conversation = tab ? tab->actionManager() : nullptr;
    if (!conversation)
        return;
    const ConversationServices& services = conversation->services();
    const ReplyRoute route{services.replies, tab->commandingPeer()};
    if (auto shot = tab->screenshot()) {
        sendExternalResponse(route, "", "message", shot, nlohmann::ordered_json::object(),
                             services.clockRef());
        std::cout << "Sent final image" << std::endl;
        if (auto communicator = tab->sdkCommunicator())
            communicator->reportStatus("transition", shot, {{"response", "complete"}});
        if (auto communicator = tab->sdkCommunicator())
            communicator->reportStatus("message", shot, {{"response", "complete"}});
    }
    // The tree is read off the main thread; the rest of the report continues on the main thread after
    // a pause, without holding it.
    conversation->runInBackground([tab, route, info = std::move(info), scheduler = services.scheduler,
                                   clock = &services.clockRef()]() mutable {
        const auto reading = TextSensor(tab).getATreeAndMapping();
        // Writing by key into a JSON array or text would throw, so details that are not an object
        // are replaced by an empty one before the two fields are added.
        if (!info.is_object())
            info = nlohmann::ordered_json::object();
        info["final_url"] = reading.url;
        info["final_a11y_tree"] = reading.tree;
        scheduler->post([tab, route, info = std::move(info), scheduler, clock]() mutable {
            // Returning false ends the repetition after its first run, which turns the 500 ms
            // period into a single delay.
            scheduler->repeat(std::chrono::milliseconds(500), [tab, route, info, clock] {
                sendExternalResponse(route, "complete", "complete", std::nullopt, info, *clock);
                if (auto communicator = tab->sdkCommunicator()) {
                    communicator->reportTotalTime();
                    // The most recent pending request is answered, and it is removed before the
                    // sending so that it cannot be answered a second time. Older ones stay in the
                    // list.
                    if (!communicator->pendingRequests.empty()) {
                        std::string requestId = communicator->pendingRequests.back();
                        communicator->pendingRequests.pop_back();
                        communicator->sendTabCompletion(std::move(requestId), std::nullopt,
                                                        nlohmann::ordered_json::object());
                    }
                }
                return false;
            });
        });
    });
}

} // namespace kv::app
