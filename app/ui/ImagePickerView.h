#pragma once
// One symbol that opens a popover offering others to replace it (a saved action's rating, say). A
// click on the shown symbol opens the popover: one row of the offered symbols, large, in order. A
// click on one of them shows it at once, closes the popover and tells onImageSelect on the next
// main-loop turn (also when it was already the shown one). Closing the popover otherwise changes
// nothing and tells nobody.
//
// For assistive technologies the shown symbol is a push button named by `name` (AccessibleNames'
// fixed name "Choose symbol" by default); the offered ones are push buttons named by their symbol.

#include "app/ui/AccessibleNames.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/popover.h>

#include <functional>
#include <string>
#include <vector>

namespace kv::app {

class ImagePickerView : public Gtk::Button {
public:
    struct Options {
        std::vector<std::string> systemImages; // offered, in display order, each once
        std::string selectedImage;             // shown at first
        std::function<void(const std::string&)> onImageSelect;
        std::string name; // empty: the fixed name of NamedControl::chooseSymbol
    };

    static constexpr int shownSide = 16;
    static constexpr int offeredSide = 32;

    explicit ImagePickerView(Options options);
    ~ImagePickerView() override;

    const std::string& selectedImage() const { return selected_; }
    bool showingPopover() const { return popover_.get_visible(); }
    Gtk::Popover& popover() { return popover_; }
    // The offered symbols' buttons, in display order.
    const std::vector<Gtk::Button*>& choices() const { return choices_; }

protected:
    void on_clicked() override;

private:
    void choose(const std::string& name);
    void showSelected();
    void report(const std::string& name);

    Options options_;
    std::string selected_;
    Gtk::Image image_;
    Gtk::Popover popover_;
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 0};
    std::vector<Gtk::Button*> choices_;
};

} // namespace kv::app
