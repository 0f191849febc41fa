// Suggestions for the current page: the saved actions whose words best match the page and the
// conversation (carried in the "pageUrl", "pageTitle" and "historyMessage" headers, percent-escaped),
// else the most recent ones, answered in the chat-completion shape the client reads.

#include "backend/routes/DataRouteParts.h"
#include "backend/store/KnowledgeRanking.h"
#include "backend/store/Store.h"
#include "platform/core/PercentDecoding.h"

namespace kv::backend {
namespace {

constexpr std::size_t candidates = 200;
constexpr std::size_t suggestions = 3;
// Its context comes in headers: the body is never read, and none larger than an empty object is taken.
constexpr std::size_t unreadBodyBytes = 4u << 10;

// One suggestion a line and nothing else: the client shows every line as a suggestion to pick, under
// a title of its own. No saved action yet: no line.
std::string suggestionText(const std::vector<std::string>& messages) {
    std::string text;
    for (const auto& message : messages) {
        if (!text.empty())
            text += '\n';
        text += message;
    }
    return text;
}

Reply recommend(Store& store, const Request& request) {
    std::string context;
    for (const char* header : {"pageTitle", "pageUrl", "historyMessage"})
        context += platform::percentDecodedLeniently(request.header(header).value_or("")) + "\n";
    auto recent = store.recentSavedActions(candidates);
    if (!recent)
        return storeFailed();
    std::vector<KnowledgeText> texts;
    for (const auto& action : *recent)
        texts.push_back({action.rephrasedQuery.empty() ? action.message : action.rephrasedQuery, ""});
    auto picked = rankKnowledge(context, texts, suggestions);
    if (picked.empty())
        for (std::size_t i = 0; i < texts.size() && i < suggestions; ++i)
            picked.push_back(texts[i].knowledge);
    nlohmann::json message{{"role", "assistant"}, {"content", suggestionText(picked)}};
    return Reply::json({{"object", "chat.completion"},
                        {"choices", nlohmann::json::array(
                                        {{{"index", 0}, {"message", message}, {"finish_reason", "stop"}}})}});
}

} // namespace

void addRecommendationRoutes(RouteTable& table, const DataRoutesServices& services) {
    Store& store = services.store;
    addCloudFunction(
        table, "POST", "recommendation",
        [&store](const Request& request, const platform::CancellationToken&) {
            return recommend(store, request);
        },
        unreadBodyBytes);
}

} // namespace kv::backend
