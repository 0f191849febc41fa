#pragma once
// The notices the chat panel adds below the conversation, derived afresh from the observed state
// each time the list is evaluated: signed out (only under a non-empty conversation), accessibility
// missing, a newer version, and the agent at work. Never stored.

#include "app/services/DebugOutputItem.h"

#include <optional>
#include <string>
#include <vector>

namespace kv::app {

struct NoticeFacts {
    bool conversationEmpty = true;
    bool signedIn = false;
    bool hasAccessibilityAccess = true;
    std::optional<std::string> currentVersion;
    std::string latestVersion;
    bool agentRunning = false;
};

// In panel order; each a fresh agent item.
std::vector<DebugOutputItem> chatNotices(const NoticeFacts& facts);

inline constexpr const char* accessibilityNoticeText =
    "To ensure the Browser functions correctly, please enable Accessibility in your System Settings.";
std::string versionNoticeText(const std::string& latestVersion);

} // namespace kv::app
