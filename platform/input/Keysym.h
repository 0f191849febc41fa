#pragma once
// X keysyms without the X headers: the symbols the input code names, and conversions from text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {

using Keysym = uint32_t;

namespace keysym {
inline constexpr Keysym space = 0x0020;
inline constexpr Keysym BackSpace = 0xff08, Tab = 0xff09, Clear = 0xff0b, Return = 0xff0d, Escape = 0xff1b;
inline constexpr Keysym Home = 0xff50, Left = 0xff51, Up = 0xff52, Right = 0xff53, Down = 0xff54;
inline constexpr Keysym Page_Up = 0xff55, Page_Down = 0xff56, End = 0xff57, Help = 0xff6a, Delete = 0xffff;
inline constexpr Keysym KP_Enter = 0xff8d, KP_Multiply = 0xffaa, KP_Add = 0xffab, KP_Subtract = 0xffad;
inline constexpr Keysym KP_Decimal = 0xffae, KP_Divide = 0xffaf, KP_0 = 0xffb0, KP_Equal = 0xffbd;
inline constexpr Keysym F1 = 0xffbe; // F1 + n - 1 is Fn
inline constexpr Keysym Shift_L = 0xffe1, Shift_R = 0xffe2, Control_L = 0xffe3, Control_R = 0xffe4;
inline constexpr Keysym Caps_Lock = 0xffe5, Alt_L = 0xffe9, Alt_R = 0xffea, Super_L = 0xffeb,
                        Super_R = 0xffec;
inline constexpr Keysym ISO_Level3_Shift = 0xfe03;
inline constexpr Keysym XF86AudioLowerVolume = 0x1008ff11, XF86AudioMute = 0x1008ff12,
                        XF86AudioRaiseVolume = 0x1008ff13;
inline constexpr Keysym NoSymbol = 0;
} // namespace keysym

// The symbol that types the character: Return for a line feed, Tab for a tab, the legacy symbol
// where X has one (é is eacute, € is EuroSign), else the Unicode symbol 0x1000000 + code point.
Keysym keysymForCharacter(char32_t character);
// The character a symbol types, 0 for none.
char32_t characterForKeysym(Keysym keysym);
// "Control_L", "eacute", "U20AC"...; "0x..." for unnamed values.
std::string keysymName(Keysym keysym);

// Code points of UTF-8 text; an invalid byte becomes U+FFFD.
std::vector<char32_t> decodeUtf8(std::string_view text);
std::string encodeUtf8(char32_t character);
// "é (U+00E9)", for messages that name a character.
std::string describeCharacter(char32_t character);

} // namespace kv::platform
