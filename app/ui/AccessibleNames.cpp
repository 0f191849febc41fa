/*
 * Picks the name a control is announced by and writes it to, or reads it from, the widget's ATK
 * object. accessibleName applies the order of text, tooltip, then fixed name, and falls back on
 * fixedName's table for the last step. Its result is a plain string that touches no widget; the
 * setters then hand strings to ATK, and accessibleNameOf reads a name back.
 */
#include "app/ui/AccessibleNames.h"

#include <gtkmm/widget.h>

#include <array>
#include <utility>

namespace kv::app {

namespace {

// The array's length is written out, so a new control needs both its own row and a higher count.
// One row too many fails to compile.
constexpr std::array<std::pair<NamedControl, std::string_view>, 17> kFixedNames{{
    {NamedControl::send, "Send"},
    {NamedControl::startDictation, "Start dictation"},
    {NamedControl::replayAction, "Replay the action"},
    {NamedControl::back, "Back"},
    {NamedControl::forward, "Forward"},
    {NamedControl::reload, "Reload"},
    {NamedControl::newTab, "New Tab"},
    {NamedControl::closeTab, "Close tab"},
    {NamedControl::stopAgent, "Stop agent"},
    {NamedControl::readAloud, "Read aloud"},
    {NamedControl::toggleSidebar, "Toggle sidebar"},
    {NamedControl::autocomplete, "Autocomplete"},
    {NamedControl::copy, "Copy"},
    {NamedControl::chooseSymbol, "Choose symbol"},
    {NamedControl::loading, "Loading"},
    {NamedControl::working, "Working"},
    {NamedControl::progress, "Progress"},
}};

} // namespace

std::string_view fixedName(NamedControl control) {
    for (const auto& [key, name] : kFixedNames)
        if (key == control)
            return name;
    // A control without a row gets an empty view, not an error.
    return {};
}

std::string accessibleName(const NameSources& sources) {
    if (!sources.text.empty())
        return std::string(sources.text);
    if (!sources.tooltip.empty())
        return std::string(sources.tooltip);
    // An engaged optional is needed before the lookup, since dereferencing an empty one is
    // undefined.
    if (sources.fixed)
        return std::string(fixedName(*sources.fixed));
    return {};
}

void setAccessibleName(Gtk::Widget& widget, const std::string& name) {
    AtkObject* accessible = gtk_widget_get_accessible(widget.gobj());
    if (accessible)
        atk_object_set_name(accessible, name.c_str());
}

void setAccessibleDescription(Gtk::Widget& widget, const std::string& description) {
    AtkObject* accessible = gtk_widget_get_accessible(widget.gobj());
    if (accessible)
        atk_object_set_description(accessible, description.c_str());
}

std::string accessibleNameOf(Gtk::Widget& widget) {
    AtkObject* accessible = gtk_widget_get_accessible(widget.gobj());
    // ATK reports an unset name as null, which must not reach the std::string constructor.
    const char* name = accessible ? atk_object_get_name(accessible) : nullptr;
    return name ? name : "";
}

} // namespace kv::app
