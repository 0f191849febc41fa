#pragma once
// The agents name keys by the 16-bit virtual key codes of the desktop they were written for, and
// modifiers by its event flag bits. This maps both onto X keysyms.

#include "platform/input/Keysym.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kv::platform {

// Event flag bits the agents combine.
namespace macflags {
inline constexpr uint64_t nonCoalesced = 0x100;
inline constexpr uint64_t shift = 0x20000;
inline constexpr uint64_t control = 0x40000;
inline constexpr uint64_t option = 0x80000;
inline constexpr uint64_t command = 0x100000;
} // namespace macflags

// Which X keys stand for the modifiers. Linux shortcuts use Control where the other desktop uses
// Command, so Command maps to Control_L unless configured otherwise.
struct ModifierMapping {
    Keysym command = keysym::Control_L;
    Keysym rightCommand = keysym::Control_R;
    Keysym control = keysym::Control_L;
    Keysym option = keysym::Alt_L;
    Keysym shift = keysym::Shift_L;
};

// The keysym of the key at that virtual key code (US positions: code 0 is "a"); absent for codes
// without an X counterpart (63, the function key) or unknown codes.
std::optional<Keysym> keysymForMacKeyCode(uint16_t keyCode, const ModifierMapping& mapping = {});

// The modifier keys for the flags, in pressing order command, control, option, shift; a key that
// two flags map to appears once.
std::vector<Keysym> modifierKeysyms(uint64_t flags, const ModifierMapping& mapping = {});

} // namespace kv::platform
