#include "app/shell/ShellNewPageActions.h"

#include "app/shell/ShellConversation.h"
#include "platform/core/MainActor.h"

namespace kv::app {

NewPageActions shellNewPageActions() {
    NewPageActions actions;
    actions.sendMessage = [](const BrowserTabPtr& tab, const std::string& text) {
        if (tab)
            tab->sendMessage(text);
    };
    actions.clearChat = [](const BrowserTabPtr& tab) {
        if (!tab)
            return;
        if (auto manager = ShellConversation::conversationOf(*tab))
            manager->clearChat();
    };
    actions.fetchRecommendations = [](const BrowserTabPtr& tab,
                                      std::function<void(std::optional<std::string>)> done) {
        auto manager = tab ? ShellConversation::conversationOf(*tab) : nullptr;
        if (!manager) {
            done(std::nullopt);
            return;
        }
        // The conversation's own worker is joined before the conversation goes, so the job may
        // use it without holding it (holding it there could make the worker join itself).
        ActionManager* conversation = manager.get();
        conversation->runInBackground([conversation, done = std::move(done)]() mutable {
            std::optional<std::string> text;
            if (auto item = conversation->fetchRecommendations("", true);
                item && item->type.kind == DebugOutputItemKind::recommendation)
                text = item->type.text;
            platform::MainActor::post([done = std::move(done), text = std::move(text)] { done(text); });
        });
    };
    return actions;
}

} // namespace kv::app
