#include "app/agents/system2/AnthropicTabComputer.h"

#include "app/agents/orvane/System2ResultItem.h"
#include "app/control/controllers/OsController.h"
#include "app/conversation/ActionManager.h"
#include "app/conversation/ConversationTab.h"
#include "app/services/server/KevoltaServer.h"

#include <unistd.h>

namespace kv::app {

AnthropicTabComputer::AnthropicTabComputer(std::shared_ptr<ActionManager> actionManager,
                                           std::shared_ptr<OsController> osController)
    : actionManager_(std::move(actionManager)), osController_(std::move(osController)) {}

std::optional<platform::Image> AnthropicTabComputer::screenshot() {
    auto tab = actionManager_ ? actionManager_->browserTab() : nullptr;
    return tab ? tab->screenshot() : std::nullopt;
}

std::string AnthropicTabComputer::accessibilityTree() {
    auto tab = actionManager_ ? actionManager_->browserTab() : nullptr;
    return tab ? tab->accessibilityTreeAndURL().tree : std::string();
}

std::optional<std::string> AnthropicTabComputer::url() {
    auto tab = actionManager_ ? actionManager_->browserTab() : nullptr;
    return tab ? tab->pageURL() : std::nullopt;
}

std::optional<platform::Rect> AnthropicTabComputer::webViewFrame() {
    return osController_ ? osController_->webViewFrame() : std::nullopt;
}

std::string AnthropicTabComputer::moveMouse(platform::Point screenPoint) {
    if (!osController_)
        return "Cannot get the frame of web content.";
    return osController_->moveMouse(screenPoint.x, screenPoint.y);
}

bool AnthropicTabComputer::leftClick() {
    return osController_ && osController_->clickAtPointer()->result() == agent::OutcomeType::success;
}

std::string AnthropicTabComputer::type(const std::string& text) {
    if (!osController_)
        return std::string(agent::toString(agent::OutcomeType::failure));
    return std::string(agent::toString(osController_->type(agent::Value(text))->result()));
}

std::string AnthropicTabComputer::tapKey(const std::string& name) {
    if (!osController_)
        return "Cannot find keycode for " + name;
    return osController_->tapKey(name);
}

void AnthropicTabComputer::showImage(const platform::Image& image) {
    if (actionManager_)
        actionManager_->addImageMessage(image);
}

bool browserIsFrontApplication(platform::Workspace& workspace) {
    const auto front = workspace.frontmostApplication();
    return !front || front->pid == 0 || front->pid == getpid();
}

AnthropicAgentServices anthropicProgramServices(const KevoltaServer& server,
                                                std::shared_ptr<platform::Workspace> workspace,
                                                std::shared_ptr<ActionManager> actionManager,
                                                std::function<bool()> tabIsSelected) {
    AnthropicAgentServices services;
    services.tabIsSelected = std::move(tabIsSelected);
    services.browserIsFront = [workspace] { return !workspace || browserIsFrontApplication(*workspace); };
    services.tabPage = [actionManager]() -> std::pair<std::optional<std::string>, std::string> {
        auto tab = actionManager ? actionManager->browserTab() : nullptr;
        if (!tab)
            return {std::nullopt, ""};
        return {tab->pageURL(), tab->pageTitle()};
    };
    const KevoltaServer* client = &server;
    services.send = [client](const nlohmann::json& conversation, const std::string& sessionId,
                             const platform::CancellationToken& token) {
        return sendRequest(*client, conversation, sessionId, token);
    };
    services.postReport = [client](std::string_view path, const nlohmann::ordered_json& body) {
        (void)client->updateCloudFunctions(std::nullopt, path, body);
    };
    services.userId = [client] {
        const auto& who = client->context().signedInUser;
        auto user = who ? who() : std::nullopt;
        return user ? user->id : std::string();
    };
    return services;
}

AnthropicAgentChat anthropicProgramChat(std::shared_ptr<ActionManager> actionManager,
                                        const KevoltaServer* server) {
    AnthropicAgentChat chat;
    auto post = [actionManager](const std::string& text) {
        auto item = DebugOutputItem::fresh();
        item.message = text;
        item.owner = DebugOutputItemOwner::agent;
        item.type = DebugOutputItemType::regular();
        actionManager->appendChatItem(std::move(item));
    };
    chat.postMessage = post;
    chat.addMonologueMessage = [actionManager](const std::string& text) {
        ActionManager::MonologueMessage message;
        message.text = text;
        message.owner = DebugOutputItemOwner::agent;
        message.type = DebugOutputItemType::regular();
        actionManager->addMonologueMessage(std::move(message));
    };
    chat.lastItemIsUsersCancel = [actionManager] {
        const auto items = actionManager->debugOutputSnapshot();
        if (!items || items->empty())
            return false;
        const auto& last = items->back();
        return last && last->owner == DebugOutputItemOwner::user &&
               last->message.find("Cancel") != std::string::npos;
    };
    if (server) {
        chat.postDoneItem = [actionManager, server](const std::string& message,
                                                    const std::string& conversation,
                                                    const std::string& sessionId) {
            System2ResultItemParts parts;
            parts.actionManager = actionManager;
            parts.postEvent = [server](const std::string& session, const std::string& data,
                                       const std::optional<std::string>& feedback) {
                server->postHumanFeedback(session, data, feedback);
            };
            parts.askFollowUpQuestions = [weak = std::weak_ptr<ActionManager>(actionManager)] {
                if (auto manager = weak.lock())
                    manager->fetchRecommendations("Follow up questions:", true);
            };
            showRunResultItem(parts, message, conversation, sessionId);
        };
    } else {
        chat.postDoneItem = [post](const std::string& message, const std::string&, const std::string&) {
            post(message);
        };
    }
    chat.sessionId = [actionManager] { return actionManager->currentSessionId(); };
    return chat;
}

} // namespace kv::app
