#pragma once
// A small utility window that can be made click-through (it then takes neither pointer input nor
// the keyboard focus: its input shape is empty) and tells of every change of its content size.

#include <gtkmm/window.h>

#include <functional>

namespace kv::app {

class FloatingPanel : public Gtk::Window {
public:
    enum class Clickthrough { no, yes };

    FloatingPanel();

    void setClickthrough(Clickthrough clickthrough);
    bool isClickthrough() const { return clickthrough_ == Clickthrough::yes; }
    std::function<void(int width, int height)> onContentSizeUpdate;

protected:
    void on_realize() override;
    void on_size_allocate(Gtk::Allocation& allocation) override;

private:
    void applyInputShape();

    Clickthrough clickthrough_ = Clickthrough::no;
    int lastWidth_ = -1;
    int lastHeight_ = -1;
};

} // namespace kv::app
