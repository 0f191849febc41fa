#include "app/ui/ProblemNotice.h"

namespace kv::app {

namespace {
constexpr int widthInCharacters = 44;
constexpr int padding = 12;
} // namespace

ProblemNotice::ProblemNotice(Gtk::Widget& anchor) : popover_(anchor) {
    popover_.set_position(Gtk::POS_BOTTOM);
    popover_.get_accessible()->set_name("Problem");
    label_.set_line_wrap(true);
    label_.set_max_width_chars(widthInCharacters);
    label_.set_xalign(0);
    label_.set_selectable(false);
    label_.set_margin_start(padding);
    label_.set_margin_end(padding);
    label_.set_margin_top(padding);
    label_.set_margin_bottom(padding);
    popover_.add(label_);
    label_.show();
}

void ProblemNotice::show(const std::string& text) {
    label_.set_text(text);
    popover_.popup();
}

} // namespace kv::app
