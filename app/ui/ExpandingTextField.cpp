/*
 * Ties a GTK text view to the owner's published text and focus flag. An edit is first recorded in
 * the undo history, then written to the owner's text; a change by the owner travels the other way
 * and replaces the buffer. Two flags keep these paths apart: applyingUndo_ keeps replayed edits
 * out of the history, and settingText_ keeps the owner's own text from being written back. Scroll
 * policy and focus reports wait for an idle turn of the main loop. The field holds plain pointers
 * to the published values, so they must outlive it.
 */
#include "app/ui/ExpandingTextField.h"

#include "app/services/Logger.h"
#include "app/ui/AccessibleNames.h"
#include "app/ui/ShortcutKey.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>

#include <algorithm>

namespace kv::app {

namespace {

// Font and colour go into the CSS as given, so they must be valid CSS values. If GTK rejects the
// sheet, a warning is logged and the view keeps the theme's look.
void styleView(Gtk::TextView& view, const ExpandingTextFieldConfig& config) {
    std::string css = "textview, textview text { background-color: transparent; font: ";
    css += config.fontCss.empty() ? std::string("13px sans") : config.fontCss;
    css += ";";
    if (config.textColorCss)
        css += " color: " + *config.textColorCss + ";";
    css += " }";
    auto provider = Gtk::CssProvider::create();
    try {
        provider->load_from_data(css);
    } catch (const Glib::Error& error) {
        Logger::warn("text field style not applied:", error.what());
        return;
    }
    view.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

} // namespace

ExpandingTextField::ExpandingTextField(ExpandingTextFieldConfig config) : config_(std::move(config)) {
    get_style_context()->add_class("kv-expanding-text-field");
    view_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    view_.set_editable(config_.editable == ExpandingTextFieldConfig::Editable::yes);
    view_.set_accepts_tab(true);
    view_.set_left_margin(0);
    view_.set_right_margin(0);
    view_.set_top_margin(0);
    view_.set_bottom_margin(0);
    view_.set_hexpand(true);
    styleView(view_, config_);
    setAccessibleName(view_, config_.accessibleName.empty() ? config_.placeholder : config_.accessibleName);

    scroller_.set_propagate_natural_height(true);
    // Until the text is taller than the maximum the scrolled window shows all of it: a vertical
    // scroll bar, even an overlay one, would make a one-line field as tall as the bar's minimum.
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_NEVER);
    if (config_.maxHeight > 0)
        scroller_.set_max_content_height(config_.maxHeight);
    // The text's height depends on the width it wraps at, so each new allocation may change
    // whether a scroll bar is needed.
    view_.signal_size_allocate().connect([this](Gtk::Allocation&) { scheduleScrollPolicy(); });
    scroller_.set_shadow_type(Gtk::SHADOW_NONE);
    scroller_.add(view_);
    add(scroller_);

    placeholder_.set_text(config_.placeholder);
    // As wide as the field at most: a longer hint ends in an ellipsis instead of being cut off at
    // the field's edge mid-word.
    placeholder_.set_halign(Gtk::ALIGN_FILL);
    placeholder_.set_xalign(0);
    placeholder_.set_ellipsize(Pango::ELLIPSIZE_END);
    placeholder_.set_valign(Gtk::ALIGN_START);
    placeholder_.get_style_context()->add_class("dim-label");
    add_overlay(placeholder_);
    // The hint lies over the text view even when transparent, so clicks must pass through it to
    // reach the text.
    set_overlay_pass_through(placeholder_, true);

    // Set before the signals below are connected: the initial text is neither recorded as an
    // undoable edit nor written back to the owner.
    if (config_.text)
        view_.get_buffer()->set_text(config_.text->get());
    updatePlaceholder();

    auto buffer = view_.get_buffer();
    // The final false runs this before GTK's own handler, while the iterator still marks where the
    // text will go in.
    buffer->signal_insert().connect(
        [this](const Gtk::TextIter& at, const Glib::ustring& text, int) {
            if (!applyingUndo_)
                history_.record({TextEdit::Kind::insert, at.get_offset(), text});
        },
        false);
    // This too must run first: once GTK's handler has erased the range, its text can no longer be
    // read.
    buffer->signal_erase().connect(
        [this](const Gtk::TextIter& start, const Gtk::TextIter& end) {
            if (!applyingUndo_)
                history_.record({TextEdit::Kind::erase, start.get_offset(), start.get_text(end)});
        },
        false);
    buffer->signal_changed().connect(sigc::mem_fun(*this, &ExpandingTextField::onBufferChanged));
    // Connected ahead of the view's own key handling, so returning true keeps the key from it.
    view_.signal_key_press_event().connect(sigc::mem_fun(*this, &ExpandingTextField::onKeyPress), false);

