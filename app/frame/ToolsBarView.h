#pragma once
// The window's tool bar, placed by the sidebar and the new-tab page: "Chat", "Library" and, in
// test mode, "Internal" choose the window's panel; the downloads button (while the window has
// downloads) opens the downloads list in a popover; the last button toggles the chat filling the
// page area (while the selected tab shows a page). Below 350 pixels the panel buttons drop their
// titles. Main thread only.

#include "app/browser/Browser.h"
#include "app/frame/DownloadsView.h"
#include "app/frame/FrameRules.h"
#include "app/ui/KevoltaButton.h"
#include "app/window/WindowVariables.h"

#include <gtkmm/box.h>
#include <gtkmm/popover.h>

#include <memory>
#include <vector>

namespace kv::app {

class ToolsBarView : public Gtk::Box {
public:
    ToolsBarView(std::shared_ptr<Browser> browser, std::shared_ptr<WindowVariables> windowVariables,
                 platform::Published<bool>& isTestMode);
    ~ToolsBarView() override;

    const ToolsBarLayout& layout() const { return layout_; }
    bool downloadsShowing() const { return popover_.get_visible(); }
    KevoltaButton* downloadsButton() { return downloads_.get(); }
    KevoltaButton* fullChatButton() { return fullChat_.get(); }

protected:
    void on_size_allocate(Gtk::Allocation& allocation) override;

private:
    void rebuild();
    void follow();
    ToolsBarInputs inputs() const;

    std::shared_ptr<Browser> browser_;
    std::shared_ptr<WindowVariables> windowVariables_;
    platform::Published<bool>& isTestMode_;
    ToolsBarLayout layout_;
    double width_ = 0;
    platform::Published<bool> chatSelected_{false};
    platform::Published<bool> bookmarkSelected_{false};
    platform::Published<bool> testingSelected_{false};
    std::unique_ptr<KevoltaButton> chat_, library_, internal_, downloads_, fullChat_;
    Gtk::Box spacer_;
    Gtk::Popover popover_;
    Gtk::Allocation popoverPlace_; // where the popover was last laid out
    std::unique_ptr<DownloadsView> downloadsList_;
    std::vector<sigc::connection> connections_;
    std::vector<sigc::connection> tabConnections_;
    guint pendingRebuild_ = 0;
};

} // namespace kv::app
