// The streamed chat of the language service: the reply's bytes become chat updates of at least 60
// bytes each while they arrive.

#include "app/services/LanguageServer.h"

#include "app/services/ChatUpdateChannel.h"
#include "app/services/FlattenChatMessage.h"
#include "app/services/Logger.h"
#include "app/services/RunTimer.h"
#include "app/services/StreamChunker.h"
#include "app/services/server/ErrorReplyText.h"
#include "llm/Redaction.h"
#include "llm/net/HttpClient.h"
#include "llm/net/ReplyBounds.h"
#include "platform/core/MainActor.h"

namespace kv::app {

using llm::net::TransportErrorKind;

namespace {

constexpr std::string_view unknownErrorText = "an unkown error happened";
// The most of a refusal's body that is read: its words are at its start.
constexpr std::size_t maxRefusalBytes = 16 * 1024;
// The most of a server's words that an error carries to the chat.
constexpr std::size_t maxRefusalTextBytes = 400;

DebugOutputItem streamingItem(std::string message, bool isStreaming) {
    DebugOutputItem item;
    item.id = newDebugOutputItemID();
    item.message = std::move(message);
    item.owner = DebugOutputItemOwner::agent;
    item.type = DebugOutputItemType{DebugOutputItemKind::regular, std::nullopt, std::nullopt};
    item.allowMerge = false;
    item.monologueTitle = "Working monologue";
    item.query = "";
    item.active = true;
    item.hidden = false;
    item.isStreaming = isStreaming;
    item.isAsyncSubtask = false;
    return item;
}

// The error of a reply whose status is not 200: 429 is the token limit, a 400 says what the server
// said, and any other status is named with the server's words (the back end's own words of why the
// user's model could not be asked among them).
LLMError refusalError(long status, std::string_view body, std::size_t maxDepth) {
    if (status == 429)
        return LLMError::tokenLimit();
    const auto words = errorReplyText(body, maxRefusalTextBytes, maxDepth);
    if (status == 400 && words)
        return LLMError::badRequestError(*words);
    std::string text = "HTTP Status: " + std::to_string(status);
    if (words)
        text += ": " + *words;
    Logger::error(text);
    return LLMError::unknownError(std::move(text));
}

} // namespace

struct LanguageServer::StreamAttempt {
    ServerResult<std::string> result;
    std::optional<std::string> lostConnection; // the description, when the connection was lost
};

// One attempt: its chat targets, its chunker and its accumulated text.
class LanguageServer::ChatStream {
public:
    ChatStream(ChatItemStore& store, ChatUpdateChannel& channel, StreamDisplay display)
        : store_(store), channel_(channel), display_(display),
          chunker_([this](std::string_view chunk) { deliver(chunk); }) {}

    // Called once the status is known to be 200.
    void setUp() {
        if (display_.showInChat) {
            if (display_.intoLastMonologue) {
                monologueTarget_ =
                    platform::MainActor::run([this] { return store_.lastActiveMonologueID(); });
                if (monologueTarget_)
                    channel_.update(*monologueTarget_,
                                    [](DebugOutputItem& item) { item.monologue.emplace_back(); });
            } else {
                DebugOutputItem item = streamingItem("", true);
                messageTarget_ = item.id;
                channel_.append(std::move(item));
            }
        }
        const std::optional<std::string>& target = monologueTarget_ ? monologueTarget_ : messageTarget_;
        Logger::debug("chat debugoutput itemid: " + target.value_or("nil"));
    }

    void feed(std::string_view bytes) { chunker_.feed(bytes); }

    std::string finish() {
        const std::string rest = chunker_.finish();
        if (!rest.empty())
            deliver(rest);
        return std::move(text_);
    }

private:
    void deliver(std::string_view chunk) {
        text_.append(chunk);
        if (monologueTarget_)
            channel_.update(*monologueTarget_, [text = text_](DebugOutputItem& item) {
                if (item.monologue.empty())
                    item.monologue.push_back(text);
                else
                    item.monologue.back() = text;
            });
        if (messageTarget_)
            channel_.update(*messageTarget_,
                            [chunk = std::string(chunk)](DebugOutputItem& item) { item.message += chunk; });
    }

