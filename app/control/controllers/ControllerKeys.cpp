/*
 * Turns key combinations written as text into virtual key codes and event flags. The text is split
 * into parts with aliases applied, the parts are divided into modifiers and ordinary keys, and an
 * ordinary key is then resolved through one of two tables: single characters by their exact bytes,
 * longer names by their lower-cased form. The lookup maps are built from constant arrays on first
 * use and do not change afterwards, so calls share no varying state.
 */
#include "app/control/controllers/ControllerKeys.h"

#include "app/services/Logger.h"
#include "platform/core/Graphemes.h"

#include <algorithm>
#include <unordered_map>

namespace kv::app {
namespace {

struct NamedKey {
    std::string_view name;
    uint16_t code;
};

// Several names may share a code, as up, upArrow and arrowup share 126. The spellings that begin
// with arrow are needed by the aliases: down becomes ArrowDown, which lower-cases to arrowdown and
// finds 125.
constexpr NamedKey namedKeys[] = {
    {"shift", 56},     {"control", 59},        {"alt", 58},
    {"backspace", 51}, {"delete", 51},         {"command", 55},
    {"capsLock", 57},  {"escape", 53},         {"end", 119},
    {"enter", 76},     {"forwardDelete", 117}, {"function", 63},
    {"home", 115},     {"mute", 74},           {"upArrow", 126},
    {"up", 126},       {"arrowup", 126},       {"rightArrow", 124},
    {"right", 124},    {"arrowright", 124},    {"downArrow", 125},
    {"down", 125},     {"arrowdown", 125},     {"leftArrow", 123},
    {"left", 123},     {"arrowleft", 123},     {"pageDown", 121},
    {"pageUp", 116},   {"return", 36},         {"space", 49},
    {"tab", 48},       {"volumeDown", 73},     {"volumeUp", 72},
};

struct CharacterRow {
    uint16_t code;
    std::string_view unshifted;
    std::string_view shifted; // empty: the key has no shifted character here
};

// The codes do not follow the order of the characters: 22 is the 6 key and 23 the 5 key, so a row
// cannot be worked out from its neighbours.
constexpr CharacterRow characterRows[] = {
    {0, "a", "A"},  {1, "s", "S"},   {2, "d", "D"},  {3, "f", "F"},  {4, "h", "H"},   {5, "g", "G"},
    {6, "z", "Z"},  {7, "x", "X"},   {8, "c", "C"},  {9, "v", "V"},  {11, "b", "B"},  {12, "q", "Q"},
    {13, "w", "W"}, {14, "e", "E"},  {15, "r", "R"}, {16, "y", "Y"}, {17, "t", "T"},  {18, "1", "!"},
    {19, "2", "@"}, {20, "3", "#"},  {21, "4", "$"}, {22, "6", "^"}, {23, "5", "%"},  {24, "=", "+"},
    {25, "9", "("}, {26, "7", "&"},  {27, "-", "_"}, {28, "8", "*"}, {29, "0", ")"},  {30, "]", "}"},
    {31, "o", "O"}, {32, "u", "U"},  {33, "[", "{"}, {34, "i", "I"}, {35, "p", "P"},  {37, "l", "L"},
    {38, "j", "J"}, {39, "'", "\""}, {40, "k", "K"}, {41, ";", ":"}, {42, "\\", "|"}, {43, ",", "<"},
    {44, "/", "?"}, {45, "n", "N"},  {46, "m", "M"}, {47, ".", ">"}, {49, " ", ""},   {50, "`", "~"},
};

// The names are stored lower-cased, so a lookup must lower-case its argument too; capsLock is
// found only as capslock. If two names became equal this way, emplace would keep the first one's
// code.
const std::unordered_map<std::string, uint16_t>& lowerCaseNames() {
    static const auto map = [] {
        std::unordered_map<std::string, uint16_t> names;
        for (const auto& key : namedKeys)
            names.emplace(asciiLower(key.name), key.code);
        return names;
    }();
    return map;
}

// The map's keys are views into the string literals of characterRows, which live as long as the
// program, so no text is copied.
const std::unordered_map<std::string_view, CharacterKey>& characters() {
    static const auto map = [] {
        std::unordered_map<std::string_view, CharacterKey> table;
        for (const auto& row : characterRows) {
            // Unshifted characters carry a flag of their own and not zero: "a" gives code 0 with
            // 0x100, "A" gives code 0 with 0x20000.
            table.emplace(row.unshifted, CharacterKey{row.code, keyflags::nonCoalesced});
            // A row without a shifted character must add no second entry, or looking up an empty
            // string would find that key.
            if (!row.shifted.empty())
                table.emplace(row.shifted, CharacterKey{row.code, keyflags::shift});
        }
        return table;
    }();
    return map;
}

// Unicode space separators and the tab, in UTF-8; line breaks are not among them.
constexpr std::string_view blanks[] = {
    "\t",           " ",
    "\xC2\xA0",     "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xAF",
    "\xE2\x81\x9F", "\xE3\x80\x80",
};

// Repeats whole passes over the table until one removes nothing, because taking off one blank can
// expose another that stands earlier in the table. For a space, a tab and then "a", the first pass
// removes the space and the second the tab. The result is a view into the caller's text.
std::string_view trimBlanks(std::string_view text) {
    bool trimmed = true;
    while (trimmed && !text.empty()) {
        trimmed = false;
        for (auto blank : blanks) {
            if (text.starts_with(blank)) {
                text.remove_prefix(blank.size());
                trimmed = true;
            }
            if (text.ends_with(blank)) {
                text.remove_suffix(blank.size());
                trimmed = true;
            }
        }
    }
    return text;
}

} // namespace

std::string asciiLower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : char(c); });
    return lower;
}

