/*
 * Keeps a row of widgets and one key-value pair in step in both directions. Typing goes from an
 * entry into the pair, and the pair's change signals lead back to showKey(), showValue() and
 * showMask(), which update the widgets. updating_ marks text set by the code, so that it is not
 * written back as if it had been typed.
 */
#include "app/account/views/MemoKeyValuePairView.h"

#include "app/ui/AccessibleNames.h"
#include "app/ui/SymbolIcons.h"

#include <algorithm>

namespace kv::app {

namespace {

void setEditable(Gtk::Entry& entry, MemoKeyValuePairView::Editing editing) {
    const bool on = editing == MemoKeyValuePairView::Editing::yes;
    entry.set_editable(on);
    entry.set_can_focus(on);
    entry.set_has_frame(on);
}

} // namespace

MemoKeyValuePairView::MemoKeyValuePairView(KeyValuePairPtr pair, Editing editing)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10), pair_(std::move(pair)) {
    set_valign(Gtk::ALIGN_CENTER);
    key_.get_style_context()->add_class("kv-memo-key");
    setEditable(key_, editing);
    setEditable(value_, editing);
    setAccessibleName(key_, "Key");
    eye_.set_relief(Gtk::RELIEF_NONE);
    eye_.get_style_context()->add_class("kv-eye");
    eyeImage_.set_pixel_size(11);
    eye_.add(eyeImage_);
    pack_start(key_, Gtk::PACK_SHRINK);
    pack_start(value_, Gtk::PACK_EXPAND_WIDGET);
    pack_start(eye_, Gtk::PACK_SHRINK);

    key_.signal_changed().connect([this] {
        if (!updating_)
            pair_->key.set(key_.get_text());
    });
    value_.signal_changed().connect([this] {
        if (!updating_)
            pair_->value.set(value_.get_text());
    });
    // Flips the pair and not the widgets; showMask() then follows from the pair's signal.
    eye_.signal_clicked().connect([this] { pair_->isMasked.set(!pair_->isMasked.get()); });
    connections_.push_back(
        pair_->key.changed().connect(sigc::hide(sigc::mem_fun(*this, &MemoKeyValuePairView::showKey))));
    connections_.push_back(
        pair_->value.changed().connect(sigc::hide(sigc::mem_fun(*this, &MemoKeyValuePairView::showValue))));
    connections_.push_back(
        pair_->isMasked.changed().connect(sigc::hide(sigc::mem_fun(*this, &MemoKeyValuePairView::showMask))));
    showKey();
    showValue();
    showMask();
    show_all();
}

MemoKeyValuePairView::~MemoKeyValuePairView() {
    // A rebuild of the card deletes its rows while the memo keeps the pairs, so the handlers must
    // not stay behind on them.
    for (auto& connection : connections_)
        connection.disconnect();
}

// After typing, the entry already holds the pair's text, so set_text() is skipped and the cursor
// stays where it is. The width counts characters, not bytes: "clé" gives 3, and an empty key gives
// 1.
void MemoKeyValuePairView::showKey() {
    const auto& key = pair_->key.get();
    if (key_.get_text() != key) {
        updating_ = true;
        key_.set_text(key);
        updating_ = false;
    }
    // Sized to its text.
    key_.set_width_chars(std::max(1, int(Glib::ustring(key).size())));
    setAccessibleName(value_, key.empty() ? "Value" : key);
}

void MemoKeyValuePairView::showValue() {
    if (value_.get_text() == pair_->value.get())
        return;
    updating_ = true;
    value_.set_text(pair_->value.get());
    updating_ = false;
}

void MemoKeyValuePairView::showMask() {
    const bool masked = pair_->isMasked.get();
    value_.set_visibility(!masked);
    value_.set_input_purpose(masked ? Gtk::INPUT_PURPOSE_PASSWORD : Gtk::INPUT_PURPOSE_FREE_FORM);
    const auto symbol = masked ? "eye.slash.fill" : "eye.fill";
    eyeImage_.set_from_icon_name(std::string(iconNameForSymbol(symbol).value_or("image-missing")),
                                 Gtk::ICON_SIZE_BUTTON);
    eyeImage_.set_pixel_size(11);
    // The icon shows the present state, while the name says what a click will do.
    setAccessibleName(eye_, masked ? "Show value" : "Hide value");
}

} // namespace kv::app
