#pragma once
// A message beside the control where an action failed, saying what failed and what to do: a popover
// pointing at that control, until the user clicks elsewhere or presses Escape. The popover is made on
// the first message and let go of its control before it goes. Main thread only.

#include <gtkmm/label.h>
#include <gtkmm/popover.h>

#include <memory>
#include <string>

namespace kv::app {

class ProblemNotice {
public:
    explicit ProblemNotice(Gtk::Widget& anchor) : anchor_(anchor) {}
    ~ProblemNotice();
    ProblemNotice(const ProblemNotice&) = delete;
    ProblemNotice& operator=(const ProblemNotice&) = delete;

    void show(const std::string& text);
    bool shown() const { return popover_ && popover_->get_visible(); }
    std::string text() const { return label_ ? label_->get_text().raw() : std::string(); }

private:
    Gtk::Widget& anchor_;
    std::unique_ptr<Gtk::Label> label_;
    std::unique_ptr<Gtk::Popover> popover_;
};

} // namespace kv::app
