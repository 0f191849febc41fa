/*
 * Translates characters and key names into 16-bit key codes with modifier flags, and keeps the
 * layout setting that chooses between the two character tables. Each table is built once from the
 * shared letters and digits plus the layout's own symbols, and fromChar searches the one its
 * caller asks for. Detection runs from the desktop's language code through keyboardTypeForLanguage
 * to the atomic setting. A language that is missing or unsupported becomes unknown, for which
 * fromChar answers from the english table.
 */
#include "agent/Control/Keycode.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Utilities/StringUtilities.h"
#include "llm/Log.h"

#include <vector>

namespace kv::agent {
namespace {

using llm::printLine;
using namespace KeyFlags;

// Points at string literals, which live for the whole program; keyMapWith copies them into owned
// strings.
struct KeyEntry {
    const char* character;
    uint16_t keyCode;
    uint64_t flags;
};

// The 62 entries both layouts share: letters, capitals and digits.
void addShared(std::map<std::string, KeyMapping>& map) {
    // Indexed by distance from 'a': "c" is index 2, so code 8. The codes follow key positions and
    // not the alphabet, so the order of the list matters.
    static constexpr uint16_t letterCodes[26] = {0,  11, 8,  2,  14, 3, 5,  4,  34, 38, 40, 37, 46,
                                                 45, 31, 35, 12, 15, 1, 17, 32, 9,  13, 7,  16, 6};
    // Indexed by the digit itself, starting with 0: "0" gives 29 and "5" gives 23. The codes are
    // not consecutive, as "6" is 22.
    static constexpr uint16_t digitCodes[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
    for (int i = 0; i < 26; ++i) {
        map[std::string(1, char('a' + i))] = {letterCodes[i], nonCoalesced};
        // A capital is the key of its small letter with shift, so "A" is code 0 with the shift
        // flag.
        map[std::string(1, char('A' + i))] = {letterCodes[i], shift};
    }
    for (int i = 0; i < 10; ++i)
        map[std::string(1, char('0' + i))] = {digitCodes[i], nonCoalesced};
}

// The layout's entries go in after the shared ones and by assignment, so a layout could override a
// shared character, and a character listed twice keeps its last entry.
std::map<std::string, KeyMapping> keyMapWith(const std::vector<KeyEntry>& extra) {
    std::map<std::string, KeyMapping> map;
    addShared(map);
    for (const KeyEntry& entry : extra)
        map[entry.character] = {entry.keyCode, entry.flags};
    return map;
}

const std::vector<KeyEntry>& englishExtra() {
    // Shifted symbols repeat the code of their unshifted key: "=" is 24 and "+" is 24 with shift.
    static const std::vector<KeyEntry> entries = {
        {" ", 49, nonCoalesced},  {"=", 24, nonCoalesced}, {"-", 27, nonCoalesced}, {";", 41, nonCoalesced},
        {"'", 39, nonCoalesced},  {",", 43, nonCoalesced}, {".", 47, nonCoalesced}, {"/", 44, nonCoalesced},
        {"\\", 42, nonCoalesced}, {"`", 50, nonCoalesced}, {"[", 33, nonCoalesced}, {"]", 30, nonCoalesced},
        {"!", 18, shift},         {"~", 50, shift},        {"@", 19, shift},        {"#", 20, shift},
        {"$", 21, shift},         {"%", 23, shift},        {"^", 22, shift},        {"&", 26, shift},
        {"*", 28, shift},         {"(", 25, shift},        {")", 29, shift},        {"_", 27, shift},
        {"+", 24, shift},         {"{", 33, shift},        {"}", 30, shift},        {"|", 42, shift},
        {":", 41, shift},         {"\"", 39, shift},       {"<", 43, shift},        {">", 47, shift},
        {"?", 44, shift},
    };
    return entries;
}

const std::vector<KeyEntry>& portugueseExtra() {
    static const std::vector<KeyEntry> entries = {
        {" ", 49, nonCoalesced},
        {".", 47, nonCoalesced},
        {"\\", 42, nonCoalesced},
        {"~", 39, nonCoalesced},
        {"<", 50, nonCoalesced},
        {"'", 27, nonCoalesced},
        {"-", 44, nonCoalesced},
        {"\u00BA", 33, nonCoalesced},
        {",", 43, nonCoalesced},
        {"\u00E7", 41, nonCoalesced},
        {"+", 24, nonCoalesced},
        {"`", 30, shift},
        {"!", 18, shift},
        {"#", 20, shift},
        {"$", 21, shift},
        {"%", 23, shift},
        {"^", 39, shift},
        {"?", 27, shift},
        {">", 50, shift},
        {"\"", 19, shift},
        {"=", 29, shift},
        {"\u00C7", 41, shift},
        {";", 43, shift},
        {"\u00AA", 33, shift},
        {"_", 44, shift},
        {"(", 28, shift},
        {"&", 22, shift},
        {"*", 24, shift},
        {":", 47, shift},
        {"/", 26, shift},
        {"|", 42, shift},
        {")", 25, shift},
        {"\u00E1", 0, option},
        {"\u00E2", 0, option},
        {"\u00E9", 14, option},
        {"\u00ED", 34, option},
        {"\u00F3", 31, option},
        {"\u00F4", 31, option},
        {"\u00FA", 32, option},
        {"@", 19, option},
        {"\u00A3", 21, option},
        {"\u00A7", 22, option},
        {"[", 28, option},
        {"]", 25, option},
        {"\u00E0", 0, shiftOption},
        {"\u00E3", 0, shiftOption},
        {"\u00EA", 14, shiftOption},
        {"\u00F5", 31, shiftOption},
        {"\u20AC", 14, shiftOption},
        {"{", 28, shiftOption},
        {"}", 25, shiftOption},
    };
    return entries;
}

// Atomic, so one thread can change the layout while others read it. Being a local static, it is
// ready on first use, whatever the order in which other globals start.
std::atomic<KeyboardType>& layoutSetting() {
    static std::atomic<KeyboardType> type{KeyboardType::english};
    return type;
}

std::optional<KeyMapping> lookUp(const std::map<std::string, KeyMapping>& map, std::string_view character) {
    if (auto it = map.find(std::string(character)); it != map.end())
        return it->second;
    for (const auto& [key, mapping] : map) {
        if (canonicallyEqual(key, character))
            return mapping;
    }
    return std::nullopt;
}

struct NamedKey {
    std::string_view name;
    uint16_t code;
};

// "enter" (76, keypad) and "return" (36) are different keys, and "delete" erases backwards. A name
// listed here may still have no X key, as with "function", so callers must check that separately.
constexpr NamedKey kNamedKeys[] = {
    {"capsLock", 57},       {"delete", 51},      {"escape", 53},     {"end", 119},       {"enter", 76},
    {"forwardDelete", 117}, {"function", 63},    {"home", 115},      {"mute", 74},       {"volumeDown", 73},
    {"upArrow", 126},       {"rightArrow", 124}, {"downArrow", 125}, {"leftArrow", 123}, {"pageDown", 121},
    {"pageUp", 116},        {"return", 36},      {"space", 49},      {"tab", 48},        {"volumeUp", 72},
};

} // namespace

// fromChar prints these names, so changing one changes the log output.
std::string_view toString(KeyboardType type) {
    switch (type) {
    case KeyboardType::english:
        return "english";
    case KeyboardType::portuguese:
        return "portuguese";
    case KeyboardType::unknown:
        return "unknown";
    }
    // Reached only by a value outside the enumerators, for example from a cast.
    return "unknown";
}

KeyboardType Keycode::keyboardType() {
    return layoutSetting().load();
}
void Keycode::setKeyboardType(KeyboardType type) {
    layoutSetting().store(type);
}
void Keycode::updateKeyboardType(const AgentEnvironment& environment) {
    // Stores unknown as well when detection fails, which replaces any layout set before.
    setKeyboardType(detectKeyboardType(environment));
}

// Built on the first call, which C++ makes safe across threads, and never changed afterwards, so
// the returned reference stays valid until the program shuts down.
const std::map<std::string, KeyMapping>& Keycode::englishKeyMapping() {
    static const std::map<std::string, KeyMapping> map = keyMapWith(englishExtra());
    return map;
}

const std::map<std::string, KeyMapping>& Keycode::portugueseKeyMapping() {
    static const std::map<std::string, KeyMapping> map = keyMapWith(portugueseExtra());
    return map;
}

// The layout is an argument and not read from the setting, so callers who want the current one
// pass keyboardType().
std::optional<KeyMapping> Keycode::fromChar(std::string_view character, KeyboardType type) {
    printLine(toString(type));
    switch (type) {
    case KeyboardType::english:
        return lookUp(englishKeyMapping(), character);
    case KeyboardType::portuguese:
        return lookUp(portugueseKeyMapping(), character);
    case KeyboardType::unknown:
        printLine("Unknown keyboard type");
        // The character is still looked up, so an undetected layout does not stop ordinary typing.
        return lookUp(englishKeyMapping(), character);
    }
    return std::nullopt;
}

// Returns the code alone, without flags. Empty text matches no entry and gives nullopt.
std::optional<uint16_t> keyCode(std::string_view named) {
    for (const NamedKey& key : kNamedKeys) {
        if (key.name == named)
            return key.code;
    }
    return std::nullopt;
}

// A missing layout service, an absent code and an empty code all give nullopt, so later steps have
// a single unknown case to handle.
std::optional<std::string> currentKeyboardLanguage(const AgentEnvironment& environment) {
    auto layout = environment.keyboardLayout;
    if (!layout)
        return std::nullopt;
    auto language = layout->languageCode();
    if (!language || language->empty())
        return std::nullopt;
    printLine("Current keyboard layout language: " + *language);
    return language;
}

// Compares the whole code: "pt" matches, while "pt-PT" is printed as unsupported and gives
// unknown.
KeyboardType keyboardTypeForLanguage(const std::optional<std::string>& language) {
    if (!language) {
        printLine("Unable to detect keyboard layout");
        return KeyboardType::unknown;
    }
    printLine("Keyboard layout: " + *language);
    if (*language == "pt")
        return KeyboardType::portuguese;
    if (*language == "en")
        return KeyboardType::english;
    printLine("Unsupported layout: " + *language);
    return KeyboardType::unknown;
}

// Only reports the layout; updateKeyboardType is what stores it.
KeyboardType detectKeyboardType(const AgentEnvironment& environment) {
    return keyboardTypeForLanguage(currentKeyboardLanguage(environment));
}

} // namespace kv::agent
