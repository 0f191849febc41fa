#pragma once
// What a tab's conversation uses from outside: the main-thread scheduler, the clock, the notification
// channel for external replies, the back-end client, the language service's streamed chat and the
// image encoders. The program fills it once; tests give fakes and the loopback stub.

#include "app/conversation/PublishScheduler.h"
#include "app/services/ChatItemStore.h"
#include "app/services/dbus/NotificationChannel.h"
#include "app/services/server/LLMError.h"
#include "app/services/server/llmGoal.h"
#include "llm/openai/ChatTypes.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"
#include "platform/core/Image.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kv::app {

class KevoltaServer;
class LanguageServer;

// Where a streamed reply is shown while it arrives.
enum class ChatDisplay { none, newItem, lastActiveMonologue };

// The language service's chat: posts the messages with the model and its key, shows the reply in the
// conversation while it arrives (per display) and returns it whole.
using LanguageChat = std::function<ServerResult<std::string>(
    llmGoal goal, const std::vector<llm::openai::ChatMessage>& messages, ChatItemStore& conversation,
    const std::string& model, const std::string& apiKey, ChatDisplay display,
    const platform::CancellationToken& cancellation)>;

// The language-service client's streamed chat (chatStreamViaCF) as a LanguageChat; the client must
// outlive the conversations that use it.
LanguageChat languageServiceChat(const LanguageServer& client);

struct ConversationServices {
    // None: the GLib main loop.
    std::shared_ptr<PublishScheduler> scheduler;
    // None: the system clock.
    platform::Clock* clock = nullptr;
    // None: external replies are dropped.
    std::shared_ptr<NotificationChannel> replies;
    // None: back-end requests are skipped (logged).
    KevoltaServer* server = nullptr;
    LanguageChat languageChat;
    // How long askLanguageModel waits for the model.
    std::chrono::milliseconds askTimeout{std::chrono::seconds(120)};
    // The variables in scope of the shared agent's current script action, when every value is text.
    std::function<std::optional<std::map<std::string, std::string>>()> scriptVariables;

    // None: the application's image operations (app/services/images). JPEG data for the megabytes
    // (data still larger than the limit is not used).
    std::function<std::optional<std::vector<std::uint8_t>>(const platform::Image&, double megabytes)>
        compressImage;
    // Encoded image data as base-64 JPEG at the factor.
    std::function<std::optional<std::string>(std::span<const std::uint8_t>, double factor)> convertToJPEG;

    // The same services with every empty member given its default.
    ConversationServices completed() const;
    platform::Clock& clockRef() const { return clock ? *clock : platform::systemClock(); }
};

} // namespace kv::app
