#pragma once
// One set of children laid out side by side or one above the other, as a rule of the owner picks:
// the rule is asked again whenever reevaluate() is called (the owner calls it when what the rule
// reads changes, e.g. its own measured width) and on every size change of the stack. The switch is
// made on the next main-loop turn, never during a layout pass, so layouts cannot oscillate within
// one allocation. Linux has no size classes or type sizes, so the rule takes no arguments.

#include <gtkmm/box.h>

#include <functional>
#include <optional>

namespace kv::app {

class AdaptiveStack : public Gtk::Box {
public:
    struct Options {
        Gtk::Align horizontalAlignment = Gtk::ALIGN_CENTER; // children of the vertical arrangement
        Gtk::Align verticalAlignment = Gtk::ALIGN_CENTER;   // children of the horizontal arrangement
        std::optional<int> spacing;                         // none: 8
        std::function<bool()> condition;                    // true: one above the other
    };

    explicit AdaptiveStack(Options options);

    void reevaluate();
    bool isVertical() const { return get_orientation() == Gtk::ORIENTATION_VERTICAL; }

protected:
    void on_add(Gtk::Widget* child) override;

private:
    void apply();
    void alignChild(Gtk::Widget& child) const;

    Options options_;
    bool pending_ = false;
};

} // namespace kv::app
