#pragma once
// Which presentation a chat row uses: a picture row whenever the item has a picture, else by kind;
// whether it shows its tab's icon; and the subtask card's latest-message text.

#include "app/services/DebugOutputItem.h"

#include <memory>
#include <string>
#include <vector>

namespace kv::app {

enum class MessagePresentation {
    picture,
    markdown, // regular and error (error without feedback or code)
    suggestions,
    feedback, // system1success, system2success, replayFinish
    summary,  // website
    signInNotice,
    accessibilityNotice,
    versionNotice,
    modelNotice,
    loadingDots,
    monologue,
    subtaskCard,
};

MessagePresentation presentationFor(const DebugOutputItem& item);
bool showsTabIcon(const DebugOutputItem& item);

// The first 50 user-perceived characters of the last item's message; empty for an empty list.
inline constexpr std::size_t subtaskPreviewLength = 50;
std::string subtaskLatestMessage(const std::vector<std::shared_ptr<const DebugOutputItem>>& items);

// The feedback bar of a card kind: its question and which optional controls it carries.
struct FeedbackForm {
    std::string question;
    bool continueButton = false;
    bool writtenFeedback = false;
    friend bool operator==(const FeedbackForm&, const FeedbackForm&) = default;
};
FeedbackForm feedbackFormFor(const DebugOutputItem& item);

} // namespace kv::app
