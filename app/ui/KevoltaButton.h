#pragma once
// The application's own push button: an optional icon row and an optional label on a rounded
// background that follows hovering and a selection flag. A Gtk::Button underneath, so assistive
// technologies see a push button with a "click" action, named by AccessibleNames' rule.
//
// Metrics (pixels): icon square 15 (small) or 20 (big); space around the row 8 or 10; items 5
// apart (GTK lays boxes out in whole pixels); corner radius 5. The toolbar style adds a 1-pixel
// margin that shows the brand gradient ring while selected, so selection never changes the size.
// An insensitive button takes no click and shows its symbol and asset icons at 0.3 opacity; its
// label and URL image stay as they are.

#include "app/ui/AccessibleNames.h"
#include "app/ui/AssetCatalogue.h"
#include "platform/core/Published.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include <functional>
#include <optional>
#include <string>

namespace kv::app {

class RemoteImageView;

class KevoltaButton : public Gtk::Button {
public:
    enum class Style { ghost, toolbar };
    enum class Size { small, big };
    enum class ImageAlignment { leading, trailing };

    struct Options {
        Style style = Style::ghost;
        Size size = Size::small;
        platform::Published<bool>* isSelected = nullptr; // read only; none means never selected
        std::optional<NamedImage> imageResource;
        std::string systemImageName; // a symbol of SymbolIcons' table; empty for none
        std::string imageUrl;        // http or https; empty for none
        ImageAlignment imageAlignment = ImageAlignment::leading;
        std::string text;
        std::optional<std::string> tip;        // names the button when it has no text; never shown
        std::optional<NamedControl> fixedName; // the name when it has neither text nor tip
        std::function<void()> action;
    };

    explicit KevoltaButton(Options options);
    ~KevoltaButton() override;

    static constexpr int iconSize(Size size) { return size == Size::small ? 15 : 20; }
    static constexpr int padding(Size size) { return size == Size::small ? 8 : 10; }
    static constexpr int rowSpacing = 5;

    bool hasTip() const { return options_.tip.has_value(); }
    std::string tip() const { return options_.tip.value_or(""); }
    bool isSelected() const { return options_.isSelected && options_.isSelected->get(); }

protected:
    void on_clicked() override;

private:
    void addImages();
    void applySelection();

    Options options_;
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, rowSpacing};
};

} // namespace kv::app
