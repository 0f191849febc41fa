#include "app/browser/ChatHistoryText.h"

#include "app/services/Logger.h"
#include "platform/core/Graphemes.h"

#include <algorithm>

namespace kv::app {
namespace {

constexpr std::size_t userMessagesKept = 3;
constexpr std::size_t agentCharactersKept = 100;

std::string lastCharacters(const std::string& text, std::size_t count) {
    auto clusters = platform::graphemeClusters(text);
    if (clusters.size() <= count)
        return text;
    std::string tail;
    for (auto it = clusters.end() - static_cast<std::ptrdiff_t>(count); it != clusters.end(); ++it)
        tail += *it;
    return tail;
}

} // namespace

std::string chatHistoryText(const std::vector<ChatItem>& items) {
    std::vector<ChatItem> collected; // newest first
    std::size_t users = 0;
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (it->owner == ChatItemOwner::user) {
            collected.push_back(*it);
            ++users;
            continue;
        }
        if (it->hidden)
            continue;
        if (it->type != ChatItemType::regular) {
            Logger::debug("skipping non-useful outputItem type: ", toString(it->type));
            continue;
        }
        if (!collected.empty() && collected.back().owner == ChatItemOwner::agent)
            continue;
        ChatItem reply = *it;
        reply.message = lastCharacters(reply.message, agentCharactersKept);
        collected.push_back(std::move(reply));
        if (users >= userMessagesKept)
            break;
    }
    std::string text;
    for (auto it = collected.rbegin(); it != collected.rend(); ++it)
        text.append(toString(it->owner)).append(": ").append(it->message);
    return text.empty() ? std::string() : "<chatHistory>" + text + "</chatHistory>";
}

} // namespace kv::app
