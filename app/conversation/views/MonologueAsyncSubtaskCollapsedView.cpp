/*
 * Shows text lines as labels in a scrolled window of fixed height. The constructor and update both
 * go through setLines, which reuses labels by index, so labels_ matches the lines in number and
 * order. When the count changes, update raises scrollPending_; scrollToEnd lowers it once it has
 * moved the view, and the adjustment's signal tries again while it is raised.
 */
#include "app/conversation/views/MonologueAsyncSubtaskCollapsedView.h"

#include <gtkmm/adjustment.h>

namespace kv::app {

MonologueAsyncSubtaskCollapsedView::MonologueAsyncSubtaskCollapsedView(const DebugOutputItem& item) {
    get_style_context()->add_class("kv-subtask-lines");
    set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    set_overlay_scrolling(false); // indicators stay visible
    set_min_content_height(height);
    set_max_content_height(height);
    set_size_request(-1, height);
    set_hexpand(true);
    list_.set_valign(Gtk::ALIGN_START);
    add(list_);
    setLines(item.monologue);
    // The list's height is known only after layout: scroll once the adjustment has it.
    get_vadjustment()->signal_changed().connect([this] {
        if (scrollPending_)
            scrollToEnd();
    });
    show_all();
}

void MonologueAsyncSubtaskCollapsedView::update(const DebugOutputItem& item) {
    // Must be read before setLines, which brings labels_ to the new size; afterwards the counts
    // would be equal.
    const bool countChanged = item.monologue.size() != labels_.size();
    setLines(item.monologue);
    if (countChanged) {
        scrollPending_ = true;
        scrollToEnd();
    }
}

void MonologueAsyncSubtaskCollapsedView::setLines(const std::vector<std::string>& lines) {
    while (labels_.size() > lines.size()) {
        // Destroying the widget also takes it out of list_, so its pointer in labels_ must be
        // dropped right after.
        gtk_widget_destroy(GTK_WIDGET(labels_.back()->gobj()));
        labels_.pop_back();
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == labels_.size()) {
            auto& label = *Gtk::make_managed<Gtk::Label>();
            label.set_xalign(0);
            label.get_style_context()->add_class("kv-secondary-small");
            list_.pack_start(label, Gtk::PACK_SHRINK);
            label.show();
            labels_.push_back(&label);
        }
        if (labels_[i]->get_text() != lines[i])
            labels_[i]->set_text(lines[i]);
    }
}

void MonologueAsyncSubtaskCollapsedView::scrollToEnd() {
    auto adjustment = get_vadjustment();
    // A list of 120 in a page of 50 gives 70. At 0 there is nothing to scroll and the pending flag
    // stays raised.
    const double end = adjustment->get_upper() - adjustment->get_page_size();
    if (end > 0) {
        adjustment->set_value(end);
        scrollPending_ = false;
    }
}

} // namespace kv::app
