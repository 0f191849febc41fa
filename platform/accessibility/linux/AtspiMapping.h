#pragma once
// Translation of one AT-SPI node's facts (role, states, interfaces, name, description, actions) into the
// AX vocabulary: role, subrole, role description, title, description, help, value kind and actions.
// Pure: no bus, so every row of the table is unit-tested.
//
// Title versus description: a node's accessible name is exposed exactly once, as AXTitle for the
// roles that carry a title on the reference platform (windows, buttons, check and radio buttons,
// tabs, menus and menu items, links, pop-up buttons) and as AXDescription for every other role. The
// AT-SPI description becomes AXHelp when it adds something. Static text carries its text in AXValue;
// its name is the description only when it says something else.

#include "platform/core/Geometry.h"

#include <atspi/atspi-constants.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {

// AT-SPI interfaces a node implements, as bits.
enum AtspiInterface : uint32_t {
    kAtspiAction = 1u << 0,
    kAtspiComponent = 1u << 1,
    kAtspiText = 1u << 2,
    kAtspiEditableText = 1u << 3,
    kAtspiValue = 1u << 4,
    kAtspiHyperlink = 1u << 5,
    kAtspiHypertext = 1u << 6,
    kAtspiDocument = 1u << 7,
    kAtspiSelection = 1u << 8,
    kAtspiTable = 1u << 9,
    kAtspiTableCell = 1u << 10,
    kAtspiImage = 1u << 11,
    kAtspiCollection = 1u << 12,
    kAtspiApplication = 1u << 13,
};
// "org.a11y.atspi.Action" -> kAtspiAction; 0 for names we do not use.
uint32_t atspiInterfaceBit(std::string_view dbusName);

struct AtspiFacts {
    AtspiRole role = ATSPI_ROLE_INVALID;
    uint64_t states = 0; // bit n set = AtspiStateType n
    uint32_t interfaces = 0;
    std::string name;
    std::string description;
    std::string toolkit; // "GTK", "WebKitGTK", ...
    AtspiRole parentRole = ATSPI_ROLE_INVALID;
    bool hasEditableChild = false;          // combo boxes: an entry inside makes it a combo box
    std::vector<std::string> atspiActions;  // action names in index order
    std::optional<std::string> textContent; // static text only: the Text interface's content

    bool has(AtspiStateType s) const { return (states >> unsigned(s)) & 1u; }
};

// Where AXValue comes from.
enum class AxValueSource {
    none,
    text,    // the Text interface (or the name when the node has none)
    number,  // the Value interface
    checked, // 1 when CHECKED (or SELECTED for tabs), else 0
    secret,  // a secure field: never exposed
};

// An action's origin: an AT-SPI action index, or one the backend performs itself.
// raise: the window is activated through the window manager, not through AT-SPI.
enum class AxActionKind { atspi, increment, decrement, raise };
struct AxActionMapping {
    std::string name; // "AXPress"
    AxActionKind kind = AxActionKind::atspi;
    int atspiIndex = -1;
    std::string atspiName; // for descriptions
};

struct AxMapped {
    std::optional<std::string> role;
    std::optional<std::string> subrole;
    std::optional<std::string> roleDescription;
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> help;
    AxValueSource value = AxValueSource::none;
    std::vector<AxActionMapping> actions;
};

AxMapped mapAtspiNode(const AtspiFacts& facts);

// Where a node stands: a direct child of its application's root is one of the program's top-levels.
enum class TreePlace { inside, topLevel };

// The role a node is taken to have. Qt gives a top-level widget that is neither a main window nor a
// dialog (a plain QWidget shown on its own) the role of a filler or panel, yet the window manager holds
// it as the program's window: it reads as a frame, so that it is found among the program's windows.
// A web process's root (a filler of its own, and no application) is left alone.
AtspiRole presentedRole(const AtspiFacts& facts, TreePlace place);

// Whether the AX role of a node of this AT-SPI role follows from what stays the same for the node's
// life: the AT-SPI role itself, and for a text field whether it takes one line or many (an input or
// a text area, fixed by the kind of field). A combo box (editable, or with an entry inside), a menu
// (in a menu bar or not) and a dialog (modal or not) take their AX role from what can change.
bool axRoleIsLifelong(AtspiRole role);

// A menu item's keyboard shortcut in the reference platform's terms: the key as AXMenuItemCmdChar
// (upper case; empty for keys without a character, such as F5) and AXMenuItemCmdModifiers (Shift 1,
// Option 2, Control 4, and 8 when the shortcut has no Command). Linux Control plays the part of Command,
// Alt that of Option, and Super or Meta that of Control.
struct MenuShortcut {
    std::string character;
    int64_t modifiers = 0;
    friend bool operator==(const MenuShortcut&, const MenuShortcut&) = default;
};
// The shortcut in an AT-SPI key binding "mnemonic;sequence;shortcut" (e.g. "s;<Alt>f:s;<Control>s", or
// a bare "<Control>s"); nullopt when the binding names none.
std::optional<MenuShortcut> parseKeyBinding(std::string_view binding);

// A name GTK invents for unlabelled widgets ("GtkEntry", "GtkScale") counts as no name.
bool isToolkitTypeName(std::string_view toolkit, std::string_view name);

// A GetExtents answer as a frame; none when the node is not laid out: GTK 3 places rows scrolled out
// of a list near INT_MIN, and a widget that was never allocated answers a negative size such as
// (-1, -1, -1, -1).
std::optional<Rect> frameFromExtents(int32_t x, int32_t y, int32_t width, int32_t height);

} // namespace kv::platform
