#pragma once
// Whether the chat panel follows its newest item, and when it scrolls to the bottom. The panel feeds
// it the events of its list; it answers with the scroll to perform. One scroll controller on the
// chat's own scrolled window reports the user's dragging and wheel scrolling: scrolling elsewhere in
// the application no longer stops following.

#include "app/services/DebugOutputItem.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

enum class ChatScroll { none, toBottom, toBottomAnimated };

class ChatFollowing {
public:
    explicit ChatFollowing(std::function<void(const std::string&)> log = {}) : log_(std::move(log)) {}

    bool isAgentChatAtBottom() const { return atBottom_; }

    ChatScroll shown();
    // The user dragged in the list or turned the wheel over it.
    void userScrolled();
    // The published list changed; only a change of its ids (added, removed, moved) counts.
    ChatScroll itemsChanged(const std::vector<std::string>& ids,
                            std::optional<DebugOutputItemOwner> lastOwner);
    // The content's measured height; a change of width alone never reaches here.
    ChatScroll contentHeightChanged(int height);
    ChatScroll tabChanged();

private:
    bool atBottom_ = true;
    std::vector<std::string> ids_;
    std::optional<int> height_;
    std::function<void(const std::string&)> log_;
};

} // namespace kv::app
