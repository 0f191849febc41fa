#pragma once
// The two spellings of an accessibility event: the type an assistive technology registers with the
// registry ("object:state-changed:focused") and the D-Bus signal an application sends for it
// (interface org.a11y.atspi.Event.Object, member StateChanged, first argument "focused").

#include <optional>
#include <string>
#include <string_view>

namespace kv::platform {

struct AtspiEventSignal {
    std::string interface; // "org.a11y.atspi.Event.Object"
    std::string member;    // "StateChanged"
    std::string detail;    // the signal's first argument; empty for any

    bool operator==(const AtspiEventSignal&) const = default;
};

// The signal that carries events of a registered type; none for a type without category and kind.
std::optional<AtspiEventSignal> atspiEventSignal(std::string_view type);

// The event type a received signal stands for; none for a signal of another interface.
std::optional<std::string> atspiEventType(std::string_view interface, std::string_view member,
                                          std::string_view detail);

} // namespace kv::platform
