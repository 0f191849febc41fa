/*
 * Presses keys through a sink and remembers which ones went down, so that leaving pressChord by
 * any path releases them in reverse order.
 */
#include "platform/input/KeyChord.h"

namespace kv::platform {

InputResult<> HeldKeys::press(Keysym key, const CancellationToken& token) {
    if (token.isCancelled())
        return inputFailure(InputError::cancelled);
    auto down = sink_.keyDown(key);
    if (!down)
        return down;
    // Recorded only after the down event succeeded, so releaseAll sends no up for a key that
    // failed.
    held_.push_back(key);
    return {};
}

void HeldKeys::releaseAll() {
    while (!held_.empty()) {
        (void)sink_.keyUp(held_.back());
        held_.pop_back();
    }
}

InputResult<> pressChord(InputSink& sink, const KeyChord& chord, const CancellationToken& token) {
    HeldKeys held(sink);
    for (Keysym modifier : chord.modifiers) {
        if (auto pressed = held.press(modifier, token); !pressed)
            return pressed;
    }
    return held.press(chord.key, token);
}

} // namespace kv::platform
