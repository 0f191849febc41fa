/*
 * Turns a slot into a widget: the caller's own view if its factory supplies one, otherwise a
 * greyed label carrying the slot's display name.
 */
#include "app/frame/FrameSlots.h"

#include <gtkmm/label.h>

namespace kv::app {

// The switch has no default, so a compiler that checks enum switches can point out a newly added
// slot without a name.
std::string_view toString(FrameSlot slot) {
    switch (slot) {
    case FrameSlot::urlView:
        return "Address";
    case FrameSlot::browserTabs:
        return "Tabs";
    case FrameSlot::agentChat:
        return "Chat";
    case FrameSlot::mainInput:
        return "Task input";
    case FrameSlot::memo:
        return "Memos";
    case FrameSlot::bookmarks:
        return "Library";
    case FrameSlot::testing:
        return "Testing";
    case FrameSlot::batchTest:
        return "Batch tests";
    case FrameSlot::userIcon:
        return "Account";
    case FrameSlot::pageCard:
        return "Page";
    case FrameSlot::quickJump:
        return "Quick jump";
    case FrameSlot::miniTabsOverview:
        return "Sub-tabs";
    case FrameSlot::onboarding:
        return "Welcome";
    case FrameSlot::waitlist:
        return "Waitlist";
    case FrameSlot::ageConfirm:
        return "Confirm your age";
    case FrameSlot::hud:
        return "Screenshot";
    }
    // Reached only for a value outside the enumerators; it keeps the function from ending without
    // a result.
    return "";
}

// The result is never null, so callers use it unchecked.
std::unique_ptr<Gtk::Widget> makeSlot(const FrameSlotFactory& factory, FrameSlot slot,
                                      const BrowserTabPtr& tab) {
    // Calling an empty std::function throws, hence the test before the call.
    if (factory)
        if (auto widget = factory(slot, tab))
            return widget;
    auto placeholder = std::make_unique<Gtk::Label>(std::string(toString(slot)));
    placeholder->set_sensitive(false);
    placeholder->set_vexpand(false);
    return placeholder;
}

} // namespace kv::app