    if (config_.text)
        config_.text->changed().connect(sigc::mem_fun(*this, &ExpandingTextField::onOwnerText));
    if (config_.isFocused) {
        config_.isFocused->changed().connect(sigc::mem_fun(*this, &ExpandingTextField::onOwnerFocus));
        // Reported from idle, once GTK has finished moving the focus, because a listener on the
        // flag may move it again. The slot is bound with mem_fun, so a report still pending when
        // the field is destroyed is dropped.
        view_.signal_focus_in_event().connect([this](GdkEventFocus*) {
            Glib::signal_idle().connect_once(
                sigc::bind(sigc::mem_fun(*this, &ExpandingTextField::reportFocus), true));
            return false;
        });
        view_.signal_focus_out_event().connect([this](GdkEventFocus*) {
            Glib::signal_idle().connect_once(
                sigc::bind(sigc::mem_fun(*this, &ExpandingTextField::reportFocus), false));
            Logger::debug("textfield resign first responder");
            return false;
        });
        // Asks for the focus on the first map only; hiding and showing the field again does not
        // take it back.
        view_.signal_map().connect([this] {
            if (askedFocusOnMap_)
                return;
            askedFocusOnMap_ = true;
            config_.isFocused->set(true);
            // If set has already reached onOwnerFocus through the signal, previousIsFocused_ is
            // true and this call does nothing; otherwise this call makes the request.
            onOwnerFocus(config_.isFocused->get());
        });
    }
    show_all();
}

ExpandingTextField::~ExpandingTextField() = default;

bool ExpandingTextField::onKeyPress(GdkEventKey* event) {
    // The mask drops lock states such as Caps Lock, which would otherwise take part in the key
    // routing.
    const unsigned modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if ((modifiers & GDK_CONTROL_MASK) && !(modifiers & GDK_MOD1_MASK)) {
        const unsigned key = shortcutKeyval(*event);
        if (key == GDK_KEY_z && !(modifiers & GDK_SHIFT_MASK))
            return applyUndo(history_.undo());
        if ((key == GDK_KEY_z && (modifiers & GDK_SHIFT_MASK)) || key == GDK_KEY_y)
            return applyUndo(history_.redo());
    }
    switch (routeKey(classifyKey(event->keyval, modifiers), config_.handlers)) {
    case KeyDecision::handled:
        return true;
    case KeyDecision::passOn:
        return false;
    case KeyDecision::insertLineBreak:
        if (view_.get_editable())
            view_.get_buffer()->insert_interactive_at_cursor("\n");
        return true;
    }
    return false;
}

// Carries out the edit as it stands, so the history must hand over an undo already inverted.
// Returns true even with nothing to do, so the shortcut never reaches the text view.
bool ExpandingTextField::applyUndo(std::optional<TextEdit> edit) {
    if (!edit || !view_.get_editable())
        return true;
    auto buffer = view_.get_buffer();
    applyingUndo_ = true;
    auto start = buffer->get_iter_at_offset(edit->offset);
    if (edit->kind == TextEdit::Kind::insert) {
        auto end = buffer->insert(start, edit->text);
        buffer->place_cursor(end);
    } else {
        // Buffer offsets count characters, not bytes: erasing "é" at offset 3 must end at 4,
        // though it takes two bytes in UTF-8.
        auto end =
            buffer->get_iter_at_offset(edit->offset + static_cast<int>(Glib::ustring(edit->text).size()));
        auto at = buffer->erase(start, end);
        buffer->place_cursor(at);
    }
    applyingUndo_ = false;
    return true;
}

// Changing the policy queues another layout, so it waits until the current one is over.
// policyPending_ folds a burst of allocations and edits into one update.
void ExpandingTextField::scheduleScrollPolicy() {
    if (config_.maxHeight <= 0 || policyPending_)
        return;
    policyPending_ = true;
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &ExpandingTextField::updateScrollPolicy));
}

void ExpandingTextField::updateScrollPolicy() {
    policyPending_ = false;
    const int width = std::max(1, view_.get_allocated_width());
    int minimum = 0, natural = 0;
    view_.get_preferred_height_for_width(width, minimum, natural);
    // With a maxHeight of 300, a natural height of 300 still shows without a scroll bar; 301 turns
    // it on.
    const auto wanted = natural > config_.maxHeight ? Gtk::POLICY_AUTOMATIC : Gtk::POLICY_NEVER;
    Gtk::PolicyType horizontal, vertical;
    scroller_.get_policy(horizontal, vertical);
    if (vertical != wanted)
        scroller_.set_policy(Gtk::POLICY_NEVER, wanted);
}

void ExpandingTextField::onBufferChanged() {
    updatePlaceholder();
    scheduleScrollPolicy();
    // The placeholder and scroll policy above are refreshed for the owner's changes too; only the
    // write back is skipped.
    if (settingText_ || !config_.text)
        return;
    config_.text->set(view_.get_buffer()->get_text());
}

void ExpandingTextField::onOwnerText(const std::string& text) {
    auto buffer = view_.get_buffer();
    // A typed change comes back here through the owner's signal. Without this check, the buffer
    // would be replaced on each keystroke and the cursor would lose its place.
    if (buffer->get_text() == text)
        return;
    // set_text erases and then inserts, and each step can emit changed; unguarded, the empty text
    // in between would overwrite the owner's.
    settingText_ = true;
    buffer->set_text(text);
    settingText_ = false;
    updatePlaceholder();
}

void ExpandingTextField::onOwnerFocus(bool focused) {
    // Only a step from false to true takes the focus; false never gives it up. Outside a window
    // get_toplevel returns the outermost widget, hence the second check.
    if (focused && !previousIsFocused_ && view_.get_toplevel() && view_.get_toplevel()->get_is_toplevel())
        view_.grab_focus();
    previousIsFocused_ = focused;
}

void ExpandingTextField::reportFocus(bool focused) {
    if (config_.isFocused)
        config_.isFocused->set(focused);
}

void ExpandingTextField::updatePlaceholder() {
    // Opacity is used instead of hiding, so the label stays in the layout. A single space already
    // counts as text.
    placeholder_.set_opacity(view_.get_buffer()->size() == 0 ? 0.5 : 0.0);
}

} // namespace kv::app
