/*
 * Builds the feedback bar from the actions it is given and swaps its last control between a button
 * and a text field. Clicks and edits go to FeedbackState first, and showState() then copies that
 * state to the widgets, so labels and visibility are decided in one place. Controls whose optional
 * action is empty are not packed at all. The rounded background is painted by the view itself,
 * beneath its children.
 */
#include "app/chat/FeedbackView.h"

#include "app/ui/AssetCatalogue.h"

#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/separator.h>

namespace kv::app {

namespace {

void plain(Gtk::Button& button, const char* name) {
    button.set_relief(Gtk::RELIEF_NONE);
    button.set_border_width(0);
    button.get_accessible()->set_name(name);
}

// The button's words wrap rather than widen the bar past a narrow chat: a bar wider than the chat
// made every row as wide and cut the user's bubbles at the chat's right edge.
void wrapWords(Gtk::Button& button) {
    // A button holds a label only when it was given text. For one with an icon the cast gives null
    // and nothing happens.
    if (auto* label = dynamic_cast<Gtk::Label*>(button.get_child())) {
        label->set_line_wrap(true);
        label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    }
}

void icon(Gtk::Button& button, const char* iconName) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(iconName, Gtk::ICON_SIZE_BUTTON);
    button.add(*image);
}

} // namespace

FeedbackView::FeedbackView(std::string question, FeedbackActions actions, Appearance appearance)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6), actions_(std::move(actions)), appearance_(appearance),
      question_(question) {
    get_style_context()->add_class("kv-feedback");
    question_.set_xalign(0);
    question_.set_line_wrap(true);
    pack_start(question_, Gtk::PACK_SHRINK);

    icon(up_, "kv-hand-thumbsup-symbolic");
    plain(up_, "Thumbs up");
    // Calling an empty std::function throws, so both thumbs handlers test their action at click
    // time; the buttons are there even without one.
    up_.signal_clicked().connect([this] {
        if (actions_.yesAction)
            actions_.yesAction();
    });
    icon(down_, "kv-hand-thumbsdown-symbolic");
    plain(down_, "Thumbs down");
    down_.signal_clicked().connect([this] {
        if (actions_.noAction)
            actions_.noAction();
    });
    bar_.pack_start(up_, Gtk::PACK_SHRINK);
    addSeparator();
    bar_.pack_start(down_, Gtk::PACK_SHRINK);
    if (actions_.system2Action) {
        addSeparator();
        plain(continue_, "Continue and work harder");
        wrapWords(continue_);
        // No test is needed in the handler, since it is connected only when the action exists and
        // actions_ is not changed afterwards.
        continue_.signal_clicked().connect([this] { actions_.system2Action(); });
        bar_.pack_start(continue_, Gtk::PACK_SHRINK);
    }
    if (actions_.textfeedbackAction) {
        addSeparator();
        plain(feedbackButton_, "Add Feedback");
        feedbackButton_.set_margin_start(8);
        feedbackButton_.set_margin_end(8);
        feedbackButton_.signal_clicked().connect([this] {
            state_.open();
            // The field has to be visible before it is asked to take the focus, so the state is
            // shown first.
            showState();
            feedbackField_.grab_focus();
        });
        feedbackField_.set_has_frame(false);
        feedbackField_.set_margin_start(8);
        feedbackField_.set_margin_end(8);
        // Each edit is copied into the state at once, so submit() hands over the current text
        // without reading the field.
        feedbackField_.signal_changed().connect([this] { state_.setText(feedbackField_.get_text()); });
        feedbackField_.signal_activate().connect([this] {
            state_.submit(actions_.textfeedbackAction);
            showState();
        });
        bar_.pack_start(feedbackButton_, Gtk::PACK_SHRINK);
        bar_.pack_start(feedbackField_, Gtk::PACK_SHRINK);
    }
    bar_.set_halign(Gtk::ALIGN_START);
    bar_.set_margin_start(1);
    bar_.set_margin_end(1);
    bar_.set_margin_top(1);
    bar_.set_margin_bottom(1);
    bar_.set_app_paintable(true);
    pack_start(bar_, Gtk::PACK_SHRINK);
    show_all();
    // Set after show_all() so that a later show_all() on a parent skips these two and cannot bring
    // back the one that showState() has hidden.
    feedbackButton_.set_no_show_all(true);
    feedbackField_.set_no_show_all(true);
    showState();
}

void FeedbackView::addSeparator() {
    auto* separator = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_VERTICAL);
    separator->set_margin_top(6);
    separator->set_margin_bottom(6);
    separator->set_opacity(0.8);
    bar_.pack_start(*separator, Gtk::PACK_SHRINK);
}

// Call this after every change of state_. Without a written-feedback action neither widget is in
// the bar, so there is nothing to update.
void FeedbackView::showState() {
    if (!actions_.textfeedbackAction)
        return;
    feedbackButton_.set_label(state_.buttonLabel());
    // Setting the label makes GTK build a new child for the button, which loses the wrapping, so
    // it is applied again each time.
    wrapWords(feedbackButton_);
    feedbackButton_.get_accessible()->set_name(state_.buttonLabel());
    feedbackField_.set_placeholder_text(state_.placeholder());
    // The two conditions are opposites, so exactly one of the pair is visible.
    feedbackButton_.set_visible(!state_.fieldShown());
    feedbackField_.set_visible(state_.fieldShown());
}

// Follows packing order and skips hidden children. With both optional actions set the result has
// four entries: two thumbs, continue, and either the feedback button or its field.
std::vector<Gtk::Widget*> FeedbackView::controls() {
    std::vector<Gtk::Widget*> result;
    for (auto* child : bar_.get_children())
        if (!dynamic_cast<Gtk::Separator*>(child) && child->get_visible())
            result.push_back(child);
    return result;
}

bool FeedbackView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const auto bar = bar_.get_allocation();
    const auto origin = get_allocation();
    // Allocations share the window's coordinates while cr starts at this view's corner, hence the
    // subtraction. The half pixel centres the 1-pixel stroke just outside the bar: a bar at 1
    // gives x = 0.5, and the line covers 0 to 1, which is the margin left around the bar.
    const double x = bar.get_x() - origin.get_x() - 0.5, y = bar.get_y() - origin.get_y() - 0.5;
    const double w = bar.get_width() + 1, h = bar.get_height() + 1, r = 10;
    // Four quarter circles, clockwise from the top right; cairo joins each to the next with a
    // straight edge.
    cr->begin_new_sub_path();
    cr->arc(x + w - r, y + r, r, -M_PI / 2, 0);
    cr->arc(x + w - r, y + h - r, r, 0, M_PI / 2);
    cr->arc(x + r, y + h - r, r, M_PI / 2, M_PI);
    cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cr->close_path();
    const auto fill = colorValue(NamedColor::tabSelectedBackground, appearance_);
    cr->set_source_rgba(fill.red, fill.green, fill.blue, fill.alpha);
    // Keeps the path, which the border stroke below uses again.
    cr->fill_preserve();
    cr->set_source_rgba(0.5, 0.5, 0.5, 0.3);
    cr->set_line_width(1);
    cr->set_miter_limit(10);
    cr->stroke();
    return Gtk::Box::on_draw(cr);
}

} // namespace kv::app
