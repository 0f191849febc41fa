/*
 * Builds a popover with a wrapping label on the first show() and reuses both afterwards, changing
 * only the text. The destructor hides the popover and detaches it from its control before the
 * members are destroyed.
 */
#include "app/ui/ProblemNotice.h"

namespace kv::app {

namespace {
constexpr int widthInCharacters = 44;
constexpr int padding = 12;
} // namespace

ProblemNotice::~ProblemNotice() {
    if (!popover_)
        return;
    // Detached first: the control's window keeps a popover pointing at it until then.
    popover_->popdown();
    gtk_popover_set_relative_to(popover_->gobj(), nullptr);
    // The label is owned by label_, so it is taken out before either of the two goes.
    popover_->remove();
}

void ProblemNotice::show(const std::string& text) {
    if (!popover_) {
        label_ = std::make_unique<Gtk::Label>();
        label_->set_line_wrap(true);
        label_->set_max_width_chars(widthInCharacters);
        label_->set_xalign(0);
        label_->set_margin_start(padding);
        label_->set_margin_end(padding);
        label_->set_margin_top(padding);
        label_->set_margin_bottom(padding);
        popover_ = std::make_unique<Gtk::Popover>(anchor_);
        popover_->set_position(Gtk::POS_BOTTOM);
        popover_->get_accessible()->set_name("Problem");
        popover_->add(*label_);
        label_->show();
    }
    label_->set_text(text);
    popover_->popup();
}

} // namespace kv::app
