/*
 * Binds a GTK entry and a lock image to the address-bar model. Typed text goes from the entry into
 * model_.url, and each change of model_.url comes back through showText, which also refreshes the
 * lock; keyboard focus makes the same round through model_.focused and applyFocus. The
 * writingField_ flag and the comparisons with the widget's present state keep these rounds from
 * feeding themselves.
 */
#include "app/navigation/URLView.h"

#include "app/navigation/NavigationStyle.h"

#include <gtkmm/window.h>

namespace kv::app {

URLView::URLView(std::shared_ptr<Browser> browser, WindowVariables& windowVariables,
                 AppearanceSource& appearance, SearchEngineSource searchEngine)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6),
      model_(std::move(browser), windowVariables, std::move(searchEngine)), appearance_(appearance),
      lock_(symbolImage("lock.fill", 12)) {
    installNavigationStyle();
    get_style_context()->add_class("kv-url-bar");
    // showText alone decides whether the lock is visible; without this, a show_all on the window
    // would reveal it for any address.
    lock_->set_no_show_all(true);
    lock_->set_valign(Gtk::ALIGN_CENTER);
    lock_->get_accessible()->set_name("Secure address");
    lock_->get_accessible()->set_description("Secure address");
    lock_->set_margin_start(10);
    pack_start(*lock_, Gtk::PACK_SHRINK);
    field_.set_has_frame(false);
    field_.set_placeholder_text(placeholder);
    field_.get_accessible()->set_name("Address");
    field_.set_hexpand(true);
    // Boxes paint their background inside their border only: the padding is the children's margins.
    field_.set_margin_start(4);
    field_.set_margin_end(10);
    field_.set_margin_top(10);
    field_.set_margin_bottom(10);
    pack_start(field_, Gtk::PACK_EXPAND_WIDGET);

    field_.signal_changed().connect([this] {
        if (!writingField_)
            model_.url.set(field_.get_text());
    });
    field_.signal_activate().connect([this] { model_.submit(); });
    // The trailing false runs the handler before the entry's own, and returning false lets the
    // entry still process the event.
    field_.signal_focus_in_event().connect(
        [this](GdkEventFocus*) {
            model_.focused.set(true);
            return false;
        },
        false);
    field_.signal_focus_out_event().connect(
        [this](GdkEventFocus*) {
            model_.focused.set(false);
            return false;
        },
        false);
    // Connected before start can run, so the first address it sets already reaches showText.
    text_ = model_.url.changed().connect([this](const std::string& text) { showText(text); });
    focus_ = model_.focused.changed().connect([this](bool focused) { applyFocus(focused); });
    appearanceChanged_ = appearance_.changed().connect([this] { applyAppearance(); });
    problems_ = model_.problems().connect([this](const std::string& text) { problem_.show(text); });
    applyAppearance();
    // A widget can be mapped many times, and started_ lets only the first one start the model.
    // Focus requested before then is applied again here, now that the field is on screen.
    signal_map().connect([this] {
        if (started_)
            return;
        started_ = true;
        model_.start();
        if (model_.focused.get())
            applyFocus(true);
    });
}

// The slots capture this, and appearance_ is only a reference to an object owned elsewhere, so no
// connection may outlast the view.
URLView::~URLView() {
    text_.disconnect();
    focus_.disconnect();
    appearanceChanged_.disconnect();
    problems_.disconnect();
}

void URLView::showText(const std::string& text) {
    // Must precede the early return: when typing turns "http" into "https", the field already
    // equals the text, yet the lock has to appear.
    lock_->set_visible(model_.showsLock());
    if (field_.get_text() == text)
        return;
    // set_text emits the changed signal before it returns, and the flag keeps that from being
    // written to the model as typing.
    writingField_ = true;
    field_.set_text(text);
    writingField_ = false;
}

void URLView::applyFocus(bool focused) {
    if (focused) {
        if (!field_.has_focus())
            field_.grab_focus();
        return;
    }
    // Focus is cleared only if this field holds it, so another widget that has just taken it keeps
    // it.
    if (field_.has_focus())
        if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel()))
            window->unset_focus();
}

void URLView::applyAppearance() {
    setStyleClass(*this, "dark", appearance_.current() == Appearance::dark);
}

} // namespace kv::app
