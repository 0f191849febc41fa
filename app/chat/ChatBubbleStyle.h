#pragma once
// The look of a bubbled chat row by its author and kind: the bubble (a MessageShape of radius 12
// with the author's corner square, filled then stroked) and the text colour that goes with it.
// Notice and card kinds get a grey fill whoever wrote them; other user rows the user bubble; other
// agent rows none.

#include "app/conversation/views/MessageRowRules.h"
#include "app/services/DebugOutputItem.h"
#include "app/ui/Appearance.h"
#include "app/ui/AssetCatalogue.h"

namespace kv::app {

// Raw corner sets: the corner nearest the author's side stays square.
inline constexpr int userBubbleCorners = 13;  // top-left, bottom-left, bottom-right
inline constexpr int agentBubbleCorners = 14; // top-right, bottom-left, bottom-right

bool isCardKind(DebugOutputItemKind kind);
BubbleStyle messageBubble(DebugOutputItemOwner owner, DebugOutputItemKind kind, Appearance appearance);
Rgba messageTextColor(DebugOutputItemOwner owner, DebugOutputItemKind kind, Appearance appearance);
// The underline of a suggestion: blue in the light appearance, purple otherwise, at 0.6.
Rgba suggestionUnderlineColor(Appearance appearance);

} // namespace kv::app
