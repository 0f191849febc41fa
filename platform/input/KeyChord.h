#pragma once
// Key presses with modifiers. Every key that goes down comes up again: modifiers are released in
// reverse order of pressing, also when the press is cancelled or an event fails half-way.

#include "platform/core/Cancellation.h"
#include "platform/input/InputSink.h"

#include <vector>

namespace kv::platform {

struct KeyChord {
    Keysym key = keysym::NoSymbol;
    std::vector<Keysym> modifiers; // pressed in this order, released in the reverse order
};

// Keys held down; the destructor releases them, last pressed first.
class HeldKeys {
public:
    explicit HeldKeys(InputSink& sink) : sink_(sink) {}
    ~HeldKeys() { releaseAll(); }
    HeldKeys(const HeldKeys&) = delete;
    HeldKeys& operator=(const HeldKeys&) = delete;

    // Checks the token, then presses the key; a cancelled token posts nothing.
    InputResult<> press(Keysym key, const CancellationToken& token);
    void releaseAll();

private:
    InputSink& sink_;
    std::vector<Keysym> held_;
};

// Modifiers down, key down, key up, modifiers up in reverse order. The token is checked before each
// key goes down; releases are always sent.
InputResult<> pressChord(InputSink& sink, const KeyChord& chord, const CancellationToken& token = {});
inline InputResult<> tapKey(InputSink& sink, Keysym key, const CancellationToken& token = {}) {
    return pressChord(sink, KeyChord{key, {}}, token);
}

} // namespace kv::platform
