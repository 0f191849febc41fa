/*
 * Builds the block of recent conversation for a prompt. chatHistoryText walks the messages from
 * newest to oldest and puts each candidate through chatLine, whose empty result means the message
 * is skipped. The collected lines are then written in reverse, so the block reads in time order.
 */
#include "app/browser/ChatHistoryText.h"

#include "app/services/Logger.h"
#include "platform/core/Graphemes.h"

namespace kv::app {
namespace {

constexpr std::size_t userMessagesKept = 3;

} // namespace

std::string chatLine(std::string_view role, std::string_view text) {
    const std::string line = platform::onOneLine(text);
    if (line.empty())
        return {};
    return std::string(role) + ": " + platform::clippedAtWord(line, chatLineLength);
}

std::string chatHistoryText(const std::vector<ChatItem>& items) {
    std::vector<std::string> lines; // newest first
    std::size_t users = 0;
    bool replyTaken = false; // the newest reply after the user message above it is in
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (it->owner == ChatItemOwner::user) {
            // A further user message ends the walk even when blank, so a reply older than it is
            // never reached.
            if (users == userMessagesKept)
                break;
            if (auto line = chatLine(toString(it->owner), it->message); !line.empty()) {
                lines.push_back(std::move(line));
                ++users;
                // Only a user line that was kept opens a new turn; replies on either side of a
                // blank one share a turn, and the newest wins.
                replyTaken = false;
            }
            continue;
        }
        if (it->hidden || replyTaken)
            continue;
        if (it->type != ChatItemType::regular) {
            Logger::debug("skipping non-useful outputItem type: ", toString(it->type));
            continue;
        }
        if (auto line = chatLine(toString(it->owner), it->message); !line.empty()) {
            lines.push_back(std::move(line));
            replyTaken = true;
            if (users == userMessagesKept)
                break;
        }
    }
    if (lines.empty())
        return {};
    std::string text = "<chatHistory>\n";
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        text.append(*it).append("\n");
    return text + "</chatHistory>";
}

} // namespace kv::app
