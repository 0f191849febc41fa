#pragma once
// The new-tab page, filling the page area while no page is shown: the tool bar (a click on its free
// part fills the page area with the chat), the sub-tab cards when the tab has sub-tabs, and one of
// two faces:
// - the greeting, for a blank tab with the chat panel: "How can I help you?", up to three
//   suggested tasks as chips (one under the other below 700 pixels) and the quick-jump box, half
//   as wide as the page;
// - the panel: the window's active panel at full size with the chat input under it.
// Each time it comes on screen it runs NewPageModel's steps. Main thread only.

#include "app/frame/FrameContext.h"
#include "app/frame/NewPageModel.h"
#include "app/frame/ToolsBarView.h"
#include "app/ui/AdaptiveStack.h"

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>

#include <memory>
#include <optional>
#include <vector>

namespace kv::app {

class NewPageView : public Gtk::Box {
public:
    explicit NewPageView(FrameContext& context);
    ~NewPageView() override;

    NewPageModel& model() { return model_; }
    std::optional<NewPageFace> face() const { return face_; }
    // The chips now shown, in order.
    std::vector<Gtk::Widget*> chips() const;

protected:
    void on_map() override;
    void on_size_allocate(Gtk::Allocation& allocation) override;

private:
    void selectedTabChanged(const BrowserTabPtr& tab);
    void refresh();
    void rebuildFace(NewPageFace face);
    void rebuildChips();
    void layoutWidths();
    void scheduleWidths();

    FrameContext& context_;
    NewPageModel model_;
    BrowserTabPtr tab_;
    std::optional<NewPageFace> face_;
    std::optional<WindowVariables::View> builtFor_;
    double width_ = 0;      // the page's accepted width
    double innerWidth_ = 0; // the quick-jump box's width

    Gtk::EventBox toolBarEvents_;
    ToolsBarView toolBar_;
    std::unique_ptr<Gtk::Widget> miniTabs_;
    Gtk::Box faceHolder_{Gtk::ORIENTATION_VERTICAL, 0};
    std::vector<std::unique_ptr<Gtk::Widget>> faceWidgets_;
    AdaptiveStack* chipStack_ = nullptr;
    Gtk::Widget* quickJump_ = nullptr;
    std::vector<std::unique_ptr<Gtk::EventBox>> chips_;

    std::vector<sigc::connection> connections_;
    std::vector<sigc::connection> tabConnections_;
    guint pendingWidths_ = 0;
};

} // namespace kv::app
