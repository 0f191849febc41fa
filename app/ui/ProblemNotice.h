#pragma once
// A message beside the control where an action failed, saying what failed and what to do: a popover
// pointing at that control, until the user clicks elsewhere or presses Escape. Main thread only.

#include <gtkmm/label.h>
#include <gtkmm/popover.h>

#include <string>

namespace kv::app {

class ProblemNotice {
public:
    explicit ProblemNotice(Gtk::Widget& anchor);
    ProblemNotice(const ProblemNotice&) = delete;
    ProblemNotice& operator=(const ProblemNotice&) = delete;

    void show(const std::string& text);
    bool shown() const { return popover_.get_visible(); }
    std::string text() const { return label_.get_text(); }

private:
    Gtk::Popover popover_;
    Gtk::Label label_;
};

} // namespace kv::app
