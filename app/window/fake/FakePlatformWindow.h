#pragma once
// A window for registry tests: its visibility, minimised state and level are plain fields, and it
// counts what the registry asked of it.

#include "app/window/PlatformWindow.h"

namespace kv::app {

class FakePlatformWindow final : public PlatformWindow {
public:
    bool visible = true;
    bool minimized = false;
    int windowLevel = 0;
    int deminiaturized = 0;
    int fronted = 0;

    bool isVisible() const override { return visible; }
    bool isMinimized() const override { return minimized; }
    int level() const override { return windowLevel; }
    void deminiaturize() override {
        ++deminiaturized;
        minimized = false;
    }
    void makeKeyAndOrderFront() override {
        ++fronted;
        visible = true;
        minimized = false;
    }
};

} // namespace kv::app
