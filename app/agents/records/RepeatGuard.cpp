/*
 * Counts how often the same action on the same page arrives in a row, and words the chat message
 * about it. record keeps only the latest streak, and stoppedMessage reads that stored state, so it
 * describes the steps recorded so far.
 */
#include "app/agents/records/RepeatGuard.h"

#include <cctype>
#include <string_view>

namespace kv::app {

namespace {

constexpr std::size_t longestActionForChat = 160;
constexpr std::string_view elementNote = "//id: ";

} // namespace

bool RepeatGuard::record(const std::string& action, const std::string& page, const std::string& failure) {
    if (repeats_ > 0 && action == action_ && page == page_) {
        ++repeats_;
    } else {
        repeats_ = 1;
        action_ = action;
        page_ = page;
    }
    // Replaced on each call and never compared: differing errors still count as repeats.
    failure_ = failure;
    return reached();
}

std::string RepeatGuard::stoppedMessage() const {
    const std::string action = "\"" + actionForChat(action_) + "\"";
    const std::string times = std::to_string(repeats_) + " times in a row";
    if (failure_.empty())
        return "The task stopped: " + action + " was tried " + times + " and the page did not change.";
    return "The task stopped: " + action + " failed " + times +
           " on an unchanged page. The last failure: " + failure_;
}

std::string actionForChat(const std::string& code) {
    // The agents note each element's number and frame after the line that names it: not for the chat.
    std::string plain;
    std::string::size_type start = 0;
    while (start <= code.size()) {
        auto end = code.find('\n', start);
        if (end == std::string::npos)
            end = code.size();
        // The search may find a note on a later line, or npos; both are at or beyond end, so this
        // line is then kept whole.
        const auto note = code.find(elementNote, start);
        plain += code.substr(start, (note < end ? note : end) - start) + "\n";
        start = end + 1;
    }
    std::string line;
    bool space = false;
    for (const char c : plain) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            space = !line.empty();
            continue;
        }
        if (space)
            line += ' ';
        space = false;
        line += c;
    }
    if (line.size() > longestActionForChat) {
        // The limit counts bytes, and line[cut] is the first byte dropped; a continuation byte
        // there means the character began earlier.
        std::size_t cut = longestActionForChat;
        // Never in the middle of a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        line = line.substr(0, cut) + "…";
    }
    return line;
}

} // namespace kv::app
