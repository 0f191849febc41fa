/*
 * Keeps the current symbol and text in options_ and passes each change on to the image, the label
 * and the accessible name. The constructor uses the same setters, so the first state and later
 * changes take one path.
 */
#include "app/conversation/markdown/GhostSymbolButton.h"

#include "app/ui/AccessibleNames.h"
#include "app/ui/SymbolIcons.h"

namespace kv::app {

namespace {

// Theme icons for symbols the kit's table does not list yet.
std::string iconFor(const std::string& symbol) {
    // The shared table wins; the names below are fallbacks, and an unknown symbol shows the
    // missing-image icon.
    if (const auto icon = iconNameForSymbol(symbol))
        return std::string(*icon);
    if (symbol == "clipboard")
        return "edit-paste-symbolic";
    if (symbol == "mic.slash")
        return "microphone-disabled-symbolic";
    return "image-missing";
}

} // namespace

GhostSymbolButton::GhostSymbolButton(Options options) : options_(std::move(options)) {
    set_relief(Gtk::RELIEF_NONE);
    set_focus_on_click(false);
    get_style_context()->add_class("kv-ghost-symbol-button");
    row_.pack_start(image_, Gtk::PACK_SHRINK);
    row_.pack_start(label_, Gtk::PACK_SHRINK);
    add(row_);
    // Must come before setText, which hides an empty label; show_all afterwards would bring it
    // back.
    row_.show_all();
    setSymbol(options_.symbol);
    setText(options_.text);
}

void GhostSymbolButton::setSymbol(const std::string& symbol) {
    options_.symbol = symbol;
    image_.set_from_icon_name(iconFor(symbol), Gtk::ICON_SIZE_MENU);
}

void GhostSymbolButton::setText(const std::string& text) {
    options_.text = text;
    label_.set_text(text);
    label_.set_visible(!text.empty());
    rename();
}

void GhostSymbolButton::rename() {
    setAccessibleName(*this, accessibleName({.text = options_.text, .tooltip = options_.name}));
}

void GhostSymbolButton::on_clicked() {
    if (options_.action)
        options_.action();
}

} // namespace kv::app
