/*
 * Adapts the language-service client to the LanguageChat callable and fills in missing
 * conversation services. The callable turns a ChatDisplay into the client's two display flags.
 * completed leaves its source alone and sets defaults only on a copy.
 */
#include "app/conversation/ConversationServices.h"

#include "app/services/LanguageServer.h"
#include "app/services/images/ImageCompression.h"

namespace kv::app {

LanguageChat languageServiceChat(const LanguageServer& client) {
    return [&client](llmGoal goal, const std::vector<llm::openai::ChatMessage>& messages,
                     ChatItemStore& conversation, const std::string& model, const std::string& apiKey,
                     ChatDisplay display, const platform::CancellationToken& cancellation) {
        // none gives {false, false}, newItem {true, false} and lastActiveMonologue {true, true}.
        StreamDisplay shown{display != ChatDisplay::none, display == ChatDisplay::lastActiveMonologue};
        return client.chatStreamViaCF(goal, messages, conversation, model, apiKey, 0, shown, cancellation);
    };
}

ConversationServices ConversationServices::completed() const {
    ConversationServices out = *this;
    if (!out.scheduler)
        out.scheduler = mainLoopScheduler();
    if (!out.compressImage)
        out.compressImage = [](const platform::Image& image, double megabytes) {
            // The app:: is needed: a bare compressImage would name the member being set.
            return app::compressImage(image, megabytes);
        };
    if (!out.convertToJPEG)
        out.convertToJPEG = [](std::span<const std::uint8_t> data, double factor) {
            return app::convertToJPEG(data, factor);
        };
    // A null clock stays null, since clockRef falls back to the system clock.
    return out;
}

} // namespace kv::app
