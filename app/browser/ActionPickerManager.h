#pragma once
// A tab's element-picker state. Nothing starts the picker yet: it keeps the values it is made with,
// apart from the link to its tab's conversation.

#include "app/browser/TabConversation.h"
#include "platform/core/Published.h"

#include <functional>
#include <memory>
#include <string>

namespace kv::app {

class FloatingPanel;

class ActionPickerManager {
public:
    TabConversation* actionManager = nullptr;           // the owning tab's conversation
    ActionPickerManager* actionPickerManager = nullptr; // the picker itself, once its tab links it
    unsigned localMonitor = 0;                          // key/pointer monitor handler, 0 when none
    bool isMonitoring = false;
    void* panel = nullptr;                       // the picker's own panel window, when shown
    std::shared_ptr<const void> selectedElement; // the chosen accessibility element
    FloatingPanel* menuPanel = nullptr;
    bool isProcessing = false;
    unsigned debounceTimer = 0;
    platform::Published<std::string> description;
    std::function<void(std::shared_ptr<const void>)> callback;
};

} // namespace kv::app
