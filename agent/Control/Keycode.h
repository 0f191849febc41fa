#pragma once
// Virtual key codes (the 16-bit codes agent programs name keys by), the character tables of the two
// supported layouts with their modifier flags, named keys, and the process-wide layout setting.
// Posting them as X events is Keyboard.h's business.

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kv::agent {

struct AgentEnvironment;

enum class KeyboardType { english, portuguese, unknown };
std::string_view toString(KeyboardType type);

// Event flag bits.
namespace KeyFlags {
inline constexpr uint64_t nonCoalesced = 0x100;
inline constexpr uint64_t shift = 0x20000;
inline constexpr uint64_t control = 0x40000;
inline constexpr uint64_t option = 0x80000;
inline constexpr uint64_t command = 0x100000;
inline constexpr uint64_t shiftOption = 0xA0000;
} // namespace KeyFlags

struct KeyMapping {
    uint16_t keyCode = 0;
    uint64_t flags = 0;
    friend bool operator==(const KeyMapping&, const KeyMapping&) = default;
};

struct Keycode {
    // The layout every character lookup uses; english until a caller sets it.
    static KeyboardType keyboardType();
    static void setKeyboardType(KeyboardType type);
    // Sets the layout from the desktop's current one.
    static void updateKeyboardType(const AgentEnvironment& environment);

    // Character (one user-perceived character, UTF-8) to key code and flags; built once.
    static const std::map<std::string, KeyMapping>& englishKeyMapping();
    static const std::map<std::string, KeyMapping>& portugueseKeyMapping();
    // Prints the layout's name (and "Unknown keyboard type" for unknown, which uses the english map);
    // characters compare by canonical equivalence. Absent when the map lacks the character.
    static std::optional<KeyMapping> fromChar(std::string_view character, KeyboardType type);

    static constexpr uint16_t returnKey = 36, enter = 76, tab = 48, space = 49, delete_ = 51, escape = 53;
    static constexpr uint16_t command = 55, shift = 56, capsLock = 57, option = 58, control = 59;
    static constexpr uint16_t rightCommand = 54, rightShift = 60, rightOption = 61, rightControl = 62;
    static constexpr uint16_t leftArrow = 123, rightArrow = 124, downArrow = 125, upArrow = 126;
    static constexpr uint16_t volumeUp = 72, volumeDown = 73, mute = 74, help = 114, home = 115, pageUp = 116;
    static constexpr uint16_t forwardDelete = 117, end = 119, pageDown = 121, function = 63;
    static constexpr uint16_t f1 = 122, f2 = 120, f4 = 118, f5 = 96, f6 = 97, f7 = 98, f3 = 99, f8 = 100;
    static constexpr uint16_t f9 = 101, f10 = 109, f11 = 103, f12 = 111, f13 = 105, f14 = 107, f15 = 113;
    static constexpr uint16_t f16 = 106, f17 = 64, f18 = 79, f19 = 80, f20 = 90;
    static constexpr uint16_t a = 0, b = 11, c = 8, d = 2, e = 14, f = 3, g = 5, h = 4, i = 34, j = 38,
                              k = 40;
    static constexpr uint16_t l = 37, m = 46, n = 45, o = 31, p = 35, q = 12, r = 15, s = 1, t = 17, u = 32;
    static constexpr uint16_t v = 9, w = 13, x = 7, y = 16, z = 6;
    static constexpr uint16_t zero = 29, one = 18, two = 19, three = 20, four = 21, five = 23, six = 22;
    static constexpr uint16_t seven = 26, eight = 28, nine = 25;
    static constexpr uint16_t equals = 24, minus = 27, semicolon = 41, apostrophe = 39, comma = 43,
                              period = 47;
    static constexpr uint16_t forwardSlash = 44, backslash = 42, grave = 50, leftBracket = 33,
                              rightBracket = 30;
    // Symbol constants; these values are not the symbols' key positions.
    static constexpr uint16_t exclamationMark = 1, questionMark = 25, atSymbol = 31, numberSign = 32;
    static constexpr uint16_t dollarSign = 33, percentSign = 29, caret = 27, ampersand = 30, asterisk = 28;
    static constexpr uint16_t leftParenthesis = 26, rightParenthesis = 24, underscore = 31, plus = 29;
    static constexpr uint16_t keypadDecimal = 65, keypadMultiply = 67, keypadPlus = 69, keypadClear = 71;
    static constexpr uint16_t keypadDivide = 75, keypadEnter = 76, keypadMinus = 78, keypadEquals = 81;
    static constexpr uint16_t keypad0 = 82, keypad1 = 83, keypad2 = 84, keypad3 = 85, keypad4 = 86;
    static constexpr uint16_t keypad5 = 87, keypad6 = 88, keypad7 = 89, keypad8 = 91, keypad9 = 92;
};

// The key code of a named key ("enter", "return", "tab", ...; exact, case-sensitive).
std::optional<uint16_t> keyCode(std::string_view named);

// The language of the current keyboard layout ("en", "pt", ...), printed; absent when unknown.
std::optional<std::string> currentKeyboardLanguage(const AgentEnvironment& environment);
// "pt" gives portuguese, "en" english, anything else (also "pt-BR") unknown.
KeyboardType detectKeyboardType(const AgentEnvironment& environment);
KeyboardType keyboardTypeForLanguage(const std::optional<std::string>& language);

} // namespace kv::agent
