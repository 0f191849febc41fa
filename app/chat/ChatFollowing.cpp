/*
 * Answers each event of the list by comparing it with the remembered ids, height and following
 * flag.
 */
#include "app/chat/ChatFollowing.h"

namespace kv::app {

ChatScroll ChatFollowing::shown() {
    atBottom_ = true;
    return ChatScroll::toBottom;
}

void ChatFollowing::userScrolled() {
    if (!atBottom_)
        return;
    atBottom_ = false;
    if (log_)
        log_("toggle off isAgentChatAtBottom");
}

ChatScroll ChatFollowing::itemsChanged(const std::vector<std::string>& ids,
                                       std::optional<DebugOutputItemOwner> lastOwner) {
    if (ids == ids_)
        return ChatScroll::none;
    ids_ = ids;
    if (atBottom_)
        return ChatScroll::toBottom;
    // The user's own message resumes following; the new ids were stored above either way.
    if (lastOwner == DebugOutputItemOwner::user) {
        atBottom_ = true;
        return ChatScroll::toBottom;
    }
    return ChatScroll::none;
}

ChatScroll ChatFollowing::contentHeightChanged(int height) {
    const bool changed = height_ != height;
    height_ = height;
    return changed && atBottom_ ? ChatScroll::toBottom : ChatScroll::none;
}

ChatScroll ChatFollowing::tabChanged() {
    // Forgetting both makes the next tab's first non-empty list and first height count as changes.
    // The following flag is left alone.
    ids_.clear();
    height_.reset();
    return ChatScroll::toBottomAnimated;
}

} // namespace kv::app
