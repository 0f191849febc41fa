#include "app/conversation/views/MessageRowRules.h"

#include <algorithm>

namespace kv::app {

namespace {

constexpr Rgba systemGray{142 / 255.0, 142 / 255.0, 147 / 255.0, 1};
constexpr Rgba clear{0, 0, 0, 0};
constexpr Rgba white{1, 1, 1, 1};

Rgba withOpacity(Rgba color, double opacity) {
    color.alpha *= opacity;
    return color;
}

} // namespace

KindGroup kindGroup(DebugOutputItemKind kind) {
    switch (kind) {
    case DebugOutputItemKind::system1success:
    case DebugOutputItemKind::system2success:
    case DebugOutputItemKind::replayFinish:
    case DebugOutputItemKind::website:
    case DebugOutputItemKind::error:
    case DebugOutputItemKind::signin:
    case DebugOutputItemKind::accessibility:
    case DebugOutputItemKind::versionUpdate:
        return KindGroup::card;
    case DebugOutputItemKind::recommendation:
        return KindGroup::recommendation;
    case DebugOutputItemKind::regular:
    case DebugOutputItemKind::loading:
    case DebugOutputItemKind::monologue:
    case DebugOutputItemKind::subtask:
        break;
    }
    return KindGroup::plain;
}

BubbleStyle bubbleStyle(DebugOutputItemOwner owner, DebugOutputItemKind kind, Appearance appearance) {
    if (owner == DebugOutputItemOwner::agent)
        return {};
    BubbleStyle style{.drawn = true, .padding = 8};
    if (kindGroup(kind) == KindGroup::card) {
        style.fill = withOpacity(systemGray, 0.15);
        style.stroke = clear;
    } else {
        style.fill = colorValue(NamedColor::chatBubbleUserBackground, appearance);
        style.stroke = withOpacity(systemGray, 0.15);
    }
    return style;
}

int messageWidthCap(int rowWidth) {
    return static_cast<int>(std::max(0, rowWidth) * messageWidthShare);
}

Rgba tableBorderColor(DebugOutputItemOwner owner, DebugOutputItemKind kind, Appearance appearance) {
    if (owner == DebugOutputItemOwner::user && kindGroup(kind) == KindGroup::plain)
        return colorValue(NamedColor::chatBubbleUserForeground, appearance);
    return appearance == Appearance::light ? colorValue(NamedColor::chatBubbleAgentForeground, appearance)
                                           : white;
}

std::vector<HoverControl> hoverControls(const HoverFacts& facts) {
    std::vector<HoverControl> controls{HoverControl::copy};
    if (facts.owner == DebugOutputItemOwner::user)
        return controls;
    if (facts.voiceEnabled)
        controls.push_back(HoverControl::playback);
    if (facts.internalUser && facts.enableKnowledgeFeedback && facts.hasFeedback)
        controls.push_back(HoverControl::feedback);
    return controls;
}

bool showsCodePopover(const CodePopoverFacts& facts) {
    return facts.hovered && facts.owner == DebugOutputItemOwner::agent && facts.showCodePlan &&
           facts.internalUser && facts.hasCode;
}

bool isInternalUser(const std::optional<std::string>& email,
                    const std::vector<std::string>& internalUserEmails) {
    return email && std::find(internalUserEmails.begin(), internalUserEmails.end(), *email) !=
                        internalUserEmails.end();
}

} // namespace kv::app
