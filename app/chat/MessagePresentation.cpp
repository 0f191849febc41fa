/*
 * Decides what a chat item's row shows, as functions of the item alone that touch no widgets. The
 * picture test stands before the switch on kind, so a picture overrides whatever the kind would
 * choose. The feedback form and the tab icon look at the kind directly and take no account of a
 * picture.
 */
#include "app/chat/MessagePresentation.h"

#include "platform/core/Graphemes.h"

namespace kv::app {

MessagePresentation presentationFor(const DebugOutputItem& item) {
    using K = DebugOutputItemKind;
    using P = MessagePresentation;
    if (item.image)
        return P::picture;
    switch (item.type.kind) {
    case K::regular:
    case K::error:
        return P::markdown;
    case K::recommendation:
        return P::suggestions;
    case K::system1success:
    case K::system2success:
    case K::replayFinish:
        return P::feedback;
    case K::website:
        return P::summary;
    case K::signin:
        return P::signInNotice;
    case K::accessibility:
        return P::accessibilityNotice;
    case K::versionUpdate:
        return P::versionNotice;
    case K::modelSetup:
        return P::modelNotice;
    case K::loading:
        return P::loadingDots;
    case K::monologue:
        return P::monologue;
    case K::subtask:
        return P::subtaskCard;
    }
    // A kind without a case above is shown as Markdown.
    return P::markdown;
}

bool showsTabIcon(const DebugOutputItem& item) {
    return item.tab && item.type.kind != DebugOutputItemKind::subtask;
}

std::string subtaskLatestMessage(const std::vector<std::shared_ptr<const DebugOutputItem>>& items) {
    // A null last entry gives the same empty text as an empty list; earlier items are not tried.
    if (items.empty() || !items.back())
        return {};
    // Counting graphemes rather than bytes keeps the cut from splitting an emoji built of several
    // code points.
    return platform::graphemePrefix(items.back()->message, subtaskPreviewLength);
}

FeedbackForm feedbackFormFor(const DebugOutputItem& item) {
    switch (item.type.kind) {
    case DebugOutputItemKind::system1success:
        // Continuing is offered only while the item is active.
        return {"Have I completed your task?", item.active, false};
    case DebugOutputItemKind::system2success:
        return {"Have I completed your task?", false, false};
    case DebugOutputItemKind::replayFinish:
        return {"Do you like this replay?", false, true};
    default:
        return {};
    }
}

} // namespace kv::app
