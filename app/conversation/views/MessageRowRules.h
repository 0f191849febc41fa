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

// How far the hover bar is moved from its place at the message's trailing edge and last line.
struct HoverBarOffset {
    int right = 0;
    int down = 0;
    friend bool operator==(const HoverBarOffset&, const HoverBarOffset&) = default;
};
HoverBarOffset hoverBarOffset(DebugOutputItemOwner owner);
// The room a row keeps below its message so that the moved bar is not cut off (the bubble's own
// padding already gives part of it).
int hoverBarRoomBelow(DebugOutputItemOwner owner);

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};
struct HoverBarFacts {
    DebugOutputItemOwner owner = DebugOutputItemOwner::agent;
    int rowWidth = 0;
    int rowHeight = 0;
    int textBottom = 0; // the bottom of the message's text (inside the bubble), in row pixels
    int barWidth = 0;
    int barHeight = 0;
};
// Where the hover bar lies in its row: its trailing edge at the trailing edge of the message's frame
// (four fifths of the row, at the owner's side), its bottom at the text's last line, then moved by
// the owner's offset; never outside the row.
PixelRect hoverBarFrame(const HoverBarFacts& facts);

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
