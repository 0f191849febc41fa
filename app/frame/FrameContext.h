#pragma once
// What every view of one window's frame shares: the window's tabs and state, the settings file
// holding "showFullChat", the application flags the frame reads, the caller's slot views and the
// desktop's light or dark appearance.

#include "app/browser/Browser.h"
#include "app/frame/FrameSlots.h"
#include "app/frame/NewPageModel.h"
#include "app/ui/Appearance.h"
#include "app/window/WindowVariables.h"
#include "platform/core/Published.h"
#include "platform/settings/Settings.h"

#include <memory>

namespace kv::app {

struct FrameContext {
    std::shared_ptr<Browser> browser;
    std::shared_ptr<WindowVariables> windowVariables;
    platform::Settings& settings;
    platform::Published<bool>& isTestMode;
    platform::Published<bool>& disableWindowDrag;
    FrameSlotFactory slots;
    NewPageActions newPage;
    AppearanceSource* appearance = nullptr; // none: light
};

inline Appearance appearanceOf(const FrameContext& context) {
    return context.appearance ? context.appearance->current() : Appearance::light;
}

} // namespace kv::app
