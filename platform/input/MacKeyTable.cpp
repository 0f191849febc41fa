/*
 * Translates the agents' virtual key codes and modifier flag bits into X keysyms. Both functions
 * take a ModifierMapping, so the X key chosen for command, control, option or shift applies alike
 * to a modifier pressed as a key and to one given as a flag. Keys that do not depend on the
 * mapping come from a constant table or fixed cases.
 */
#include "platform/input/MacKeyTable.h"

#include <algorithm>
#include <array>

namespace kv::platform {
namespace {

struct Row {
    uint16_t code;
    // Printable rows use the character itself, because X keysyms for printable ASCII equal the
    // character codes: 'a' is 0x61. Function keys count from F1, so F1 + 16 is F17.
    Keysym sym;
};

// Printable keys at their US positions, and the fixed function keys.
constexpr std::array kFixed = {
    Row{0, 'a'},
    Row{1, 's'},
    Row{2, 'd'},
    Row{3, 'f'},
    Row{4, 'h'},
    Row{5, 'g'},
    Row{6, 'z'},
    Row{7, 'x'},
    Row{8, 'c'},
    Row{9, 'v'},
    Row{11, 'b'},
    Row{12, 'q'},
    Row{13, 'w'},
    Row{14, 'e'},
    Row{15, 'r'},
    Row{16, 'y'},
    Row{17, 't'},
    Row{18, '1'},
    Row{19, '2'},
    Row{20, '3'},
    Row{21, '4'},
    Row{22, '6'},
    Row{23, '5'},
    Row{24, '='},
    Row{25, '9'},
    Row{26, '7'},
    Row{27, '-'},
    Row{28, '8'},
    Row{29, '0'},
    Row{30, ']'},
    Row{31, 'o'},
    Row{32, 'u'},
    Row{33, '['},
    Row{34, 'i'},
    Row{35, 'p'},
    Row{37, 'l'},
    Row{38, 'j'},
    Row{39, '\''},
    Row{40, 'k'},
    Row{41, ';'},
    Row{42, '\\'},
    Row{43, ','},
    Row{44, '/'},
    Row{45, 'n'},
    Row{46, 'm'},
    Row{47, '.'},
    Row{50, '`'},
    Row{36, keysym::Return},
    Row{48, keysym::Tab},
    Row{49, keysym::space},
    Row{51, keysym::BackSpace}, // labelled "delete": erases backwards
    Row{53, keysym::Escape},
    Row{57, keysym::Caps_Lock},
    Row{64, keysym::F1 + 16},
    Row{65, keysym::KP_Decimal},
    Row{67, keysym::KP_Multiply},
    Row{69, keysym::KP_Add},
    Row{71, keysym::Clear},
    Row{72, keysym::XF86AudioRaiseVolume},
    Row{73, keysym::XF86AudioLowerVolume},
    Row{74, keysym::XF86AudioMute},
    Row{75, keysym::KP_Divide},
    Row{76, keysym::KP_Enter},
    Row{78, keysym::KP_Subtract},
    Row{79, keysym::F1 + 17},
    Row{80, keysym::F1 + 18},
    Row{81, keysym::KP_Equal},
    Row{82, keysym::KP_0},
    Row{83, keysym::KP_0 + 1},
    Row{84, keysym::KP_0 + 2},
    Row{85, keysym::KP_0 + 3},
    Row{86, keysym::KP_0 + 4},
    Row{87, keysym::KP_0 + 5},
    Row{88, keysym::KP_0 + 6},
    Row{89, keysym::KP_0 + 7},
    Row{90, keysym::F1 + 19},
    Row{91, keysym::KP_0 + 8},
    Row{92, keysym::KP_0 + 9},
    Row{96, keysym::F1 + 4},
    Row{97, keysym::F1 + 5},
    Row{98, keysym::F1 + 6},
    Row{99, keysym::F1 + 2},
    Row{100, keysym::F1 + 7},
    Row{101, keysym::F1 + 8},
    Row{103, keysym::F1 + 10},
    Row{105, keysym::F1 + 12},
    Row{106, keysym::F1 + 15},
    Row{107, keysym::F1 + 13},
    Row{109, keysym::F1 + 9},
    Row{111, keysym::F1 + 11},
    Row{113, keysym::F1 + 14},
    Row{114, keysym::Help},
    Row{115, keysym::Home},
    Row{116, keysym::Page_Up},
    Row{117, keysym::Delete}, // "forward delete"
    Row{118, keysym::F1 + 3},
    Row{119, keysym::End},
    Row{120, keysym::F1 + 1},
    Row{121, keysym::Page_Down},
    Row{122, keysym::F1},
    Row{123, keysym::Left},
    Row{124, keysym::Right},
    Row{125, keysym::Down},
    Row{126, keysym::Up},
};

} // namespace

std::optional<Keysym> keysymForMacKeyCode(uint16_t keyCode, const ModifierMapping& mapping) {
    // Modifiers are settled before the table, as their keysym can come from the mapping; the codes
    // listed here have no row in kFixed.
    switch (keyCode) {
    case 54:
        return mapping.rightCommand;
    case 55:
        return mapping.command;
    case 56:
        return mapping.shift;
    case 58:
        return mapping.option;
    case 59:
        return mapping.control;
    case 60:
        // Right shift, option and control keep their own X keys whatever the mapping says; of the
        // right-hand keys only command is configurable.
        return keysym::Shift_R;
    case 61:
        return keysym::Alt_R;
    case 62:
        return keysym::Control_R;
    default:
        break;
    }
    // The rows are not sorted by code (36 follows 50), so a binary search would miss keys; the
    // scan is linear.
    auto it =
        std::find_if(kFixed.begin(), kFixed.end(), [keyCode](const Row& row) { return row.code == keyCode; });
    if (it == kFixed.end())
        return std::nullopt;
    return it->sym;
}

std::vector<Keysym> modifierKeysyms(uint64_t flags, const ModifierMapping& mapping) {
    std::vector<Keysym> keys;
    auto add = [&](uint64_t bit, Keysym sym) {
        // Skips a keysym already listed: with the default mapping, command and control both give
        // Control_L, and a repeat would make pressChord send a second down for a held key.
        if ((flags & bit) && std::find(keys.begin(), keys.end(), sym) == keys.end())
            keys.push_back(sym);
    };
    // The order of these calls is the pressing order, and so fixes the release order too. Bits
    // without a call, such as nonCoalesced, are ignored.
    add(macflags::command, mapping.command);
    add(macflags::control, mapping.control);
    add(macflags::option, mapping.option);
    add(macflags::shift, mapping.shift);
    return keys;
}

} // namespace kv::platform