// An entry that maps to itself still has an effect: "Shift" comes back as "shift", while "Command"
// has no entry and keeps its capital. The results may have any letter case because the later name
// lookups lower-case again.
const std::vector<KeyAlias>& keyAliases() {
    static const std::vector<KeyAlias> aliases = {
        {"cmd", "command"},      {"ctrl", "control"},   {"option", "alt"},
        {"shift", "shift"},      {"fn", "fn"},          {"backspace", "Backspace"},
        {"del", "Delete"},       {"down", "ArrowDown"}, {"end", "end"},
        {"ent", "Enter"},        {"enter", "Enter"},    {"esc", "Escape"},
        {"home", "home"},        {"left", "ArrowLeft"}, {"return", "Enter"},
        {"right", "ArrowRight"}, {"space", "space"},    {"tab", "Tab"},
        {"up", "ArrowUp"},
    };
    return aliases;
}

const std::vector<ModifierName>& modifierKeyNames() {
    static const std::vector<ModifierName> names = {
        {"shift", keyflags::shift},
        {"control", keyflags::control},
        {"alt", keyflags::option},
        {"command", keyflags::command},
    };
    return names;
}

// Aliases are not known here: "cmd" has no flag until parseKeyCombination has turned it into
// "command".
std::optional<uint64_t> modifierFlag(std::string_view name) {
    const auto lower = asciiLower(name);
    for (const auto& modifier : modifierKeyNames())
        if (modifier.name == lower)
            return modifier.flag;
    return std::nullopt;
}

std::optional<uint16_t> keyNameToKeycode(std::string_view name) {
    const auto& names = lowerCaseNames();
    if (auto found = names.find(asciiLower(name)); found != names.end())
        return found->second;
    return std::nullopt;
}

std::optional<CharacterKey> characterToKeycode(std::string_view character) {
    const auto& table = characters();
    if (auto found = table.find(character); found != table.end())
        return found->second;
    return std::nullopt;
}

std::vector<std::string> parseKeyCombination(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound includes text.size(): after a trailing plus, start equals the size, substr gives
    // an empty part that is dropped, and the search finds no further plus and ends the loop.
    while (start <= text.size()) {
        const auto plus = text.find('+', start);
        const auto end = plus == std::string_view::npos ? text.size() : plus;
        const auto part = trimBlanks(text.substr(start, end - start));
        if (!part.empty()) {
            const auto lower = asciiLower(part);
            const auto& aliases = keyAliases();
            auto alias = std::find_if(aliases.begin(), aliases.end(),
                                      [&](const KeyAlias& a) { return a.part == lower; });
            parts.emplace_back(alias != aliases.end() ? std::string(alias->becomes) : std::string(part));
        }
        if (plus == std::string_view::npos)
            break;
        start = plus + 1;
    }
    return parts;
}

// A repeated modifier is listed again but its flag is only or-ed in: "Shift", "command", "shift"
// give three modifiers and the flags 0x120000. The order between modifiers and ordinary keys is
// not kept.
SplitKeys splitKeyCombination(const std::vector<std::string>& parts) {
    SplitKeys split;
    for (const auto& part : parts) {
        if (auto flag = modifierFlag(part)) {
            split.modifiers.push_back(part);
            split.modifierFlags |= *flag;
        } else {
            split.keys.push_back(part);
        }
    }
    return split;
}

std::optional<ResolvedKey> keyCodeForKey(std::string_view key) {
    if (key.empty()) {
        Logger::error("input text is empty.");
        return std::nullopt;
    }
    // Counting graphemes and not bytes sends an accented letter of two bytes to the character map.
    // A single character missing there is not tried as a name; it falls through to the error at
    // the end.
    if (platform::graphemeCount(key) == 1) {
        // Lower-casing drops the shift of a capital, so "A" resolves like "a" to code 0 with
        // 0x100. Symbols are untouched: "?" still gives code 44 with the shift flag.
        const auto character = asciiLower(key);
        if (auto found = characterToKeycode(character)) {
            Logger::debug("found key for " + character + ", keyCode is " + std::to_string(found->keyCode));
            return ResolvedKey{found->keyCode, found->flags, false};
        }
    } else if (auto code = keyNameToKeycode(key)) {
        Logger::debug("found key for " + std::string(key) + ", keyCode is " + std::to_string(*code));
        return ResolvedKey{*code, 0, true};
    }
    Logger::error("unable to find key for: " + std::string(key));
    return std::nullopt;
}

} // namespace kv::app
