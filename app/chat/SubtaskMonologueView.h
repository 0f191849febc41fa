#pragma once
// The one-line card of a parallel subtask: a turning icon while the sub-tab's agent runs (a check
// mark once it is done, or without a sub-tab), the subtask's title as a button that brings the
// sub-tab to the front in the topmost window, the sub-tab's favicon, and while it runs the first 50
// characters of its latest message. It reads the sub-tab each time it is refreshed. Main thread.

#include "app/chat/ChatServices.h"
#include "app/services/DebugOutputItem.h"
#include "app/ui/KevoltaButton.h"

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <memory>

namespace kv::app {

class SubtaskMonologueView : public Gtk::Box {
public:
    SubtaskMonologueView(ChatServices& services, DebugOutputItem item);
    ~SubtaskMonologueView() override;

    void update(const DebugOutputItem& item);
    void refresh();
    bool showsRunning() const { return running_.get_visible(); }
    std::string latestMessage() const { return latest_.get_text(); }
    KevoltaButton& titleButton() { return *title_; }

private:
    void rebuildTitle();
    void showFavicon();

    ChatServices& services_;
    DebugOutputItem item_;
    Gtk::Spinner running_;
    Gtk::Image done_;
    std::unique_ptr<KevoltaButton> title_;
    // The sub-tab's favicon once it has one, else a faint spinner.
    Gtk::Box tabIcon_;
    Gtk::Spinner noFavicon_;
    std::unique_ptr<Gtk::Widget> favicon_;
    std::optional<std::string> shownFavicon_;
    Gtk::Label latest_;
    sigc::connection refreshTimer_;
};

} // namespace kv::app
