#pragma once
// The key vocabulary of the controllers: key combinations such as "cmd+shift+t" as agents write
// them, the names of keys, and the characters of the US layout, each with the virtual key code and
// event flags agent programs use. Posting them as X events maps the codes to keysyms (MacKeyTable).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

namespace keyflags {
inline constexpr uint64_t nonCoalesced = 0x100;
inline constexpr uint64_t shift = 0x20000;
inline constexpr uint64_t control = 0x40000;
inline constexpr uint64_t option = 0x80000;
inline constexpr uint64_t command = 0x100000;
} // namespace keyflags

struct KeyAlias {
    std::string_view part; // lower case
    std::string_view becomes;
};
// The aliases parseKeyCombination applies to lower-cased parts.
const std::vector<KeyAlias>& keyAliases();

struct ModifierName {
    std::string_view name;
    uint64_t flag;
};
// "shift", "control", "alt", "command", in that order.
const std::vector<ModifierName>& modifierKeyNames();
// The flag of a modifier name compared in lower case; absent for any other name.
std::optional<uint64_t> modifierFlag(std::string_view name);

// The virtual key code of a key name, compared without regard to letter case.
std::optional<uint16_t> keyNameToKeycode(std::string_view name);

struct CharacterKey {
    uint16_t keyCode = 0;
    uint64_t flags = 0; // shift for shifted characters, else non-coalesced
    friend bool operator==(const CharacterKey&, const CharacterKey&) = default;
};
// The key that types one character (UTF-8, one grapheme) on the US layout; absent for anything the
// layout's keys do not type (line feed, tab, accented letters, other scripts).
std::optional<CharacterKey> characterToKeycode(std::string_view character);

// Splits at "+", drops empty parts, trims blanks and tabs (not line breaks) and applies the aliases
// to the lower-cased parts; parts without an alias stay as written.
std::vector<std::string> parseKeyCombination(std::string_view text);

struct SplitKeys {
    std::vector<std::string> modifiers; // in order, as written
    std::vector<std::string> keys;
    uint64_t modifierFlags = 0;
};
SplitKeys splitKeyCombination(const std::vector<std::string>& parts);

struct ResolvedKey {
    uint16_t keyCode = 0;
    uint64_t flags = 0;
    bool fromKeyNames = false; // true when the name map gave the code
    friend bool operator==(const ResolvedKey&, const ResolvedKey&) = default;
};
// One key of a combination: a single character through the character map (lower-cased first), a
// longer name through the name map. Logs why a key has no code.
std::optional<ResolvedKey> keyCodeForKey(std::string_view key);

// Lower case of ASCII letters only (key names are ASCII; other text keeps its bytes).
std::string asciiLower(std::string_view text);

} // namespace kv::app
