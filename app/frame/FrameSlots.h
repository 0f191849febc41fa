#pragma once
// The views of other parts that the window frame places: the address field, the tab list, the
// chat panel and its input, the side panels, the account badge, the page card, the quick-jump box
// and the screenshot viewer. The frame asks its caller for each one where and when it needs it,
// for the tab it shows; a slot the caller leaves empty shows a quiet placeholder.

#include "app/browser/BrowserTab.h"

#include <gtkmm/widget.h>

#include <functional>
#include <memory>
#include <string_view>

namespace kv::app {

enum class FrameSlot {
    urlView,          // the address field
    browserTabs,      // the tab list
    agentChat,        // the chat panel of the tab
    mainInput,        // the chat input of the tab
    memo,             // the memo panel
    bookmarks,        // the saved actions
    testing,          // the developer testing panel
    batchTest,        // the batch tests
    userIcon,         // the account badge
    pageCard,         // the card of the shown page
    quickJump,        // the quick-jump box of the new-tab page
    miniTabsOverview, // the sub-tab cards of the new-tab page
    onboarding,
    waitlist,
    ageConfirm,
    hud, // the screenshot viewer
};

std::string_view toString(FrameSlot slot);

using FrameSlotFactory = std::function<std::unique_ptr<Gtk::Widget>(FrameSlot, const BrowserTabPtr&)>;

// The slot's view from the factory, or a placeholder naming it.
std::unique_ptr<Gtk::Widget> makeSlot(const FrameSlotFactory& factory, FrameSlot slot,
                                      const BrowserTabPtr& tab);

} // namespace kv::app
