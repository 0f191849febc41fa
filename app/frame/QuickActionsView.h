#pragma once
// The strip along the page area's leading edge while the window is in full-content mode, 68 wide:
// a new-tab control and one chip per top-level tab (the last tab of the list at the top), the chat
// control (with jumping dots while the tab's agent runs), the saved-actions control and the
// account badge. The two panel controls also reopen a collapsed side area, which then returns to
// the width it had before the collapse. Main thread only.

#include "app/frame/FrameContext.h"
#include "app/ui/KevoltaButton.h"
#include "app/ui/LoadingIndicators.h"

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <memory>
#include <vector>

namespace kv::app {

// The chat control: reopens a collapsed side area and shows the chat.
void openChatPanel(WindowVariables& windowVariables);
// The saved-actions control: reopens a collapsed side area, makes the tab non-blank and shows the
// saved actions.
void openSavedActionsPanel(WindowVariables& windowVariables, BrowserTab& tab);

// One tab's chip: its favicon in a rounded square, tinted when selected or hovered.
class QuickActionsTabView : public Gtk::EventBox {
public:
    QuickActionsTabView(std::shared_ptr<Browser> browser, BrowserTabPtr tab, std::function<void()> onSelect);
    ~QuickActionsTabView() override;

    bool isHovered() const { return hovered_; }
    bool isSelectedTab() const;

private:
    void restyle();

    std::shared_ptr<Browser> browser_;
    BrowserTabPtr tab_;
    std::function<void()> onSelect_;
    bool hovered_ = false;
    std::unique_ptr<Gtk::Widget> favicon_;
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 8};
    std::vector<sigc::connection> connections_;
};

class QuickActionsView : public Gtk::Box {
public:
    static constexpr int width = 68;

    explicit QuickActionsView(FrameContext& context);
    ~QuickActionsView() override;

    KevoltaButton& chatControl() { return chat_; }
    KevoltaButton& savedActionsControl() { return saved_; }
    std::vector<QuickActionsTabView*> chips() const;

private:
    void rebuildChips();
    void followTab();

    FrameContext& context_;
    platform::Published<bool> chatSelected_{false};
    platform::Published<bool> savedSelected_{false};
    Gtk::ScrolledWindow scroller_;
    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 12};
    KevoltaButton newTab_;
    std::vector<std::unique_ptr<QuickActionsTabView>> chips_;
    Gtk::Box divider_;
    Gtk::Overlay chatHolder_;
    KevoltaButton chat_;
    JumpingDotsView dots_;
    KevoltaButton saved_;
    std::unique_ptr<Gtk::Widget> badge_;
    std::vector<sigc::connection> connections_;
    sigc::connection runningConnection_;
};

} // namespace kv::app
