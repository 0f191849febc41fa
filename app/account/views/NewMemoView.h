#pragma once
// The "New Memo" row above the memo list: a plus and the text, on a rounded background that shows
// while the pointer is over the row. The whole row takes the click.
// Main thread only.

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>

#include <functional>

namespace kv::app {

class NewMemoView : public Gtk::EventBox {
public:
    explicit NewMemoView(std::function<void()> onNew);

    bool isHovered() const { return isHovered_; }

protected:
    bool on_button_press_event(GdkEventButton* event) override;
    bool on_enter_notify_event(GdkEventCrossing* event) override;
    bool on_leave_notify_event(GdkEventCrossing* event) override;

private:
    void setHovered(bool hovered);

    std::function<void()> onNew_;
    bool isHovered_ = false;
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 8};
};

} // namespace kv::app
