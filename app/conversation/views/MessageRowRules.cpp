/*
 * Turns an item's owner and kind and a few facts about the row into colours, sizes, control lists
 * and rectangles. The functions keep no state between calls, so they can be called in any order.
 * kindGroup feeds both colour rules, while messageWidthCap and hoverBarOffset feed hoverBarFrame,
 * which works in row pixels from the top left. Negative row sizes are treated as empty rows.
 */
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

// recommendation is kept apart from plain because the two colour rules split differently:
// bubbleStyle treats it like plain, tableBorderColor like card.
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
    case DebugOutputItemKind::modelSetup:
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
    // The product is cut to a whole pixel, not rounded: 333 gives 266.4 and so 266.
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

HoverBarOffset hoverBarOffset(DebugOutputItemOwner owner) {
    return owner == DebugOutputItemOwner::agent ? HoverBarOffset{.right = 38, .down = 8}
                                                : HoverBarOffset{.right = 0, .down = 36};
}

int hoverBarRoomBelow(DebugOutputItemOwner owner) {
    // The padding depends on the owner alone, so any kind and appearance serve here: a user's row
    // needs 36 - 8 = 28, an agent's 8 - 0 = 8.
    const int padding = bubbleStyle(owner, DebugOutputItemKind::regular, Appearance::light).padding;
    return std::max(0, hoverBarOffset(owner).down - padding);
}

PixelRect hoverBarFrame(const HoverBarFacts& facts) {
    const auto offset = hoverBarOffset(facts.owner);
    const int cap = messageWidthCap(facts.rowWidth);
    const int frameEnd = facts.owner == DebugOutputItemOwner::agent ? cap : facts.rowWidth;
    // Width and height are cut to the row first. Together with the max(0, ...) below, this keeps
    // clamp's upper bound from falling under its lower one, which clamp requires.
    const int width = std::min(facts.barWidth, std::max(0, facts.rowWidth));
    const int height = std::min(facts.barHeight, std::max(0, facts.rowHeight));
    // For an agent's row of 100 and a bar of 60 the frame ends at 80; 80 + 38 - 60 = 58, and the
    // clamp pulls that back to 40.
    const int x = std::clamp(frameEnd + offset.right - width, 0, std::max(0, facts.rowWidth - width));
    const int y =
        std::clamp(facts.textBottom + offset.down - height, 0, std::max(0, facts.rowHeight - height));
    return {x, y, width, height};
}

bool showsCodePopover(const CodePopoverFacts& facts) {
    return facts.hovered && facts.owner == DebugOutputItemOwner::agent && facts.showCodePlan &&
           facts.internalUser && facts.hasCode;
}

bool isInternalUser(const std::optional<std::string>& email,
                    const std::vector<std::string>& internalUserEmails) {
    // The comparison is exact, so case and stray spaces count. Without an address the answer is
    // false before the list is searched.
    return email && std::find(internalUserEmails.begin(), internalUserEmails.end(), *email) !=
                        internalUserEmails.end();
}

} // namespace kv::app
