/*
 * Builds the small GTK controls of the testing rows and ties the editable ones to published state
 * values. The builders create a managed widget, set it up and pack it into the row, which then
 * owns it; the references they return are for further wiring. Entries get their two-way link from
 * bind, while the check box repeats the same steps itself because it signals toggled rather than
 * changed. The signal handlers hold the published value by reference, so it must outlive the
 * control.
 */
#include "app/devtools/testing/PanelControls.h"

#include "app/ui/SymbolIcons.h"

#include <atkmm/object.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <sigc++/adaptors/track_obj.h>

namespace kv::app {
namespace {

void nameFor(Gtk::Widget& widget, const std::string& name) {
    if (auto accessible = widget.get_accessible())
        accessible->set_name(name);
}

Gtk::Image* symbolImage(std::string_view symbol) {
    // A symbol without a mapping still gives a button with a picture: the theme's standard
    // "image-missing" icon.
    const auto icon = iconNameForSymbol(symbol).value_or("image-missing");
    return Gtk::make_managed<Gtk::Image>(std::string(icon), Gtk::ICON_SIZE_BUTTON);
}

// Keeps a field and a state value together both ways; the state's connection goes with the widget.
template <class Widget, class T, class Read, class Write>
void bind(Widget& widget, platform::Published<T>& value, Read read, Write write) {
    // The first write comes before either connection, so filling in the starting text does not
    // count as an edit.
    write(widget, value.get());
    value.changed().connect(sigc::track_obj(
        [&widget, read, write](const T& next) {
            // Stops the echo: typing "ab" sets the value, whose change comes back here, finds "ab"
            // already in the widget and leaves it alone.
            if (read(widget) != next)
                write(widget, next);
        },
        widget));
    widget.signal_changed().connect([&widget, &value, read] { value.set(read(widget)); });
}

} // namespace

Gtk::Button& addIconButton(Gtk::Box& row, const std::string& label, std::string_view symbol,
                           std::function<void()> action) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_image(*symbolImage(symbol));
    // With no visible text on the button, the label reaches the user through the tooltip and the
    // accessible name.
    button->set_tooltip_text(label);
    nameFor(*button, label);
    button->signal_clicked().connect(std::move(action));
    row.pack_start(*button, Gtk::PACK_SHRINK);
    return *button;
}

Gtk::Button& addLabelledIconButton(Gtk::Box& row, const std::string& label, std::string_view symbol,
                                   std::function<void()> action) {
    auto* button = Gtk::make_managed<Gtk::Button>(label);
    button->set_image(*symbolImage(symbol));
    // GTK may hide the image of a button that also has text, depending on the desktop's settings;
    // this overrides that.
    button->set_always_show_image(true);
    button->signal_clicked().connect(std::move(action));
    row.pack_start(*button, Gtk::PACK_SHRINK);
    return *button;
}

void addText(Gtk::Box& row, const std::string& text) {
    row.pack_start(*Gtk::make_managed<Gtk::Label>(text), Gtk::PACK_SHRINK);
}

Gtk::Entry& addBoundEntry(Gtk::Box& row, platform::Published<std::string>& value,
                          const std::string& accessibleName, const std::string& placeholder) {
    auto* entry = Gtk::make_managed<Gtk::Entry>();
    entry->set_placeholder_text(placeholder);
    nameFor(*entry, accessibleName);
    bind(
        *entry, value, [](const Gtk::Entry& e) { return std::string(e.get_text()); },
        [](Gtk::Entry& e, const std::string& text) { e.set_text(text); });
    row.pack_start(*entry, Gtk::PACK_EXPAND_WIDGET);
    return *entry;
}

Gtk::CheckButton& addBoundSwitch(Gtk::Box& row, platform::Published<bool>& value, const std::string& label) {
    auto* check = Gtk::make_managed<Gtk::CheckButton>(label);
    check->set_active(value.get());
    value.changed().connect(sigc::track_obj(
        [check](bool on) {
            // The same echo guard as in bind: a toggle made by the user returns here with the
            // state already equal.
            if (check->get_active() != on)
                check->set_active(on);
        },
        *check));
    check->signal_toggled().connect([check, &value] { value.set(check->get_active()); });
    row.pack_start(*check, Gtk::PACK_SHRINK);
    return *check;
}

} // namespace kv::app