    ChatItemStore& store_;
    ChatUpdateChannel& channel_;
    const StreamDisplay display_;
    StreamChunker chunker_;
    std::optional<std::string> monologueTarget_;
    std::optional<std::string> messageTarget_;
    std::string text_;
};

ServerResult<std::string>
LanguageServer::chatStreamViaCF(llmGoal goal, const std::vector<llm::openai::ChatMessage>& messages,
                                ChatItemStore& actionManager, std::string modelId, std::string apiKey,
                                int retryCount, StreamDisplay display,
                                const platform::CancellationToken& cancellation) const {
    platform::MainActor::requireWorkerThread("LanguageServer::chatStreamViaCF");
    // Every change of this call, repetitions included, goes through one channel: in order, and
    // delivered before the call returns.
    ChatUpdateChannel channel(actionManager);
    const llm::Configuration& configuration = backend_.context().configuration;
    for (;;) {
        const std::string userId = userIdOnMain();
        nlohmann::ordered_json body;
        body["goal"] = std::string(toString(goal));
        body["user_id"] = userId;
        body["app_version"] = backend_.context().appVersion.value_or("0");
        body["model"] = modelId;
        body["model_api_key"] = apiKey;
        body["stream"] = true;
        body["api_base"] = "";
        body["messages"] = flattenChatMessages(messages);
        Logger::warn("model is " + llm::redacted(modelId));
        const RunTimer timer(std::string("chatStreamViaCF"), clock_);

        const std::optional<std::string> url = serviceURL();
        if (!url)
            return std::unexpected(LLMError::networkError());
        Logger::debug("url: " + llm::redacted(*url));
        llm::net::HttpRequest request;
        request.method = "POST";
        request.url = *url;
        request.idleTimeout = std::chrono::seconds(60);
        request.caFile = configuration.setting("app.server.caFile");
        request.bounds = llm::net::replyBounds(configuration);
        request.headers = {{"Content-Type", "application/json"},
                           {"Authorization", "Bearer " + secretOrEmpty("app.cloudFunctions.token")}};
        try {
            request.body = body.dump();
        } catch (const nlohmann::json::exception&) {
            request.body.clear(); // a text that is not UTF-8: the request goes out without a body
        }

        timer.printExecutionTime(std::string("chatStreamViaCF: preprocessing"));
        ChatStream stream(actionManager, channel, display);
        std::optional<long> headStatus;
        std::string refusal; // the start of a reply whose status is not 200
        auto onHead = [&](long status) {
            headStatus = status;
            timer.printExecutionTime(std::string("chatStreamViaCF: response"));
            if (status == 200)
                stream.setUp();
        };
        auto transfer = llm::net::performHttp(
            request,
            [&](long status, std::string_view bytes) {
                if (!headStatus)
                    onHead(status);
                if (*headStatus != 200) {
                    // The status decides; the body's start says why.
                    refusal.append(bytes.substr(0, maxRefusalBytes - refusal.size()));
                    return refusal.size() < maxRefusalBytes;
                }
                stream.feed(bytes);
                return true;
            },
            cancellation);

        std::optional<std::string> lost;
        if (!transfer) {
            const bool refusedStatus = headStatus && *headStatus != 200 &&
                                       transfer.error().kind == TransportErrorKind::cancelled &&
                                       !cancellation.isCancelled();
            if (!refusedStatus) {
                if (transfer.error().kind != TransportErrorKind::lostConnection)
                    return std::unexpected(LLMError::unknownError(std::string(unknownErrorText)));
                lost = llm::redacted(transfer.error().description);
            }
        } else if (!headStatus) {
            onHead(transfer->status); // a reply without a body
        }

        if (lost) {
            if (retryCount >= maxLostConnectionRetries)
                return std::unexpected(LLMError::unknownError(std::string(unknownErrorText)));
            channel.append(streamingItem("rethinking...", false));
            Logger::error("error: " + *lost);
            modelId = std::string(streamRetryModelId);
            apiKey = secretOrEmpty(providerKeyAccount(ProviderKeyFamily::google));
            ++retryCount;
            display = {.showInChat = true, .intoLastMonologue = true};
            continue;
        }
        const long status = headStatus.value_or(0);
        if (status <= 0)
            return std::unexpected(LLMError::unknownError(std::string(unknownErrorText)));
        if (status != 200) {
            // A server may quote the key it was sent; the caller's key is masked like a stored one.
            llm::registerSecretForRedaction(apiKey);
            return std::unexpected(refusalError(status, refusal, request.bounds.maxDepth));
        }
        return stream.finish();
    }
}

} // namespace kv::app
