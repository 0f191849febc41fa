/*
 * Turns a snapshot of facts into the notices to show, in panel order, keeping nothing between
 * calls.
 */
#include "app/chat/ChatNotices.h"

#include "app/services/server/AppVersion.h"

namespace kv::app {

namespace {

// Each call makes a new id, so compare kind and message to see whether a notice has changed.
DebugOutputItem notice(DebugOutputItemKind kind, std::string message) {
    auto item = DebugOutputItem::fresh();
    item.owner = DebugOutputItemOwner::agent;
    item.type = DebugOutputItemType::of(kind);
    item.message = std::move(message);
    return item;
}

} // namespace

std::string versionNoticeText(const std::string& latestVersion) {
    return "🚀 A new version " + latestVersion + " is here! Please check for updates.";
}

std::vector<DebugOutputItem> chatNotices(const NoticeFacts& facts) {
    std::vector<DebugOutputItem> notices;
    // An empty conversation gets no sign-in notice, even when signed out.
    if (!facts.conversationEmpty && !facts.signedIn)
        notices.push_back(notice(DebugOutputItemKind::signin, ""));
    if (!facts.hasAccessibilityAccess)
        notices.push_back(notice(DebugOutputItemKind::accessibility, accessibilityNoticeText));
    // The first test guards the dereference. Versions 1.9 and 1.10 give a notice; an empty latest
    // version gives none.
    if (facts.currentVersion && isVersion(*facts.currentVersion, facts.latestVersion))
        notices.push_back(notice(DebugOutputItemKind::versionUpdate, versionNoticeText(facts.latestVersion)));
    if (facts.agentRunning)
        notices.push_back(notice(DebugOutputItemKind::loading, "loading"));
    return notices;
}

} // namespace kv::app
