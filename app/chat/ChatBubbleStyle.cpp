/*
 * Picks fill, stroke, corners and text colour for a chat row from its author, kind and appearance.
 * The functions are pure lookups with no shared state, so a change of appearance takes effect only
 * when they are called again.
 */
#include "app/chat/ChatBubbleStyle.h"

namespace kv::app {

namespace {

constexpr Rgba grayAt15{142 / 255.0, 142 / 255.0, 147 / 255.0, 0.15};
constexpr Rgba clear{0, 0, 0, 0};
constexpr Rgba white{1, 1, 1, 1};

} // namespace

// A kind not listed here counts as plain conversation and is styled by its author.
bool isCardKind(DebugOutputItemKind kind) {
    using K = DebugOutputItemKind;
    switch (kind) {
    case K::system1success:
    case K::system2success:
    case K::replayFinish:
    case K::website:
    case K::error:
    case K::signin:
    case K::accessibility:
    case K::versionUpdate:
    case K::modelSetup:
        return true;
    default:
        return false;
    }
}

BubbleStyle messageBubble(DebugOutputItemOwner owner, DebugOutputItemKind kind, Appearance appearance) {
    // The corner sets are sums of bits: 13 is 1 + 4 + 8, which leaves out 2, the top right; 14
    // leaves out 1, the top left.
    BubbleStyle style{.drawn = true,
                      .padding = 0,
                      .cornerRadius = 12,
                      .roundedCorners =
                          owner == DebugOutputItemOwner::user ? userBubbleCorners : agentBubbleCorners};
    // Tested before the author, so a card written by the user still gets the grey fill.
    if (isCardKind(kind)) {
        style.fill = grayAt15;
        style.stroke = clear;
    } else if (owner == DebugOutputItemOwner::user) {
        style.fill = colorValue(NamedColor::chatBubbleUserBackground, appearance);
        style.stroke = grayAt15;
    } else {
        style.fill = clear;
        style.stroke = clear;
    }
    return style;
}

Rgba messageTextColor(DebugOutputItemOwner owner, DebugOutputItemKind kind, Appearance appearance) {
    using K = DebugOutputItemKind;
    // Other kinds take the agent's text colour even in a user's row.
    const bool userColour =
        owner == DebugOutputItemOwner::user &&
        (kind == K::regular || kind == K::loading || kind == K::monologue || kind == K::subtask);
    if (userColour)
        return colorValue(NamedColor::chatBubbleUserForeground, appearance);
    return appearance == Appearance::light ? colorValue(NamedColor::chatBubbleAgentForeground, appearance)
                                           : white;
}

Rgba suggestionUnderlineColor(Appearance appearance) {
    return appearance == Appearance::light ? Rgba{0, 122 / 255.0, 1, 0.6}
                                           : Rgba{175 / 255.0, 82 / 255.0, 222 / 255.0, 0.6};
}

} // namespace kv::app
