#pragma once
// The drawing and control rules of a chat message row, apart from the widgets: the bubble behind a
// user's message, the table border colour, which controls the hover bar holds and when the code
// popover shows. RegularOutputView and MonologueView apply them.

#include "app/services/DebugOutputItem.h"
#include "app/ui/AssetCatalogue.h"

#include <optional>
#include <string>
#include <vector>

namespace kv::app {

// The three groups of item kinds that the colour rules tell apart.
enum class KindGroup { card, recommendation, plain };
KindGroup kindGroup(DebugOutputItemKind kind);

struct BubbleStyle {
    bool drawn = false; // agent messages have no bubble and no padding
    Rgba fill;
    Rgba stroke;
    int padding = 0;
    double cornerRadius = 12;
    int roundedCorners = 13; // top-left 1, top-right 2, bottom-left 4, bottom-right 8
    friend bool operator==(const BubbleStyle&, const BubbleStyle&) = default;
};
BubbleStyle bubbleStyle(DebugOutputItemOwner owner, DebugOutputItemKind kind, Appearance appearance);

// The share of the row's width a message may take.
inline constexpr double messageWidthShare = 0.8;
int messageWidthCap(int rowWidth);

Rgba tableBorderColor(DebugOutputItemOwner owner, DebugOutputItemKind kind, Appearance appearance);

enum class HoverControl { copy, playback, feedback };

struct HoverFacts {
    DebugOutputItemOwner owner = DebugOutputItemOwner::agent;
    bool voiceEnabled = false;
    bool internalUser = false;
    bool enableKnowledgeFeedback = false;
    bool hasFeedback = false;
};
// The controls of the hover bar while the pointer is over the row, in order.
std::vector<HoverControl> hoverControls(const HoverFacts& facts);

struct CodePopoverFacts {
    bool hovered = false;
    DebugOutputItemOwner owner = DebugOutputItemOwner::agent;
    bool showCodePlan = false;
    bool internalUser = false;
    bool hasCode = false;
};
bool showsCodePopover(const CodePopoverFacts& facts);

// A user is internal when the list holds exactly the user's e-mail address.
bool isInternalUser(const std::optional<std::string>& email,
                    const std::vector<std::string>& internalUserEmails);

} // namespace kv::app
