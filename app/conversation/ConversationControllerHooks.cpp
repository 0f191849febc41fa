#include "app/conversation/ConversationControllerHooks.h"

namespace kv::app {

ConversationHooks controllerHooks(const std::shared_ptr<ActionManager>& conversation) {
    std::weak_ptr<ActionManager> weak = conversation;
    ConversationHooks hooks;
    hooks.askLanguageModel = [weak](const std::string& prompt) -> std::expected<std::string, std::string> {
        const auto held = weak.lock();
        if (!held)
            return std::unexpected("no conversation");
        return held->askModelQuietly(llmGoal::controller_set_slider, prompt);
    };
    hooks.noteBackgroundDifference = [weak](const std::string& kind) {
        if (const auto held = weak.lock())
            held->countBackgroundDifference(kind);
    };
    return hooks;
}

} // namespace kv::app
