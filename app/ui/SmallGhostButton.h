#pragma once
// A small icon action without button chrome (no background, border, pressed or disabled look): the
// symbol in 16 × 16 with 3 pixels around it, an optional label after it. Dimmed to 0.618 while the
// pointer is elsewhere, at full strength while it is over the button; the whole rectangle, padding
// included, takes the click. Reports its own size like every measured view (sizeReport).
//
// Named for assistive technologies by the label, else the tip, else the fixed name (AccessibleNames).
// The tip is kept (hasTip) but not shown.

#include "app/ui/AccessibleNames.h"
#include "app/ui/SizeReporter.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <functional>
#include <optional>
#include <string>

namespace kv::app {

class SmallGhostButton : public Gtk::Button {
public:
    struct Options {
        std::string systemImageName;
        std::optional<std::string> text;
        std::optional<std::string> tip;
        std::optional<NamedControl> fixedName; // the name when there is neither label nor tip
        std::function<void()> action;
    };

    static constexpr int iconSide = 16;
    static constexpr int iconPadding = 3;
    static constexpr double restingOpacity = 0.618;

    explicit SmallGhostButton(Options options);

    // The symbol and the label may change while the button is shown (copy → checkmark, "Copy" →
    // "Copied"); an empty text hides the label. The accessible name follows the label.
    void setSystemImageName(const std::string& name);
    void setText(const std::optional<std::string>& text);
    const std::string& systemImageName() const { return options_.systemImageName; }
    const std::optional<std::string>& text() const { return options_.text; }

    bool isHovered() const { return hovered_; }
    bool hasTip() const { return options_.tip.has_value(); }
    const std::string& tip() const;
    // The opacity the content is drawn with now.
    double contentOpacity() const { return row_.get_opacity(); }

    // The button's last laid-out size (zero before the first layout), published for its owner.
    SizeReporter sizeReport{*this};
    platform::Size size() const { return sizeReport.size.get(); }

protected:
    void on_clicked() override;

private:
    void setHovered(bool hovered);
    void rename();

    Options options_;
    bool hovered_ = false;
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::Image icon_;
    Gtk::Label label_;
};

} // namespace kv::app
