#pragma once
// What the task input field shows, from the run state, its text, the best-matching saved action and
// dictation; and the completion text that both the grey hint and Tab append. Characters are counted
// as user-perceived characters.

#include "app/chat/ChatTab.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

inline constexpr std::size_t hintTitleLength = 30;

struct InputFieldFacts {
    bool agentRunning = false;
    std::string query;
    std::optional<std::string> bestMatchTitle;
    bool isRecording = false;
    bool testMode = false;
};

enum class HintBadge { none, autocomplete, replay };
enum class DictationIcon { none, mic, checkmark };
enum class ActionButton { none, stop, send };

struct InputFieldLayout {
    bool spacer = false; // the 31-pt spacer in place of the text area
    HintBadge hint = HintBadge::none;
    bool replay = false;
    DictationIcon dictation = DictationIcon::none;
    ActionButton action = ActionButton::none;
    bool alignBottom = false; // the text holds a line break
    friend bool operator==(const InputFieldLayout&, const InputFieldLayout&) = default;
};

InputFieldLayout inputFieldLayout(const InputFieldFacts& facts);

// The title equals the text ignoring case (full equality, not a prefix).
bool isExactMatch(std::string_view query, const std::optional<std::string>& title);
// At most 30 characters of title after its first count-of-query characters; empty when the title
// is no longer than the text.
std::string completionText(std::string_view query, std::string_view title);
// The hint's text run: the typed text then the completion.
std::string hintText(std::string_view query, std::string_view title);
const char* placeholderText(bool testMode);
const char* hintBadgeLabel(HintBadge badge);

} // namespace kv::app
