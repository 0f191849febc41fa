#pragma once
// Records input events for unit tests. The pointer follows posted motion; a test can move it as the
// user would (setPointer) or from a hook that runs after every event.

#include "platform/input/InputSink.h"

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kv::platform {

struct InputEvent {
    enum class Kind { keyDown, keyUp, type, buttonDown, buttonUp, motion, wheel };
    Kind kind;
    Keysym keysym = 0;
    MouseButton button = MouseButton::left;
    WheelDirection direction = WheelDirection::up;
    Point point;
    friend bool operator==(const InputEvent&, const InputEvent&) = default;
};
// "down Control_L", "up v", "type eacute", "press left", "release left", "move (10.0, 20.0)", "wheel up".
std::string toString(const InputEvent& event);

class FakeInputSink final : public InputSink {
public:
    InputResult<> keyDown(Keysym keysym) override;
    InputResult<> keyUp(Keysym keysym) override;
    InputResult<> typeSymbol(Keysym keysym) override;
    void endTyping() override;
    InputResult<> buttonDown(MouseButton button) override;
    InputResult<> buttonUp(MouseButton button) override;
    InputResult<> postMotion(Point point) override;
    InputResult<> wheel(WheelDirection direction) override;
    InputResult<Point> pointerPosition() override;

    std::vector<InputEvent> events() const;
    std::vector<std::string> eventTexts() const;
    void clearEvents();
    int typingRunsEnded() const;

    void setPointer(Point point);
    void setPointerAvailable(bool available);
    // Symbols typeSymbol refuses, as a layout without a spare key would.
    void setUntypable(std::set<Keysym> symbols);
    // Runs after each recorded event (outside the lock), with the number of events so far.
    void setOnEvent(std::function<void(size_t)> hook);
    // Makes the n-th event (0-based) fail with the error instead of being recorded.
    void failEvent(size_t index, InputError error);

private:
    InputResult<> record(InputEvent event);

    mutable std::mutex mutex_;
    std::vector<InputEvent> events_;
    Point pointer_;
    bool pointerAvailable_ = true;
    std::set<Keysym> untypable_;
    std::function<void(size_t)> onEvent_;
    size_t attempts_ = 0;
    std::optional<std::pair<size_t, InputError>> failAt_;
    int typingRunsEnded_ = 0;
};

} // namespace kv::platform
