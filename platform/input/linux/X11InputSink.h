#pragma once
// Input through the XTEST extension, with keys resolved through XKB for the current layout and group.
// One X connection per sink; calls are serialised on it and may come from any thread.

#include "platform/input/InputSink.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace kv::platform {

class X11InputSink final : public InputSink {
public:
    // Opens the display named by $DISPLAY (or `displayName`).
    static std::expected<std::unique_ptr<X11InputSink>, InputFailure> open(const char* displayName = nullptr);
    ~X11InputSink() override;
    X11InputSink(const X11InputSink&) = delete;
    X11InputSink& operator=(const X11InputSink&) = delete;

    InputResult<> keyDown(Keysym keysym) override;
    InputResult<> keyUp(Keysym keysym) override;
    InputResult<> typeSymbol(Keysym keysym) override;
    void endTyping() override;
    InputResult<> buttonDown(MouseButton button) override;
    InputResult<> buttonUp(MouseButton button) override;
    InputResult<> postMotion(Point point) override;
    InputResult<> wheel(WheelDirection direction) override;
    InputResult<Point> pointerPosition() override;

private:
    struct KeyLocation {
        unsigned keycode = 0;
        unsigned modifiers = 0; // modifier mask that selects the level
    };
    explicit X11InputSink(void* display);
    std::optional<KeyLocation> locate(Keysym keysym);
    std::optional<unsigned> keycodeFor(Keysym keysym, bool allowRemap);
    std::optional<unsigned> remapSpare(Keysym keysym);
    void restoreSpares();
    std::vector<unsigned> modifierKeycodes(unsigned mask);
    void sendKey(unsigned keycode, bool down);
    // The server repeats a key held past its repeat delay, and on a busy machine it may read a press,
    // see the delay pass and only then read the release: the key would land twice. A key we press has
    // the server's autorepeat off from its press until its last release, then its own setting back.
    void holdWithoutRepeat(unsigned keycode);
    void releaseRepeat(unsigned keycode);
    InputResult<> button(MouseButton button, bool down);

    std::mutex mutex_;
    void* display_ = nullptr;
    void* xkb_ = nullptr; // XkbDescPtr, refreshed after remaps
    std::vector<unsigned> spareKeycodes_;
    std::map<Keysym, unsigned> remapped_;
    std::deque<Keysym> remapOrder_;
    std::map<unsigned, int> keyDownCount_; // keys we hold down, so keyUp releases the same keycode
    std::map<Keysym, unsigned> downKeycode_;
    std::set<unsigned> repeatOff_; // keys whose autorepeat we turned off while we hold them
};

} // namespace kv::platform
